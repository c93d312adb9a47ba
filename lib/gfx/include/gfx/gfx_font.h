#pragma once
// Bitmap fonts. Glyph bitmaps are packed row by row without row padding, most significant
// bit first, each glyph starting on a byte. Offsets follow the usual bitmap-font
// convention: x_offset from the pen to the left column, y_offset from the baseline up to
// the bottom row (negative for descenders).

#include <cstdint>

// Three bytes a glyph: the image keeps hundreds of them (the generator checks the ranges).
// Its bitmap follows the one before it: see gfx_font_glyph_bitmap().
struct [[gnu::packed]] GfxGlyph {
    uint32_t width : 4;
    uint32_t height : 4;
    int32_t x_offset : 4;
    int32_t y_offset : 4;
    uint32_t advance : 4;
    uint32_t : 4;
};
static_assert(sizeof(GfxGlyph) == 3);

struct GfxFont {
    const char* name;
    // Code points first_codepoint.. in turn; an all-zero glyph (no ink, no advance) is a
    // code point the font lacks.
    const GfxGlyph* glyphs;
    const uint8_t* bitmaps;
    const uint16_t* bitmap_offsets;  // of glyphs 0, 16, 32, ...
    uint16_t first_codepoint;
    uint16_t glyph_count;
    int8_t ascent;               // reference ascent: top of 'A' above the baseline
    int8_t descent;              // reference descent: bottom of 'g' (or lowest glyph), <= 0
    uint8_t max_char_height;     // highest top minus lowest bottom over all glyphs
    int8_t max_char_y_offset;    // lowest bottom over all glyphs
    uint8_t max_char_width;
    bool monospace;
};

// The glyph for a code point, or null when the font lacks it.
const GfxGlyph* gfx_font_find_glyph(const GfxFont* font, uint32_t codepoint);
// A glyph's bitmap in the font: the bitmaps lie one after another, each whole bytes.
const uint8_t* gfx_font_glyph_bitmap(const GfxFont* font, const GfxGlyph* glyph);

// The four fonts of the system (generated data, lib/gfx/fonts).
extern const GfxFont gfx_font_primary;      // bold proportional, 8 px
extern const GfxFont gfx_font_secondary;    // small proportional, about 8 px
extern const GfxFont gfx_font_keyboard;     // monospaced, 11 px
extern const GfxFont gfx_font_big_numbers;  // large monospaced digits
