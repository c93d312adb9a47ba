/*
 * Draws text on a Screen that can be read back pixel by pixel, and checks the font metrics against
 * the ink that really appeared. Many tests set a font, draw at a known baseline, take the box
 * around the lit pixels with ink() and compare it with what the measuring calls report. The
 * GfxFonts tests loop over one table, so a font added there gets all their checks; the GfxText
 * tests cover decoding, rotation, background painting and missing glyphs. Tests that draw make
 * their own Screen, so no pixels or font settings pass between them.
 */
#include "gfx_test_support.h"

#include <climits>
#include <set>

using gfx_test::Screen;

namespace {

struct Ink {
    // The box starts inside out, so the first lit pixel sets all four sides. With no ink it stays
    // that way, left above right, which is how any() knows. The sides are inclusive.
    int left = INT_MAX, right = INT_MIN, top = INT_MAX, bottom = INT_MIN;
    bool any() const { return left <= right; }
};

// A blank screen gives back the untouched limits, so a caller that may have drawn nothing must ask
// any() before doing sums with the sides.
Ink ink(const Screen& s) {
    Ink r;
    for(int y = 0; y < s.height(); y++) {
        for(int x = 0; x < s.width(); x++) {
            if(!s.at(x, y)) continue;
            r.left = std::min(r.left, x);
            r.right = std::max(r.right, x);
            r.top = std::min(r.top, y);
            r.bottom = std::max(r.bottom, y);
        }
    }
    return r;
}

struct FontCase {
    const char* name;
    const GfxFont* font;
    int ascent;            // rows of 'A' (or '0') above the baseline
    int min_height;        // the role's approximate size
    int max_height;
    bool monospace;
};

const FontCase fonts[] = {
    {"primary", &gfx_font_primary, 6, 8, 11, false},
    {"secondary", &gfx_font_secondary, 6, 8, 11, false},
    {"keyboard", &gfx_font_keyboard, 7, 9, 12, true},
    {"big_numbers", &gfx_font_big_numbers, 13, 13, 22, true},
};

TEST(GfxFonts, AscentIsTheReferenceGlyphAboveTheBaseline) {
    for(const auto& f : fonts) {
        SCOPED_TRACE(f.name);
        Screen s;
        gfx_set_font(&s.gfx, f.font);
        EXPECT_EQ(gfx_get_ascent(&s.gfx), f.ascent);
        // The digit font has no letters, so its ascent is measured on a zero.
        const char* ref = f.font == &gfx_font_big_numbers ? "0" : "A";
        gfx_draw_utf8(&s.gfx, 10, 40, ref);
        const Ink i = ink(s);
        // With the baseline at 40 and an ascent of 6 the glyph fills rows 34 to 39.
        EXPECT_EQ(i.top, 40 - f.ascent);
        EXPECT_EQ(i.bottom, 39);  // sits on the row above the baseline
    }
}

TEST(GfxFonts, MaxCharHeightSpansEveryGlyph) {
    for(const auto& f : fonts) {
        SCOPED_TRACE(f.name);
        Screen s(32, 8);  // 256 wide: one row of many glyphs
        gfx_set_font(&s.gfx, f.font);
        const int h = gfx_get_max_char_height(&s.gfx);
        EXPECT_GE(h, f.min_height);
        EXPECT_LE(h, f.max_height);
        // Rows grow downwards, so the lowest ink is the largest y: it starts at the minimum and
        // the highest at the maximum.
        int lowest = INT_MIN, highest = INT_MAX;
        for(uint32_t cp = f.font->first_codepoint; cp < f.font->first_codepoint + f.font->glyph_count; cp++) {
            s.clear();
            gfx_draw_glyph(&s.gfx, 20, 30, cp);
            const Ink g = ink(s);
            // Codepoints that leave no ink, such as the space, would otherwise pull the limits to
            // the empty box's values.
            if(!g.any()) continue;
            lowest = std::max(lowest, g.bottom);
            highest = std::min(highest, g.top);
        }
        EXPECT_EQ(lowest - highest + 1, h);
        // Row 29 sits on the baseline and counts as 0, so ink down to row 31 means an offset of
        // -2: the offset is negative below the baseline.
        EXPECT_EQ(30 - 1 - lowest, f.font->max_char_y_offset);
        // Descenders reach at least to the reference descent.
        EXPECT_LE(gfx_get_descent(&s.gfx), 0);
        EXPECT_GE(lowest, 30 - 1 - gfx_get_descent(&s.gfx));
    }
}

TEST(GfxFonts, PrintableAsciiIsComplete) {
    for(const auto& f : fonts) {
        SCOPED_TRACE(f.name);
        const std::string set = f.font == &gfx_font_big_numbers ? std::string(" %+,-./0123456789:") : [] {
            std::string all;
            // Stopping short of 0x7F leaves out the delete character and also keeps a signed char
            // from overflowing.
            for(char c = 0x20; c < 0x7F; c++) all += c;
            return all;
        }();
        // Exactly these: not the gaps between them, nor below the first or past the last.
        for(uint32_t cp = 0; cp < 0x400; cp++)
            EXPECT_EQ(gfx_font_find_glyph(f.font, cp) != nullptr, cp < 0x80 && set.find(char(cp)) != std::string::npos)
                << std::hex << cp;
        EXPECT_EQ(gfx_font_find_glyph(f.font, 0x20AC), nullptr);
        // Cut to 16 bits this would be 0x20, the space, so a lookup that narrows the codepoint
        // would wrongly find a glyph.
        EXPECT_EQ(gfx_font_find_glyph(f.font, 0x10020), nullptr);
    }
}

TEST(GfxFonts, StringWidthEndsOnTheLastInkedColumn) {
    const char* strings[] = {"UPDATING", "Waiting for SD card", "Update Failed!", "ij", "W", "1234"};
    for(const auto& f : fonts) {
        for(const char* str : strings) {
            SCOPED_TRACE(testing::Message() << f.name << " '" << str << "'");
            Screen s(32, 8);
            gfx_set_font(&s.gfx, f.font);
            const uint16_t w = gfx_get_utf8_width(&s.gfx, str);
            gfx_draw_utf8(&s.gfx, 10, 30, str);
            const Ink i = ink(s);
            if(!i.any()) continue;  // e.g. letters the digit font lacks
            // The width runs from the pen to the last inked column, without the gap after the
            // final glyph: a width of 12 from pen 10 ends on column 21.
            EXPECT_EQ(i.right, 10 + w - 1);
            EXPECT_GE(i.left, 10);
        }
    }
}

TEST(GfxFonts, MonospacedFontsAdvanceEvenly) {
    for(const auto& f : fonts) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.font->monospace, f.monospace);
        Screen s;
        gfx_set_font(&s.gfx, f.font);
        if(f.monospace) {
            std::set<int> advances;
            for(uint32_t cp = 0; cp < 0x80; cp++)
                if(const GfxGlyph* g = gfx_font_find_glyph(f.font, cp)) advances.insert(g->advance);
            // The set drops repeats, so a single entry means that all the glyphs found share one
            // advance.
            EXPECT_EQ(advances.size(), 1U);
            // Four ones less three leave exactly one advance, whatever the ends of a string add.
            EXPECT_EQ(gfx_draw_utf8(&s.gfx, 0, 20, "1111") - gfx_draw_utf8(&s.gfx, 0, 40, "111"),
                      *advances.begin());
        } else {
            EXPECT_LT(gfx_get_utf8_width(&s.gfx, "iiii"), gfx_get_utf8_width(&s.gfx, "MMMM"));
        }
    }
}

TEST(GfxText, WidthIgnoresMissingGlyphsAndNull) {
    Screen s;
    gfx_set_font(&s.gfx, &gfx_font_secondary);
    // The two bytes decode to U+00E9, which the font lacks. The literal is split because B is a
    // hex digit and would otherwise join the escape before it.
    EXPECT_EQ(gfx_get_utf8_width(&s.gfx, "A\xC3\xA9" "B"), gfx_get_utf8_width(&s.gfx, "AB"));
    EXPECT_EQ(gfx_get_utf8_width(&s.gfx, ""), 0);
    EXPECT_EQ(gfx_get_utf8_width(&s.gfx, nullptr), 0);
    // A trailing space counts its advance: it has no ink to end on.
    EXPECT_EQ(gfx_get_utf8_width(&s.gfx, " "), gfx_font_find_glyph(&gfx_font_secondary, ' ')->advance);
    gfx_set_font(&s.gfx, nullptr);
    EXPECT_EQ(gfx_get_utf8_width(&s.gfx, "AB"), 0);
    EXPECT_EQ(gfx_draw_utf8(&s.gfx, 0, 10, "AB"), 0);
    // Measuring must leave no ink either, so this covers the calls above as well as the draw
    // without a font.
    EXPECT_EQ(s.count(), 0U);
}

TEST(GfxText, DescendersGoBelowTheBaseline) {
    Screen s;
    gfx_set_font(&s.gfx, &gfx_font_secondary);
    gfx_draw_utf8(&s.gfx, 0, 20, "g");
    const Ink i = ink(s);
    // The descent is zero or negative, so subtracting it moves down: -2 gives row 21, two below
    // the baseline's row 19.
    EXPECT_EQ(i.bottom, 20 - 1 - gfx_get_descent(&s.gfx));
    EXPECT_GT(i.bottom, 19);
}

TEST(GfxText, SolidFontModePaintsTheGlyphBackground) {
    for(bool transparent : {false, true}) {
        SCOPED_TRACE(transparent);
        Screen s;
        // Everything under the glyph starts dark, so a hole that turns white can only come from
        // the background being painted.
        gfx_draw_box(&s.gfx, 0, 0, 40, 30);
        gfx_set_font(&s.gfx, &gfx_font_primary);
        gfx_set_font_mode(&s.gfx, transparent);
        gfx_draw_utf8(&s.gfx, 5, 20, "O");
        // The hole of the O is a clear bit of its bitmap: on the dark background it turns
        // white (the opposite colour) unless the mode is transparent.
        const GfxGlyph* o = gfx_font_find_glyph(&gfx_font_primary, 'O');
        const int cx = 5 + o->x_offset + o->width / 2;
        // y_offset is the height of the box's bottom edge above the baseline, so the first bracket
        // gives the top row: 8 rows at offset 0 start at row 12, with the middle at 16.
        const int cy = 20 - (o->y_offset + o->height) + o->height / 2;
        EXPECT_EQ(s.at(cx, cy), transparent);
        EXPECT_TRUE(s.at(5 + o->x_offset, cy));  // the ring itself
        EXPECT_TRUE(s.at(5 + o->x_offset + o->width, cy));  // outside the glyph box: untouched
    }
}

// Directions turn each glyph about the pen: a left-to-right pixel at (dx, dy) from the
// pen lands at (-dy-1, dx), (-dx-1, -dy-1) and (dy, -dx-1).
TEST(GfxText, DirectionsRotateAboutThePen) {
    Screen plain;
    gfx_set_font(&plain.gfx, &gfx_font_primary);
    gfx_draw_utf8(&plain.gfx, 60, 32, "Fg");
    // Kept relative to the pen, so the same list serves each direction. The pixel (3, -1) should
    // land at (0, 3), (-4, 0) and (-1, -4) in turn.
    std::vector<std::pair<int, int>> offsets;
    for(int y = 0; y < 64; y++)
        for(int x = 0; x < 128; x++)
            if(plain.at(x, y)) offsets.emplace_back(x - 60, y - 32);
    ASSERT_FALSE(offsets.empty());
    for(uint8_t dir = 1; dir < 4; dir++) {
        SCOPED_TRACE(int{dir});
        // Square and larger than the default, leaving room around the pen for text that runs up,
        // down or left.
        Screen turned(16, 16);
        gfx_set_font(&turned.gfx, &gfx_font_primary);
        gfx_set_font_direction(&turned.gfx, dir);
        gfx_draw_utf8(&turned.gfx, 60, 60, "Fg");
        size_t matched = 0;
        for(auto [dx, dy] : offsets) {
            int x = 0, y = 0;
            if(dir == 1) { x = -dy - 1; y = dx; }
            if(dir == 2) { x = -dx - 1; y = -dy - 1; }
            if(dir == 3) { x = dy; y = -dx - 1; }
            matched += turned.at(60 + x, 60 + y);
        }
        EXPECT_EQ(matched, offsets.size());
        // The match count alone would miss stray ink; equal totals show that nothing else was lit.
        EXPECT_EQ(turned.count(), offsets.size());
    }
}

struct Utf8Case {
    const char* name;
    const char* text;
    std::vector<uint32_t> codepoints;
};

TEST(GfxText, Utf8Decoding) {
    // In the malformed cases each rejected byte yields one U+FFFD and decoding resumes at the next
    // byte, so a cut-off E2 82 gives two and the letter after a bad byte survives.
    const Utf8Case cases[] = {
        {"ascii", "Az", {'A', 'z'}},
        {"two_bytes", "\xC3\xA9", {0xE9}},
        {"three_bytes", "\xE2\x82\xAC", {0x20AC}},
        {"four_bytes", "\xF0\x9F\x98\x80", {0x1F600}},
        {"stray_continuation", "\x80" "A", {0xFFFD, 'A'}},
        {"overlong", "\xC0\x80" "A", {0xFFFD, 0xFFFD, 'A'}},
        {"surrogate", "\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
        {"beyond_unicode", "\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
        {"truncated_before_end", "\xE2\x82", {0xFFFD, 0xFFFD}},
        {"bad_lead", "\xFF" "B", {0xFFFD, 'B'}},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const char* p = c.text;
        std::vector<uint32_t> got;
        while(*p) got.push_back(gfx_utf8_next(&p));
        EXPECT_EQ(got, c.codepoints);
        EXPECT_EQ(gfx_utf8_next(&p), 0U);  // at the end it stays put
        EXPECT_EQ(*p, '\0');
    }
}

TEST(GfxText, DrawReturnsTheAdvanceAndMovesThePen) {
    Screen s;
    gfx_set_font(&s.gfx, &gfx_font_keyboard);
    const int32_t advance = gfx_draw_utf8(&s.gfx, 0, 20, "abc");
    EXPECT_EQ(advance, 3 * gfx_font_find_glyph(&gfx_font_keyboard, 'a')->advance);
    Screen one_by_one;
    gfx_set_font(&one_by_one.gfx, &gfx_font_keyboard);
    int32_t x = 0;
    // The cast keeps a char from being sign-extended into a huge codepoint. Each returned advance
    // places the next glyph, which must reproduce the string's picture exactly.
    for(char c : std::string("abc")) x += gfx_draw_glyph(&one_by_one.gfx, x, 20, static_cast<uint8_t>(c));
    EXPECT_EQ(s.picture(0, 0, 128, 64), one_by_one.picture(0, 0, 128, 64));
}

} // namespace
