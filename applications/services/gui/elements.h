// Composite elements drawn on a canvas.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "canvas.h"

#ifdef __cplusplus
extern "C" {
#endif

// A 9-pixel-high bar; progress in [0, 1].
void elements_progress_bar(Canvas* canvas, int32_t x, int32_t y, size_t width, float progress);

// Text broken into lines that fit the canvas: at '\n', with a hyphen inside a word that does
// not fit, and with "..." on the last line that fits.
void elements_multiline_text_aligned(Canvas* canvas, int32_t x, int32_t y, Align horizontal, Align vertical,
                                     const char* text);

// Bytes of the first line of `text` (up to '\n') to draw at x with the given alignment. A
// non-empty line always gives at least one byte, and never more than the line holds.
size_t elements_get_max_chars_to_fit(Canvas* canvas, Align horizontal, const char* text, int32_t x);

#ifdef __cplusplus
}
#endif
