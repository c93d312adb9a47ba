#pragma once
// Monochrome drawing on a full frame buffer in the display controller's page layout:
// tile_height pages of pixel_width bytes; the byte for page p and column x holds pixels
// (x, 8p .. 8p+7), bit 0 the top one; a set bit is a dark pixel.
//
// All drawing is in logical coordinates (after rotation) and clipped to the display;
// coordinates are signed, so shapes may lie partly or wholly off-screen. Nothing ever
// touches memory outside the buffer. Every shape sets each of its pixels exactly once,
// so XOR drawing inverts a shape cleanly.

#include "gfx/gfx_display.h"
#include "gfx/gfx_font.h"

#include <cstddef>
#include <cstdint>

// Software rotations of the picture, clockwise. Compared by address.
struct GfxRotation {
    uint8_t quarter_turns;
};
extern const GfxRotation gfx_r0;  // none
extern const GfxRotation gfx_r1;  // 90 degrees: logical (0,0) at the physical top right
extern const GfxRotation gfx_r2;  // 180 degrees
extern const GfxRotation gfx_r3;  // 270 degrees: logical (0,0) at the physical bottom left

enum GfxColor : uint8_t {
    GfxColorClear = 0,  // pixels off
    GfxColorSet = 1,    // pixels on
    GfxColorXor = 2,    // pixels inverted
};

// Font direction: where the pen moves and how glyphs are turned.
enum GfxFontDirection : uint8_t {
    GfxFontDirectionLeftToRight = 0,
    GfxFontDirectionTopToBottom = 1,
    GfxFontDirectionRightToLeft = 2,
    GfxFontDirectionBottomToTop = 3,
};

// Line directions of gfx_draw_hvline.
enum GfxLineDirection : uint8_t {
    GfxLineRight = 0,
    GfxLineDown = 1,
    GfxLineLeft = 2,
    GfxLineUp = 3,
};

inline constexpr size_t GfxBuffer128x64Size = 128 * 64 / 8;

// The display record comes first, so a display callback may convert its GfxDisplay* back.
struct Gfx {
    GfxDisplay display;
    uint8_t* buffer;
    uint16_t pixel_width;   // physical size of the buffer
    uint16_t pixel_height;
    uint16_t width;         // logical size under the current rotation
    uint16_t height;
    const GfxRotation* rotation;
    const GfxFont* font;
    uint8_t draw_color;
    uint8_t font_direction;
    bool bitmap_transparent;
    bool font_transparent;
};

// Attaches a full frame buffer to a display set up with gfx_display_setup. The buffer is
// caller-owned and must hold tile_width * 8 * tile_height bytes; returns false (and leaves
// the record unusable) if buffer_size does not match. Resets colour (set), modes (solid),
// font (none), direction (left to right); the buffer is cleared.
bool gfx_setup_buffer(Gfx* gfx, uint8_t* buffer, size_t buffer_size,
                      const GfxRotation* rotation);

uint8_t* gfx_get_buffer(Gfx* gfx);
size_t gfx_get_buffer_size(const Gfx* gfx);
uint8_t gfx_get_buffer_tile_width(const Gfx* gfx);
uint8_t gfx_get_buffer_tile_height(const Gfx* gfx);
void gfx_clear_buffer(Gfx* gfx);
// Sends the whole buffer: one draw-tile message per page, all tiles of the page.
void gfx_send_buffer(Gfx* gfx);
void gfx_init_display(Gfx* gfx);
void gfx_set_power_save(Gfx* gfx, uint8_t on);

void gfx_set_display_rotation(Gfx* gfx, const GfxRotation* rotation);
uint16_t gfx_get_display_width(const Gfx* gfx);   // logical
uint16_t gfx_get_display_height(const Gfx* gfx);  // logical

// Any value other than clear or XOR is taken as set.
void gfx_set_draw_color(Gfx* gfx, uint8_t color);
// Transparent: clear bitmap bits leave the background alone; solid: they are painted in
// the opposite colour (clear for set, set for clear or XOR).
void gfx_set_bitmap_mode(Gfx* gfx, bool transparent);
// Same rule for the clear bits inside each glyph's bitmap box.
void gfx_set_font_mode(Gfx* gfx, bool transparent);
void gfx_set_font(Gfx* gfx, const GfxFont* font);
void gfx_set_font_direction(Gfx* gfx, uint8_t direction);

// True if the box from (x0, y0) to (x1, y1), both exclusive ends, overlaps the display.
bool gfx_is_intersection(const Gfx* gfx, int32_t x0, int32_t y0, int32_t x1, int32_t y1);

void gfx_draw_pixel(Gfx* gfx, int32_t x, int32_t y);
void gfx_draw_hline(Gfx* gfx, int32_t x, int32_t y, uint32_t length);
void gfx_draw_vline(Gfx* gfx, int32_t x, int32_t y, uint32_t length);
// A line of length pixels starting at (x, y) going in direction.
void gfx_draw_hvline(Gfx* gfx, int32_t x, int32_t y, uint32_t length, uint8_t direction);
// Both ends included.
void gfx_draw_line(Gfx* gfx, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void gfx_draw_box(Gfx* gfx, int32_t x, int32_t y, uint32_t width, uint32_t height);
void gfx_draw_frame(Gfx* gfx, int32_t x, int32_t y, uint32_t width, uint32_t height);
// Rounded corners of radius r (quarter circles); r is reduced to fit the box.
void gfx_draw_rbox(Gfx* gfx, int32_t x, int32_t y, uint32_t width, uint32_t height,
                   uint32_t radius);
void gfx_draw_rframe(Gfx* gfx, int32_t x, int32_t y, uint32_t width, uint32_t height,
                     uint32_t radius);
// XBM bitmap: rows top to bottom, each ceil(width / 8) bytes, bit 0 the leftmost pixel.
void gfx_draw_xbm(Gfx* gfx, int32_t x, int32_t y, uint32_t width, uint32_t height,
                  const uint8_t* bitmap);

// Text. The pen position (x, y) is on the baseline. Each returns the pen advance.
int32_t gfx_draw_glyph(Gfx* gfx, int32_t x, int32_t y, uint32_t codepoint);
// Code points the font lacks and malformed UTF-8 draw nothing and take no room.
int32_t gfx_draw_utf8(Gfx* gfx, int32_t x, int32_t y, const char* str);
// Advances of all glyphs but the last, plus the last glyph's inked extent (x_offset +
// width; its advance if it has no ink), so that aligned text ends on its last pixel.
uint16_t gfx_get_utf8_width(const Gfx* gfx, const char* str);
int8_t gfx_get_ascent(const Gfx* gfx);
int8_t gfx_get_descent(const Gfx* gfx);
uint8_t gfx_get_max_char_height(const Gfx* gfx);
uint8_t gfx_get_max_char_width(const Gfx* gfx);

// Decodes one UTF-8 sequence at *str and moves *str past it. Malformed or overlong input
// gives 0xFFFD and moves one byte; the terminating NUL gives 0 and does not move.
uint32_t gfx_utf8_next(const char** str);
