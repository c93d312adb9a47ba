// The drawing surface handed to draw callbacks: a frame (origin and size) on the full frame
// buffer, fonts, colours and icons. Nothing is clipped to the frame.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "icon.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ColorWhite = 0x00,
    ColorBlack = 0x01,
    ColorXOR = 0x02,
} Color;

typedef enum {
    FontPrimary,
    FontSecondary,
    FontKeyboard,
    FontBigNumbers,
    FontTotalNumber,
} Font;

typedef enum {
    AlignLeft,
    AlignRight,
    AlignTop,
    AlignBottom,
    AlignCenter,
} Align;

typedef enum : uint32_t {
    CanvasOrientationHorizontal,
    CanvasOrientationHorizontalFlip,
    CanvasOrientationVertical,
    CanvasOrientationVerticalFlip,
} CanvasOrientation;

typedef enum {
    CanvasDirectionLeftToRight,
    CanvasDirectionTopToBottom,
    CanvasDirectionRightToLeft,
    CanvasDirectionBottomToTop,
} CanvasDirection;

typedef enum {
    IconRotation0,
    IconRotation90,
    IconRotation180,
    IconRotation270,
} IconRotation;

typedef struct Canvas Canvas;

void canvas_reset(Canvas* canvas);
void canvas_commit(Canvas* canvas);

size_t canvas_width(const Canvas* canvas);
size_t canvas_height(const Canvas* canvas);
size_t canvas_current_font_height(const Canvas* canvas);

void canvas_clear(Canvas* canvas);
void canvas_set_color(Canvas* canvas, Color color);
void canvas_set_font_direction(Canvas* canvas, CanvasDirection direction);
void canvas_set_font(Canvas* canvas, Font font);
// Transparent (alpha): clear bitmap bits leave the background untouched.
void canvas_set_bitmap_mode(Canvas* canvas, bool alpha);

// A null string draws nothing.
void canvas_draw_str_aligned(Canvas* canvas, int32_t x, int32_t y, Align horizontal, Align vertical,
                             const char* str);
uint16_t canvas_string_width(Canvas* canvas, const char* str);
void canvas_draw_icon(Canvas* canvas, int32_t x, int32_t y, const Icon* icon);
void canvas_draw_box(Canvas* canvas, int32_t x, int32_t y, size_t width, size_t height);
void canvas_draw_rframe(Canvas* canvas, int32_t x, int32_t y, size_t width, size_t height, size_t radius);
void canvas_draw_line(Canvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2);

#ifdef __cplusplus
}
#endif
