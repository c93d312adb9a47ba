/*
 * Checks the icon records against text drawings of the same pictures: their sizes, their decoded
 * pixels, the choice between raw and compressed storage, and how they look once drawn. Every test
 * walks the same table of icons. decode_frame turns a stored frame into a bitmap with byte-aligned
 * rows, source_art loads the expected rows of '#', and the tests compare the two directly or
 * through a Screen.
 */
#include "gfx_test_support.h"

#include "assets_icons.h"
#include "lzss/lzss.h"

#include <fstream>

using gfx_test::Screen;

namespace {

struct IconCase {
    const char* name;
    const Icon* icon;
    uint16_t width, height;
};

const IconCase icons[] = {
    {"Background_128x11", &I_Background_128x11, 128, 11},
    {"SDcardMounted_11x8", &I_SDcardMounted_11x8, 11, 8},
    {"SDcardFail_11x8", &I_SDcardFail_11x8, 11, 8},
    {"Updating_32x40", &I_Updating_32x40, 32, 40},
    {"Warning_30x23", &I_Warning_30x23, 30, 23},
    {"Ok_btn_9x9", &I_Ok_btn_9x9, 9, 9},
    {"Pin_back_arrow_10x8", &I_Pin_back_arrow_10x8, 10, 8},
    {"Hidden_window_9x8", &I_Hidden_window_9x8, 9, 8},
};

// A file that cannot be opened yields no rows, which the height check in
// DecodedFramesEqualTheArtwork then reports.
std::vector<std::string> source_art(const char* name) {
    std::ifstream in(std::string(VANTREL_ICON_SOURCES) + "/" + name + ".txt");
    std::vector<std::string> rows;
    for(std::string line; std::getline(in, line);) rows.push_back(line);
    return rows;
}

// Decodes a frame the way the icon decoder of the image does.
std::vector<uint8_t> decode_frame(const uint8_t* frame, size_t bitmap_size) {
    // A zero first byte marks a raw frame. Its length is not stored, so the caller has to supply
    // the bitmap size.
    if(frame[0] == 0) return std::vector<uint8_t>(frame + 1, frame + 1 + bitmap_size);
    EXPECT_EQ(frame[0], 1);
    // The packed length is little-endian: bytes 0x2C, 0x01 give 44 + 256 = 300. The packed data
    // starts at byte 4.
    const size_t packed = frame[2] | (frame[3] << 8);
    std::vector<uint8_t> out(1024 + 4);
    size_t length = 0;
    LzssDecoder decoder;
    EXPECT_EQ(lzss_decode(&decoder, frame + 4, packed, out.data(), out.size(), &length), LzssResultOk);
    // Cutting the buffer to the decoded length lets the caller's size check see what the decoder
    // really produced.
    out.resize(length);
    return out;
}

TEST(GfxIcons, RecordsHaveTheirExactSizes) {
    for(const auto& c : icons) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.icon->width, c.width);
        EXPECT_EQ(c.icon->height, c.height);
        EXPECT_EQ(c.icon->frame_count, 1);
        EXPECT_EQ(c.icon->frame_rate, 0);
        ASSERT_NE(c.icon->frames, nullptr);
        ASSERT_NE(c.icon->frames[0], nullptr);
    }
}

TEST(GfxIcons, DecodedFramesEqualTheArtwork) {
    for(const auto& c : icons) {
        SCOPED_TRACE(c.name);
        const auto art = source_art(c.name);
        ASSERT_EQ(art.size(), c.height);
        // Rows are padded to whole bytes: 11 pixels take (11 + 7) / 8 = 2 bytes.
        const size_t stride = (c.width + 7U) / 8U;
        const auto bitmap = decode_frame(c.icon->frames[0], stride * c.height);
        ASSERT_EQ(bitmap.size(), stride * c.height);
        for(size_t y = 0; y < c.height; y++) {
            // A short row has to stop the test here, before art[y][x] reads past its end.
            ASSERT_EQ(art[y].size(), c.width);
            for(size_t x = 0; x < c.width; x++) {
                // The lowest bit is the leftmost pixel, so x = 10 is bit 2 of the row's second
                // byte.
                const bool bit = (bitmap[y * stride + x / 8] >> (x % 8)) & 1;
                EXPECT_EQ(bit, art[y][x] == '#') << x << "," << y;
            }
            // Padding bits past the width stay clear.
            for(size_t x = c.width; x < stride * 8; x++) EXPECT_FALSE((bitmap[y * stride + x / 8] >> (x % 8)) & 1);
        }
    }
}

TEST(GfxIcons, CompressedOnlyWhenSmaller) {
    for(const auto& c : icons) {
        SCOPED_TRACE(c.name);
        const uint8_t* frame = c.icon->frames[0];
        // One marker byte plus the bitmap: 1 + 16 * 11 = 177 for the 128x11 icon. A compressed
        // frame, with its four header bytes, has to stay below that.
        const size_t raw = 1 + (c.width + 7U) / 8U * c.height;
        if(frame[0] == 1) {
            EXPECT_LT(4U + (frame[2] | (frame[3] << 8)), raw);
        }
    }
    // The mostly blank status-bar background must compress well.
    EXPECT_EQ(I_Background_128x11.frames[0][0], 1);
}

TEST(GfxIcons, TransparentDrawingKeepsTheBackground) {
    for(const auto& c : icons) {
        SCOPED_TRACE(c.name);
        const auto art = source_art(c.name);
        const auto bitmap = decode_frame(c.icon->frames[0], (c.width + 7U) / 8U * c.height);
        for(bool transparent : {false, true}) {
            Screen s;
            gfx_draw_box(&s.gfx, 0, 0, 128, 64);  // dark background
            gfx_set_bitmap_mode(&s.gfx, transparent);
            gfx_set_draw_color(&s.gfx, GfxColorXor);
            // The last column and row touch the screen border, so drawing the padding bits or an
            // extra row could spill into the guard bytes checked below.
            const int x0 = 128 - c.width, y0 = 64 - c.height;  // bottom-right corner
            gfx_draw_xbm(&s.gfx, x0, y0, c.width, c.height, bitmap.data());
            for(int y = 0; y < c.height; y++) {
                for(int x = 0; x < c.width; x++) {
                    const bool ink = art[static_cast<size_t>(y)][static_cast<size_t>(x)] == '#';
                    // XOR inverts the ink; clear bits are white (solid) or untouched.
                    const bool expected = ink ? false : transparent;
                    ASSERT_EQ(s.at(x0 + x, y0 + y), expected) << transparent << " " << x << "," << y;
                }
            }
            EXPECT_TRUE(s.guards_intact());
        }
    }
}

} // namespace
