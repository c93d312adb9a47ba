// ToviString: the owned, growable, NUL-terminated byte string used for every text that
// changes at run time. Sizes and indexes are byte counts; searches fail with SIZE_MAX.
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ToviString ToviString;

// Failure index of the searches.
#define TOVI_STRING_FAILURE SIZE_MAX

ToviString* tovi_string_alloc(void);
ToviString* tovi_string_alloc_set(const ToviString* s);
ToviString* tovi_string_alloc_set_str(const char* cstr);
ToviString* tovi_string_alloc_printf(const char* format, ...)
    __attribute__((format(printf, 1, 2)));
ToviString* tovi_string_alloc_vprintf(const char* format, va_list args);
void tovi_string_free(ToviString* s);
// Drops the heap buffer: empty, back to the inline capacity.
void tovi_string_reset(ToviString* s);

size_t tovi_string_size(const ToviString* s);
bool tovi_string_empty(const ToviString* s);
// Valid until the next modification of `s`.
const char* tovi_string_get_cstr(const ToviString* s);
// No bounds check: `index` must be below the size.
char tovi_string_get_char(const ToviString* s, size_t index);
int tovi_string_cmp(const ToviString* s1, const ToviString* s2);
int tovi_string_cmp_str(const ToviString* s, const char* cstr);
// ASCII-only case folding; returns the difference of the first differing folded bytes.
int tovi_string_cmpi_str(const ToviString* s, const char* cstr);
bool tovi_string_start_with_str(const ToviString* s, const char* prefix);
bool tovi_string_end_with_str(const ToviString* s, const char* suffix);
// Index of the last `c` at or after `start` (start <= size), or SIZE_MAX.
size_t tovi_string_search_rchar(const ToviString* s, char c, size_t start);

void tovi_string_set(ToviString* s, const ToviString* source);
void tovi_string_set_str(ToviString* s, const char* cstr);
void tovi_string_cat_str(ToviString* s, const char* str);
void tovi_string_push_back(ToviString* s, char c);
// Keeps the first `index` bytes; nothing happens when `index` >= size.
void tovi_string_left(ToviString* s, size_t index);
// Strips bytes found in `chars` from the end, then from the start.
void tovi_string_trim(ToviString* s, const char* chars);
// Replaces `len` bytes at `pos` (pos + len <= size) by `str2`.
void tovi_string_replace_at(ToviString* s, size_t pos, size_t len, const char* str2);
// Replaces the first `str1` at or after `start` by `str2`; its index, or SIZE_MAX.
size_t tovi_string_replace_str(ToviString* s, const char* str1, const char* str2, size_t start);

// Replace the content with the formatted text; the length, or the negative error (empty).
int tovi_string_printf(ToviString* s, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
int tovi_string_vprintf(ToviString* s, const char* format, va_list args);
// Append the formatted text; its length, or the negative error (nothing appended).
int tovi_string_cat_printf(ToviString* s, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
int tovi_string_cat_vprintf(ToviString* s, const char* format, va_list args);

#ifdef __cplusplus
}
#endif
