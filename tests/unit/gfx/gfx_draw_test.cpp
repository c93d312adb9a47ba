/*
 * Checks what the drawing calls leave in the frame buffer, using a fresh in-memory Screen for each
 * case. The tests build on one another: first the exact byte layout, then small pictures, then
 * colours, clipping, rotation and bitmap modes. Many are tables of named lambdas that run in a
 * loop, with SCOPED_TRACE naming the failing case. Where a result is too large to write down, it
 * is compared with a second drawing that must match, such as the same shape on a larger display or
 * on an unrotated one. Guard checks catch writes outside the buffer.
 */
#include "gfx_test_support.h"

#include <functional>

using gfx_test::Screen;

namespace {

using Draw = std::function<void(Gfx*)>;
using Picture = std::vector<std::string>;

// A byte holds eight pixels in a column, with the top one in bit 0, and its index is x + 128 * (y
// / 8). Pixel (5, 10) is in page 1, so its index is 128 + 5 = 133 and its bit is 10 % 8 = 2, which
// gives 0x04.
struct ByteCase {
    const char* name;
    Draw draw;
    std::vector<std::pair<size_t, uint8_t>> bytes;  // every other byte stays 0
};

TEST(GfxLayout, KnownDrawingsGiveKnownBytes) {
    // Row 8 is bit 0 of page 1, so a full-width line there sets 0x01 in each of the bytes 128 to
    // 255.
    std::vector<std::pair<size_t, uint8_t>> page1;
    for(size_t i = 128; i < 256; i++) page1.emplace_back(i, 0x01);
    const std::vector<ByteCase> cases = {
        {"top_left_pixel", [](Gfx* g) { gfx_draw_pixel(g, 0, 0); }, {{0, 0x01}}},
        {"bottom_right_pixel", [](Gfx* g) { gfx_draw_pixel(g, 127, 63); }, {{1023, 0x80}}},
        {"pixel_in_page_1", [](Gfx* g) { gfx_draw_pixel(g, 5, 10); }, {{133, 0x04}}},
        {"vline_across_pages", [](Gfx* g) { gfx_draw_vline(g, 3, 6, 4); }, {{3, 0xC0}, {131, 0x03}}},
        {"hline_top_of_page_1", [](Gfx* g) { gfx_draw_hline(g, 0, 8, 128); }, page1},
        {"box_one_column", [](Gfx* g) { gfx_draw_box(g, 9, 0, 1, 16); }, {{9, 0xFF}, {137, 0xFF}}},
        {"frame_2x2", [](Gfx* g) { gfx_draw_frame(g, 0, 0, 2, 2); }, {{0, 0x03}, {1, 0x03}}},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Screen s;
        c.draw(&s.gfx);
        std::vector<uint8_t> expected(s.size(), 0);
        for(auto [index, value] : c.bytes) expected[index] = value;
        // Compares the whole buffer, so a stray pixel anywhere fails the case, not just a wrong
        // listed byte.
        EXPECT_EQ(std::vector<uint8_t>(s.buffer(), s.buffer() + s.size()), expected);
    }
}

TEST(GfxLayout, FullBoxFillsEveryByteAndClearEmptiesIt) {
    Screen s;
    EXPECT_EQ(gfx_get_buffer_size(&s.gfx), 1024U);
    EXPECT_EQ(gfx_get_buffer_tile_width(&s.gfx), 16);
    EXPECT_EQ(gfx_get_buffer_tile_height(&s.gfx), 8);
    gfx_draw_box(&s.gfx, 0, 0, 128, 64);
    EXPECT_EQ(s.count(), 128U * 64U);
    gfx_clear_buffer(&s.gfx);
    EXPECT_EQ(s.count(), 0U);
    EXPECT_TRUE(s.guards_intact());
}

struct PictureCase {
    const char* name;
    Draw draw;
    Picture picture;  // top-left corner of the screen
};

TEST(GfxShapes, Pictures) {
    // '#' is a set pixel and '.' a clear one. A radius of 9 cannot fit a 5 by 3 frame, so that
    // case expects a reduced radius that cuts off just the four corner pixels.
    const std::vector<PictureCase> cases = {
        {"line_shallow", [](Gfx* g) { gfx_draw_line(g, 0, 0, 7, 3); },
         {"##......", "..##....", "....##..", "......##"}},
        {"line_steep_reversed", [](Gfx* g) { gfx_draw_line(g, 1, 3, 0, 0); },
         {"#.", "#.", ".#", ".#"}},
        {"line_single_point", [](Gfx* g) { gfx_draw_line(g, 2, 1, 2, 1); },
         {"....", "..#.", "...."}},
        {"frame", [](Gfx* g) { gfx_draw_frame(g, 0, 0, 5, 4); },
         {"#####", "#...#", "#...#", "#####"}},
        {"rframe_r3", [](Gfx* g) { gfx_draw_rframe(g, 0, 0, 10, 9, 3); },
         {"..######..", ".#......#.", "#........#", "#........#", "#........#",
          "#........#", "#........#", ".#......#.", "..######.."}},
        {"rbox_r3", [](Gfx* g) { gfx_draw_rbox(g, 0, 0, 10, 9, 3); },
         {"..######..", ".########.", "##########", "##########", "##########",
          "##########", "##########", ".########.", "..######.."}},
        {"rframe_radius_reduced", [](Gfx* g) { gfx_draw_rframe(g, 0, 0, 5, 3, 9); },
         {".###.", "#...#", ".###."}},
        {"rframe_r0_is_frame", [](Gfx* g) { gfx_draw_rframe(g, 0, 0, 3, 3, 0); },
         {"###", "#.#", "###"}},
        {"hvline_left_and_up", [](Gfx* g) {
             // The start pixel counts towards the length: left from x = 3 with length 3 covers x =
             // 3, 2, 1, and up from y = 3 covers y = 3, 2, 1. Pixel (0, 0) therefore stays clear.
             gfx_draw_hvline(g, 3, 0, 3, GfxLineLeft);
             gfx_draw_hvline(g, 0, 3, 3, GfxLineUp);
         },
         {".###", "#...", "#...", "#..."}},
        {"xbm", [](Gfx* g) {
             // Rows are padded to whole bytes, so 9 pixels take two, and the lowest bit is the
             // leftmost pixel. 0x05, 0x01 sets pixels 0 and 2 from the first byte and pixel 8 from
             // the second.
             const uint8_t bits[] = {0x05, 0x01, 0x02, 0x00, 0x00, 0x01};  // 9 wide, 3 rows
             gfx_draw_xbm(g, 0, 0, 9, 3, bits);
         },
         {"#.#.....#", ".#.......", "........#"}},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Screen s;
        c.draw(&s.gfx);
        // The first row sets the width that is compared. Pixels to the right of or below the
        // picture are not checked.
        const int w = static_cast<int>(c.picture[0].size());
        const int h = static_cast<int>(c.picture.size());
        Picture expected = c.picture;
        for(auto& row : expected) row.resize(static_cast<size_t>(w), '.');
        EXPECT_EQ(s.picture(0, 0, w, h), expected);
    }
}

// Each shape, drawn with XOR on an empty screen, is the same as drawn with set colour:
// no pixel is drawn twice. XOR again removes it.
TEST(GfxColors, ShapesSetEachPixelOnce) {
    // The thin and tight cases are those where sides or corners come close enough to overlap. In a
    // frame one pixel wide, the left and right sides are the same column, and drawing both would
    // cancel it under XOR.
    const std::vector<std::pair<const char*, Draw>> shapes = {
        {"frame", [](Gfx* g) { gfx_draw_frame(g, 3, 3, 40, 20); }},
        {"thin_frame", [](Gfx* g) { gfx_draw_frame(g, 3, 3, 1, 20); }},
        {"rframe", [](Gfx* g) { gfx_draw_rframe(g, 3, 3, 40, 20, 5); }},
        {"rframe_tight", [](Gfx* g) { gfx_draw_rframe(g, 3, 3, 7, 7, 3); }},
        {"rbox", [](Gfx* g) { gfx_draw_rbox(g, 3, 3, 40, 20, 6); }},
        {"line", [](Gfx* g) { gfx_draw_line(g, 120, 2, 4, 60); }},
        {"box", [](Gfx* g) { gfx_draw_box(g, 10, 5, 100, 50); }},
    };
    for(const auto& [name, draw] : shapes) {
        SCOPED_TRACE(name);
        Screen set;
        Screen xored;
        draw(&set.gfx);
        gfx_set_draw_color(&xored.gfx, GfxColorXor);
        draw(&xored.gfx);
        // This is the check that finds a pixel drawn twice: it stays set on one screen and
        // vanishes on the other. The count after the second XOR pass cannot show that; it shows
        // that both passes touch the same pixels.
        EXPECT_EQ(set.picture(0, 0, 128, 64), xored.picture(0, 0, 128, 64));
        draw(&xored.gfx);
        EXPECT_EQ(xored.count(), 0U);
    }
}

TEST(GfxColors, ClearColourRemovesPixels) {
    Screen s;
    gfx_draw_box(&s.gfx, 0, 0, 8, 8);
    gfx_set_draw_color(&s.gfx, GfxColorClear);
    gfx_draw_box(&s.gfx, 2, 2, 4, 4);
    EXPECT_EQ(s.count(), 64U - 16U);
    EXPECT_FALSE(s.at(3, 3));
    // The value is normalised when it is stored, so draw_color reads back as GfxColorSet and not
    // as 7.
    gfx_set_draw_color(&s.gfx, 7);  // unknown values mean set
    EXPECT_EQ(s.gfx.draw_color, GfxColorSet);
}

// Oracle for clipping: the same shape moved by (64, 64) on a 256x192 display, whose
// window [64, 192) x [64, 128) must equal the 128x64 result, with no byte outside touched.
TEST(GfxClipping, PartlyOffScreenShapesMatchALargerDisplay) {
    using Shape = std::function<void(Gfx*, int32_t dx, int32_t dy)>;
    // Offsets are relative to the visible window. The larger display leaves 64 pixels on each
    // side, so line_across, from x = -50 to 180, becomes 14 to 244 there and is drawn without
    // clipping. A clipped line must therefore keep the pixel steps of the full line, not start a
    // new slope at the screen edge.
    const std::vector<std::pair<const char*, Shape>> shapes = {
        {"box_top_left", [](Gfx* g, int dx, int dy) { gfx_draw_box(g, dx - 5, dy - 5, 20, 12); }},
        {"box_bottom_right", [](Gfx* g, int dx, int dy) { gfx_draw_box(g, dx + 120, dy + 60, 20, 12); }},
        {"frame_around", [](Gfx* g, int dx, int dy) { gfx_draw_frame(g, dx - 3, dy - 3, 134, 70); }},
        {"rframe_left", [](Gfx* g, int dx, int dy) { gfx_draw_rframe(g, dx - 20, dy + 10, 40, 30, 8); }},
        {"rbox_bottom", [](Gfx* g, int dx, int dy) { gfx_draw_rbox(g, dx + 30, dy + 50, 40, 30, 8); }},
        {"line_across", [](Gfx* g, int dx, int dy) { gfx_draw_line(g, dx - 50, dy - 20, dx + 180, dy + 80); }},
        {"line_steep", [](Gfx* g, int dx, int dy) { gfx_draw_line(g, dx + 70, dy + 100, dx + 40, dy - 30); }},
        {"hline_right", [](Gfx* g, int dx, int dy) { gfx_draw_hline(g, dx + 100, dy + 63, 50); }},
        {"vline_top", [](Gfx* g, int dx, int dy) { gfx_draw_vline(g, dx + 127, dy - 40, 50); }},
        {"xbm_corner", [](Gfx* g, int dx, int dy) {
             // At (-4, -3) only the right four columns and lower five rows are visible; at (124,
             // 60) only the left four columns and top four rows are.
             const uint8_t bits[] = {0xFF, 0x81, 0x81, 0xFF, 0x18, 0x3C, 0x7E, 0x5A};
             gfx_draw_xbm(g, dx - 4, dy - 3, 8, 8, bits);
             gfx_draw_xbm(g, dx + 124, dy + 60, 8, 8, bits);
         }},
        {"text_edges", [](Gfx* g, int dx, int dy) {
             gfx_set_font(g, &gfx_font_primary);
             gfx_draw_utf8(g, dx - 7, dy + 4, "Clipped");
             gfx_draw_utf8(g, dx + 100, dy + 66, "Clipped");
         }},
    };
    for(const auto& [name, shape] : shapes) {
        SCOPED_TRACE(name);
        Screen small;
        Screen large(32, 24);
        shape(&small.gfx, 0, 0);
        shape(&large.gfx, 64, 64);
        EXPECT_EQ(small.picture(0, 0, 128, 64), large.picture(64, 64, 128, 64));
        EXPECT_TRUE(small.guards_intact());
        EXPECT_TRUE(large.guards_intact());
    }
}

TEST(GfxClipping, WhollyOffScreenOrExtremeShapesTouchNothing) {
    // The box cases stop exactly at an edge: x = -100 with width 100 ends before column 0, and x =
    // 128 is the first column past the right edge. The extreme values make sums and differences
    // exceed 32 bits, and a wrapped result must not land on the screen.
    const std::vector<std::pair<const char*, Draw>> shapes = {
        {"box_left", [](Gfx* g) { gfx_draw_box(g, -100, 0, 100, 64); }},
        {"box_right", [](Gfx* g) { gfx_draw_box(g, 128, 0, 10, 64); }},
        {"box_above", [](Gfx* g) { gfx_draw_box(g, 0, -64, 128, 64); }},
        {"box_below", [](Gfx* g) { gfx_draw_box(g, 0, 64, 128, 1); }},
        {"box_huge_size_far_away", [](Gfx* g) { gfx_draw_box(g, INT32_MAX, INT32_MAX, UINT32_MAX, UINT32_MAX); }},
        {"line_far", [](Gfx* g) { gfx_draw_line(g, INT32_MIN, INT32_MIN, INT32_MIN + 5, INT32_MAX); }},
        {"rframe_far", [](Gfx* g) { gfx_draw_rframe(g, -1000, -1000, 500, 500, 1000); }},
        {"rbox_far", [](Gfx* g) { gfx_draw_rbox(g, 2000, 10, 500, 500, 100); }},
        {"xbm_left", [](Gfx* g) {
             const uint8_t bits[4] = {0xFF, 0xFF, 0xFF, 0xFF};
             gfx_draw_xbm(g, -8, 0, 8, 4, bits);
         }},
        {"text_far", [](Gfx* g) {
             gfx_set_font(g, &gfx_font_big_numbers);
             // The pen starts three short of the largest 32-bit value, so advancing past a wider
             // glyph would overflow a plain int32_t.
             gfx_draw_utf8(g, INT32_MAX - 3, 30, "123");
             gfx_draw_utf8(g, 10, INT32_MIN, "123");
         }},
        {"zero_sizes", [](Gfx* g) {
             // A zero width, height or length draws nothing, even though the position is on the
             // screen.
             gfx_draw_box(g, 5, 5, 0, 9);
             gfx_draw_frame(g, 5, 5, 9, 0);
             gfx_draw_hline(g, 5, 5, 0);
         }},
    };
    for(const auto& [name, draw] : shapes) {
        SCOPED_TRACE(name);
        Screen s;
        draw(&s.gfx);
        EXPECT_EQ(s.count(), 0U);
        EXPECT_TRUE(s.guards_intact());
    }
}

TEST(GfxClipping, EnormousShapesCoverTheScreenOnly) {
    Screen s;
    // The right edge is INT32_MIN + UINT32_MAX = INT32_MAX, so the box covers the screen, but its
    // size does not fit a signed 32-bit value.
    gfx_draw_box(&s.gfx, INT32_MIN, INT32_MIN, UINT32_MAX, UINT32_MAX);
    EXPECT_EQ(s.count(), 128U * 64U);
    EXPECT_TRUE(s.guards_intact());
    s.clear();
    // The x difference is 4294967295, too large for int32_t, yet exactly the 128 pixels of the
    // screen's width must be set.
    gfx_draw_line(&s.gfx, INT32_MIN, 0, INT32_MAX, 0);
    EXPECT_EQ(s.count(), 128U);
}

TEST(GfxClipping, IntersectionTest) {
    Screen s;
    struct Case { int32_t x0, y0, x1, y1; bool hit; };
    // x1 and y1 are exclusive: a box ending at x1 = 0 misses, while one starting at (127, 63) hits
    // the last pixel. Equal x0 and x1 make an empty box, which never hits. The last case crosses
    // the screen with both ends outside it.
    const Case cases[] = {
        {0, 0, 1, 1, true},      {-5, -5, 1, 1, true},     {127, 63, 200, 200, true},
        {-5, -5, 0, 10, false},  {128, 0, 130, 10, false}, {0, 64, 10, 70, false},
        {10, 10, 10, 20, false}, {-100, 10, 300, 11, true},
    };
    for(const auto& c : cases) {
        EXPECT_EQ(gfx_is_intersection(&s.gfx, c.x0, c.y0, c.x1, c.y1), c.hit)
            << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1;
    }
}

struct RotationCase {
    const GfxRotation* rotation;
    uint16_t width, height;
    int origin_x, origin_y;      // where logical (0, 0) lands
    int step_x_dx, step_x_dy;    // physical move for logical x + 1
};

TEST(GfxRotation, LogicalAxesMapToThePhysicalBuffer) {
    // Under gfx_r1 logical (0, 0) lands on physical (127, 0) and logical x runs down the right
    // edge, so the five-pixel line covers (127, 0) to (127, 4). Quarter turns one and three swap
    // width and height.
    const RotationCase cases[] = {
        {&gfx_r0, 128, 64, 0, 0, 1, 0},
        {&gfx_r1, 64, 128, 127, 0, 0, 1},
        {&gfx_r2, 128, 64, 127, 63, -1, 0},
        {&gfx_r3, 64, 128, 0, 63, 0, -1},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.rotation->quarter_turns);
        Screen s(16, 8, c.rotation);
        EXPECT_EQ(gfx_get_display_width(&s.gfx), c.width);
        EXPECT_EQ(gfx_get_display_height(&s.gfx), c.height);
        gfx_draw_hline(&s.gfx, 0, 0, 5);  // logical x 0..4 on row 0
        EXPECT_EQ(s.count(), 5U);
        // The count above allows only five pixels, so finding these five shows that nothing else
        // was drawn.
        for(int i = 0; i < 5; i++) {
            EXPECT_TRUE(s.at(c.origin_x + i * c.step_x_dx, c.origin_y + i * c.step_x_dy)) << i;
        }
        // The far logical corner is the physical corner opposite the origin.
        s.clear();
        gfx_draw_pixel(&s.gfx, c.width - 1, c.height - 1);
        EXPECT_TRUE(s.at(127 - c.origin_x, 63 - c.origin_y));
        // One past the logical edges draws nothing.
        s.clear();
        gfx_draw_pixel(&s.gfx, c.width, 0);
        gfx_draw_pixel(&s.gfx, 0, c.height);
        // Starts on the first row below the logical area and is wide enough to cover it from side
        // to side, so clipping has to follow the rotated height.
        gfx_draw_box(&s.gfx, -10, c.height, 200, 200);
        EXPECT_EQ(s.count(), 0U);
        EXPECT_TRUE(s.guards_intact());
    }
}

TEST(GfxRotation, ShapesTurnWithTheDisplay) {
    // A drawing under each rotation equals the unrotated drawing turned by hand.
    const auto draw = [](Gfx* g) {
        gfx_draw_rframe(g, 3, 2, 30, 20, 4);
        gfx_draw_line(g, 0, 0, 50, 60);
        gfx_draw_box(g, 40, 5, 7, 3);
    };
    Screen plain(16, 16);  // 128x128, so every rotation sees the same logical area
    draw(&plain.gfx);
    const GfxRotation* rotations[] = {&gfx_r1, &gfx_r2, &gfx_r3};
    for(const GfxRotation* r : rotations) {
        SCOPED_TRACE(r->quarter_turns);
        Screen turned(16, 16, r);
        draw(&turned.gfx);
        for(int y = 0; y < 128; y++) {
            for(int x = 0; x < 128; x++) {
                int px = x, py = y;
                // Worked for logical (3, 2): gfx_r1 puts it at (125, 3), gfx_r2 at (124, 125) and
                // gfx_r3 at (2, 124).
                if(r == &gfx_r1) { px = 127 - y; py = x; }
                if(r == &gfx_r2) { px = 127 - x; py = 127 - y; }
                if(r == &gfx_r3) { px = y; py = 127 - x; }
                // ASSERT ends the test at the first mismatch; EXPECT could report up to 16384
                // pixels for each rotation.
                ASSERT_EQ(plain.at(x, y), turned.at(px, py)) << x << "," << y;
            }
        }
    }
}

TEST(GfxRotation, ChangingRotationSwapsTheLogicalSize) {
    Screen s;
    gfx_set_display_rotation(&s.gfx, &gfx_r3);
    EXPECT_EQ(gfx_get_display_width(&s.gfx), 64);
    EXPECT_EQ(gfx_get_display_height(&s.gfx), 128);
    // The logical size is 64 by 128 at this point and must return to 128 by 64, so it has to
    // follow from the physical size and not from the current logical one.
    gfx_set_display_rotation(&s.gfx, &gfx_r2);
    EXPECT_EQ(gfx_get_display_width(&s.gfx), 128);
    EXPECT_EQ(gfx_get_display_height(&s.gfx), 64);
}

// Bitmap modes: what a set and a clear bitmap bit leave on a background.
struct BitmapModeCase {
    bool transparent;
    uint8_t color;
    bool background;
    bool set_bit_result;
    bool clear_bit_result;
};

TEST(GfxBitmap, SolidAndTransparentModes) {
    // In transparent mode a clear bit leaves the background alone. In solid mode it clears the
    // pixel for set and XOR, and sets it for the clear colour. A set bit acts the same in both
    // modes: it sets, clears or inverts the pixel according to the colour.
    const BitmapModeCase cases[] = {
        {false, GfxColorSet, true, true, false},   {true, GfxColorSet, true, true, true},
        {false, GfxColorSet, false, true, false},  {true, GfxColorSet, false, true, false},
        {false, GfxColorClear, false, false, true}, {true, GfxColorClear, true, false, true},
        {false, GfxColorXor, true, false, false},  {true, GfxColorXor, true, false, true},
        {false, GfxColorXor, false, true, false},  {true, GfxColorXor, false, true, false},
    };
    for(const auto& c : cases) {
        // int{} makes the colour print as a number, since a uint8_t would be streamed as a
        // character.
        SCOPED_TRACE(testing::Message() << "transparent " << c.transparent << " colour "
                                        << int{c.color} << " background " << c.background);
        Screen s;
        // Drawn before the colour changes, because a box uses the current draw colour and would
        // leave no background with GfxColorClear.
        if(c.background) gfx_draw_box(&s.gfx, 0, 0, 2, 1);
        gfx_set_bitmap_mode(&s.gfx, c.transparent);
        gfx_set_draw_color(&s.gfx, c.color);
        const uint8_t bits[] = {0x01};  // pixel 0 set, pixel 1 clear
        gfx_draw_xbm(&s.gfx, 0, 0, 2, 1, bits);
        EXPECT_EQ(s.at(0, 0), c.set_bit_result);
        EXPECT_EQ(s.at(1, 0), c.clear_bit_result);
    }
}

TEST(GfxSetup, WrongBufferSizeIsRefused) {
    GfxDisplayInfo info = gfx_test::make_info(16, 8);
    // Set before gfx_display_setup, which asks the display callback for its description during the
    // call.
    gfx_test::next_info = &info;
    Gfx g{};
    gfx_display_setup(&g.display, Screen::describe, gfx_cad_001, gfx_msg_cb_none, gfx_msg_cb_none);
    // One byte less than the 16 * 8 * 8 = 1024 the display needs. After the refusal the buffer
    // stays null and its size reads 0, so drawing must do nothing.
    std::vector<uint8_t> buffer(1023);
    EXPECT_FALSE(gfx_setup_buffer(&g, buffer.data(), buffer.size(), &gfx_r0));
    EXPECT_EQ(gfx_get_buffer(&g), nullptr);
    gfx_draw_box(&g, 0, 0, 128, 64);  // harmless without a buffer
    EXPECT_EQ(gfx_get_buffer_size(&g), 0U);
}

} // namespace
