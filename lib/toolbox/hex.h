// Hexadecimal digits to numbers.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// False (and *nibble unchanged) for anything but 0-9, A-F, a-f.
bool hex_char_to_hex_nibble(char c, uint8_t* nibble);
// `hi` is the high nibble.
bool hex_char_to_uint8(char hi, char low, uint8_t* value);
// 16 hex characters, most significant byte first. Stops at the first bad pair and returns
// false with the bytes converted so far already in place.
bool hex_chars_to_uint64(const char* value_str, uint64_t* value);

#ifdef __cplusplus
}
#endif
