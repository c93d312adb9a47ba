// Integer parsing with explicit errors, in the manner of strtoul but without errno.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    StrintParseNoError = 0,
    StrintParseSignError = 1,
    StrintParseAbsentError = 2,
    StrintParseOverflowError = 3,
} StrintParseError;

// `end` and `out` may be null. Base 0 takes the base from the prefix (0x, 0b, 0); any other
// base is used as given, a prefix being skipped all the same. Nothing is stored on error.
StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base);
StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base);

// The common parser: `max_abs_negative` 0 forbids a minus sign.
StrintParseError strint_to_uint64_internal(const char* str, char** end, uint64_t* abs_out, bool* negative_out,
                                           uint8_t base, uint64_t max_abs_negative, uint64_t max_positive);

#ifdef __cplusplus
}
#endif
