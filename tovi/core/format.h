// Formatted text into a buffer as the device's C library (newlib-nano) formats it, for the
// conversions the system's texts use: d u x X c s p and %%, the flags - and 0, a width and a
// precision (digits or *) and the length l (numbers and pointers are 32 bits on the device).
// Other conversions print their letter and take no argument, as that library does with z
// ("%zu" prints zu); h, hh and ll, which no text uses, are such letters here too. The image's
// vsnprintf and snprintf are this, some hundred bytes in place of the library's kilobytes.
#pragma once

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// The length of the whole text; at most size - 1 bytes of it are written, then a zero byte.
int tovi_vsnprintf(char* buffer, size_t size, const char* format, va_list args);

#ifdef __cplusplus
}
#endif
