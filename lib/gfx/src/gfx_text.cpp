/*
 * Finds glyphs in a packed bitmap font, draws UTF-8 text with them pixel by pixel, and measures
 * it. A string is decoded one code point at a time, each is looked up in the current font, and its
 * bitmap is located by summing the sizes of the glyphs before it. Font, direction, colour and
 * transparency come from the Gfx record at the moment of drawing, so they must be set beforehand.
 * Without a font, drawing does nothing and the measurements are 0.
 */
#include "gfx_internal.h"

namespace {

bool glyph_bit(const uint8_t* bitmap, const GfxGlyph* glyph, uint32_t col, uint32_t row) {
    // Rows are not padded: at width 5, column 3 of row 2 is bit 13, found in byte 1 under a shift
    // of 2.
    const uint32_t index = row * glyph->width + col;
    return (bitmap[index / 8U] >> (7U - index % 8U)) & 1U;
}

int32_t inked_extent(const GfxGlyph* glyph) {
    if(glyph->width == 0 || glyph->height == 0) return glyph->advance;
    const int32_t extent = int32_t{glyph->x_offset} + glyph->width;
    // A glyph lying wholly left of the pen must not shorten the text.
    return extent > 0 ? extent : 0;
}

} // namespace

const GfxGlyph* gfx_font_find_glyph(const GfxFont* font, uint32_t codepoint) {
    if(!font || !font->glyphs) return nullptr;
    // With first_codepoint 32, code point 10 becomes 0xFFFFFFEA, so the one comparison below
    // rejects both ends.
    const uint32_t i = codepoint - font->first_codepoint;  // wraps below the first
    if(i >= font->glyph_count) return nullptr;
    const GfxGlyph* g = &font->glyphs[i];
    // A space has an advance but no ink, so it still counts as present.
    if(g->advance == 0 && g->width == 0 && g->height == 0) return nullptr;
    return g;
}

// `glyph` must point into font->glyphs, as its index is taken from the address. The offset table
// has one entry per 16 glyphs, so at most 15 sizes are added: glyph 37 starts from
// bitmap_offsets[2] and adds glyphs 32 to 36. A 5 by 7 glyph takes (35 + 7) / 8 = 5 bytes.
const uint8_t* gfx_font_glyph_bitmap(const GfxFont* font, const GfxGlyph* glyph) {
    const uint32_t i = static_cast<uint32_t>(glyph - font->glyphs);
    uint32_t offset = font->bitmap_offsets[i / 16U];
    for(const GfxGlyph* g = font->glyphs + (i & ~15U); g < glyph; g++) offset += (g->width * g->height + 7U) / 8U;
    return font->bitmaps + offset;
}

uint32_t gfx_utf8_next(const char** str) {
    constexpr uint32_t Replacement = 0xFFFD;
    const auto* s = reinterpret_cast<const uint8_t*>(*str);
    const uint8_t lead = s[0];
    if(lead == 0) return 0;
    uint32_t cp;
    uint32_t extra;
    uint32_t min;
    if(lead < 0x80) {
        *str += 1;
        return lead;
    } else if((lead & 0xE0) == 0xC0) {
        cp = lead & 0x1FU;
        extra = 1;
        min = 0x80;
    } else if((lead & 0xF0) == 0xE0) {
        cp = lead & 0x0FU;
        extra = 2;
        min = 0x800;
    } else if((lead & 0xF8) == 0xF0) {
        cp = lead & 0x07U;
        extra = 3;
        min = 0x10000;
    } else {
        *str += 1;
        return Replacement;
    }
    // Stops at the first byte that is not a continuation, so a NUL is never passed.
    for(uint32_t i = 1; i <= extra; i++) {
        // Skipping only the lead byte lets decoding resume at the next one, so a valid character
        // after a broken sequence is kept.
        if((s[i] & 0xC0) != 0x80) {
            *str += 1;
            return Replacement;
        }
        cp = (cp << 6) | (s[i] & 0x3FU);
    }
    if(cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        *str += 1;
        return Replacement;
    }
    *str += 1 + extra;
    return cp;
}

void gfx_set_font_mode(Gfx* gfx, bool transparent) {
    if(gfx) gfx->font_transparent = transparent;
}

void gfx_set_font(Gfx* gfx, const GfxFont* font) {
    if(gfx) gfx->font = font;
}

void gfx_set_font_direction(Gfx* gfx, uint8_t direction) {
    // Keeps the value within the four directions; 5 becomes 1.
    if(gfx) gfx->font_direction = static_cast<uint8_t>(direction & 3U);
}

int32_t gfx_draw_glyph(Gfx* gfx, int32_t x, int32_t y, uint32_t codepoint) {
    if(!gfx) return 0;
    const GfxGlyph* glyph = gfx_font_find_glyph(gfx->font, codepoint);
    if(!glyph) return 0;
    const uint8_t* bitmap = gfx_font_glyph_bitmap(gfx->font, glyph);
    const uint8_t on = gfx->draw_color;
    const uint8_t off = gfx_internal_opposite(on);
    for(uint32_t row = 0; row < glyph->height; row++) {
        // Pixel rows above the baseline start on the row just above y.
        const int64_t dy = -(int64_t{glyph->y_offset} + glyph->height - row);
        for(uint32_t col = 0; col < glyph->width; col++) {
            const bool set = glyph_bit(bitmap, glyph, col, row);
            if(!set && gfx->font_transparent) continue;
            const int64_t dx = int64_t{glyph->x_offset} + col;
            int64_t px;
            int64_t py;
            // Turns the offset (dx, dy) around the pen. The bottom row of a glyph with y_offset 0
            // has dy = -1, so the extra -1 where an axis is reversed puts it on column x for top
            // to bottom, and on row y for right to left.
            switch(gfx->font_direction) {
            case GfxFontDirectionTopToBottom: px = x - dy - 1; py = y + dx; break;
            case GfxFontDirectionRightToLeft: px = x - dx - 1; py = y - dy - 1; break;
            case GfxFontDirectionBottomToTop: px = x + dy; py = y - dx - 1; break;
            default: px = x + dx; py = y + dy; break;
            }
            gfx_internal_pixel(gfx, px, py, set ? on : off);
        }
    }
    return glyph->advance;
}

int32_t gfx_draw_utf8(Gfx* gfx, int32_t x, int32_t y, const char* str) {
    if(!gfx || !str) return 0;
    int32_t total = 0;
    int64_t px = x;
    int64_t py = y;
    while(*str) {
        const uint32_t cp = gfx_utf8_next(&str);
        // Pens far off-screen stop moving rather than wrap.
        const auto cx = static_cast<int32_t>(px < INT32_MIN ? INT32_MIN : px > INT32_MAX ? INT32_MAX : px);
        const auto cy = static_cast<int32_t>(py < INT32_MIN ? INT32_MIN : py > INT32_MAX ? INT32_MAX : py);
        const int32_t advance = gfx_draw_glyph(gfx, cx, cy, cp);
        switch(gfx->font_direction) {
        case GfxFontDirectionTopToBottom: py += advance; break;
        case GfxFontDirectionRightToLeft: px -= advance; break;
        case GfxFontDirectionBottomToTop: py -= advance; break;
        default: px += advance; break;
        }
        // Grows in every direction, even where the pen coordinate falls.
        total += advance;
    }
    return total;
}

uint16_t gfx_get_utf8_width(const Gfx* gfx, const char* str) {
    if(!gfx || !gfx->font || !str) return 0;
    uint32_t width = 0;
    const GfxGlyph* last = nullptr;
    while(*str) {
        const GfxGlyph* glyph = gfx_font_find_glyph(gfx->font, gfx_utf8_next(&str));
        if(!glyph) continue;
        // An advance is added only once another glyph follows, so the last one counts by its ink.
        // Two glyphs of advance 6, width 5 and x_offset 0 measure 6 + 5 = 11, while gfx_draw_utf8
        // returns 12.
        if(last) width += last->advance;
        last = glyph;
        if(width > UINT16_MAX) return UINT16_MAX;
    }
    if(last) width += static_cast<uint32_t>(inked_extent(last));
    return static_cast<uint16_t>(width > UINT16_MAX ? UINT16_MAX : width);
}

int8_t gfx_get_ascent(const Gfx* gfx) { return gfx && gfx->font ? gfx->font->ascent : 0; }
int8_t gfx_get_descent(const Gfx* gfx) { return gfx && gfx->font ? gfx->font->descent : 0; }

uint8_t gfx_get_max_char_height(const Gfx* gfx) {
    return gfx && gfx->font ? gfx->font->max_char_height : 0;
}

uint8_t gfx_get_max_char_width(const Gfx* gfx) {
    return gfx && gfx->font ? gfx->font->max_char_width : 0;
}
