// Levelled, tagged log lines handed to registered output handlers.
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Larger values mean more detail, from errors at 2 up to traces at 6. Default and None sit below
// these and have no logging macro of their own.
typedef enum : uint32_t {
    ToviLogLevelDefault = 0,
    ToviLogLevelNone = 1,
    ToviLogLevelError = 2,
    ToviLogLevelWarn = 3,
    ToviLogLevelInfo = 4,
    ToviLogLevelDebug = 5,
    ToviLogLevelTrace = 6,
} ToviLogLevel;

// The text comes as a pointer and a byte count, so a handler must go by size and not rely on a
// terminating zero.
typedef void (*ToviLogHandlerCallback)(const uint8_t* data, size_t size, void* context);

// Adding and removing both take this whole pair by value, not just the callback.
typedef struct {
    ToviLogHandlerCallback callback;
    void* context;
} ToviLogHandler;

void tovi_log_init(void);
bool tovi_log_add_handler(ToviLogHandler handler);
bool tovi_log_remove_handler(ToviLogHandler handler);
void tovi_log_tx(const uint8_t* data, size_t size);
void tovi_log_puts(const char* data);
// The attribute makes the compiler check the arguments from the fourth on against the format
// string in the third.
void tovi_log_print_format(ToviLogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void tovi_log_set_level(ToviLogLevel level);
ToviLogLevel tovi_log_get_level(void);

// The ## drops the preceding comma when no values follow the format, so a plain message with no
// arguments still compiles.
#define TOVI_LOG_E(tag, format, ...) tovi_log_print_format(ToviLogLevelError, tag, format, ##__VA_ARGS__)
#define TOVI_LOG_W(tag, format, ...) tovi_log_print_format(ToviLogLevelWarn, tag, format, ##__VA_ARGS__)
#define TOVI_LOG_I(tag, format, ...) tovi_log_print_format(ToviLogLevelInfo, tag, format, ##__VA_ARGS__)
#define TOVI_LOG_D(tag, format, ...) tovi_log_print_format(ToviLogLevelDebug, tag, format, ##__VA_ARGS__)
#define TOVI_LOG_T(tag, format, ...) tovi_log_print_format(ToviLogLevelTrace, tag, format, ##__VA_ARGS__)

#ifdef __cplusplus
}
#endif
