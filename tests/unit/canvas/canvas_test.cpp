/*
 * Checks canvas drawing down to single pixels of the 1-bit frame buffer, along with what a commit
 * sends to the display and how icon frames are decompressed. The test bodies run inside
 * run_runtime(), and its result is then judged either as a clean run or as an expected crash with
 * a given message. The commit test installs a recording display driver, while the other canvas
 * tests draw on the null display and read the buffer back. Expected pictures come from a second
 * source: fixed coordinates, a reference canvas, or a bitmap decoded here without the canvas.
 */
#include "canvas_test_support.h"

#include <cmath>

#include "assets_icons.h"
#include "lzss/lzss.h"

using namespace canvas_test;
using test::run_runtime;

namespace {

// A display that keeps what it was sent: one picture in page layout, and the messages.
uint8_t mirror[8][128];
// Log of the driver calls in the order they came. Nothing here clears it, so it holds everything
// since the first message.
std::vector<std::string> messages;

// The values are matched to the fields by position, so their order must follow the struct. The
// last two are the 128 by 64 pixels that `mirror` holds as 8 pages of 128 bytes.
const GfxDisplayInfo recording_info = {0, 1, 150, 50, 1, 1, 50, 120, 4000000, 0, 4, 40, 80, 16, 8, 0, 4, 128, 64};

// Stands in for a display driver: it answers four messages with 1 and anything else with 0. The
// memory setup is not logged, so the log begins with "init".
uint8_t recording_display(GfxDisplay* display, uint8_t msg, uint8_t arg_int, void* arg_ptr) {
    switch(msg) {
    case GfxMsgDisplaySetupMemory: gfx_display_helper_setup_memory(display, &recording_info); return 1;
    case GfxMsgDisplayInit: messages.push_back("init"); return 1;
    case GfxMsgDisplaySetPowerSave: messages.push_back("power " + std::to_string(arg_int)); return 1;
    case GfxMsgDisplayDrawTile: {
        const GfxTile* tile = static_cast<const GfxTile*>(arg_ptr);
        messages.push_back("page " + std::to_string(tile->y_pos));
        // Positions count tiles of 8 by 8 pixels, 8 bytes each: a tile at x_pos 2, y_pos 3 goes to
        // mirror[3][16]. The copy has no bounds check and relies on the sender staying within 16
        // tiles a row and 8 rows.
        memcpy(&mirror[tile->y_pos][tile->x_pos * 8], tile->tile_ptr, tile->cnt * 8u);
        return 1;
    }
    default: return 0;
    }
}

// recording_display() handles the messages itself and passes nothing on, so the two low-level
// callbacks can be the empty ones.
void recording_setup(GfxDisplay* display) {
    gfx_display_setup(display, recording_display, gfx_cad_001, gfx_msg_cb_none, gfx_msg_cb_none);
}

} // namespace

TEST(Canvas, CommitSendsTheWholeBufferOnePagePerTransfer) {
    auto run = run_runtime([] {
        // Has to come before canvas_init(), which already talks to the display: the log checked
        // below is complete before anything is drawn.
        canvas_set_display_setup(recording_setup);
        // Static memory starts as zeros, so without this fill the blank-screen check below would
        // pass even if nothing had been sent.
        memset(mirror, 0xFF, sizeof(mirror));
        Canvas* canvas = canvas_init();
        // The exact log of canvas_init(): start, power save off, then one transfer for each of the
        // 8 pages from top to bottom.
        std::vector<std::string> expected = {"init", "power 0"};
        for(int p = 0; p < 8; p++) expected.push_back("page " + std::to_string(p));
        EXPECT_EQ(messages, expected);
        for(int p = 0; p < 8; p++) {
            for(int x = 0; x < 128; x++) ASSERT_EQ(mirror[p][x], 0) << "blank screen at start";
        }

        // Static so that the callback can count without a capture; a lambda that captures could
        // not be passed as a plain function pointer. The canvas reaches it through the context
        // argument instead.
        static int observed;
        canvas_add_framebuffer_callback(
            canvas,
            [](uint8_t* data, size_t size, CanvasOrientation, void* context) {
                EXPECT_EQ(data, canvas_get_buffer((Canvas*)context));
                // 128 * 64 pixels at 8 to a byte.
                EXPECT_EQ(size, 1024u);
                observed++;
            },
            canvas);
        canvas_frame_set(canvas, 0, 0, 128, 64);
        canvas_draw_box(canvas, 3, 5, 40, 30);
        canvas_draw_line(canvas, 0, 63, 127, 0);
        canvas_commit(canvas);
        // The callback was added after canvas_init(), so only the commit above may have reached
        // it.
        EXPECT_EQ(observed, 1);
        // Both sides use the same layout, 128 bytes a page with the pages one after another, so
        // they can be compared as plain memory.
        EXPECT_EQ(memcmp(mirror, canvas_get_buffer(canvas), 1024), 0);
        EXPECT_EQ(canvas_get_buffer_size(canvas), 1024u);
        canvas_set_display_setup(nullptr);
        canvas_free(canvas);
    });
    EXPECT_RUN_OK(run);
}

TEST(Canvas, FramesMoveTheOriginButClipNothing) {
    auto run = run_runtime([] {
        Canvas* canvas = make_canvas();
        canvas_frame_set(canvas, 10, 20, 8, 8);
        // The canvas reports the size of the frame, not that of the display.
        EXPECT_EQ(canvas_width(canvas), 8u);
        EXPECT_EQ(canvas_height(canvas), 8u);
        canvas_draw_box(canvas, 20, 30, 2, 2); // far outside the 8x8 frame
        EXPECT_EQ(count(canvas), 4u);
        // The frame's origin is added to the coordinates: (20, 30) in a frame at (10, 20) is
        // display pixel (30, 50).
        EXPECT_TRUE(pixel(canvas, 30, 50));
        EXPECT_TRUE(pixel(canvas, 31, 51));
        // Left of and above the frame, half past the display's corner: clipped to the display only.
        canvas_draw_box(canvas, -11, -21, 2, 2);
        // -11 + 10 and -21 + 20 both give -1, so the box spans -1 to 0 on both axes and only its
        // last pixel is on the display. That makes 4 + 1 = 5 pixels in the count below.
        EXPECT_TRUE(pixel(canvas, 0, 0));
        EXPECT_EQ(count(canvas), 5u);
    });
    EXPECT_RUN_OK(run);
}

TEST(Canvas, OrientationSwapsTheFrameBetweenPairs) {
    auto run = run_runtime([] {
        Canvas* canvas = make_canvas();
        // Each step starts from the orientation the step before left. Width and height swap only
        // on a change between the horizontal and the vertical pair; a flip within a pair, or
        // setting the same orientation again, must leave them alone.
        const struct {
            CanvasOrientation to;
            size_t width, height;
        } steps[] = {
            {CanvasOrientationHorizontalFlip, 128, 64}, {CanvasOrientationVertical, 64, 128},
            {CanvasOrientationVerticalFlip, 64, 128},   {CanvasOrientationHorizontal, 128, 64},
            {CanvasOrientationHorizontal, 128, 64},
        };
        for(const auto& s : steps) {
            canvas_set_orientation(canvas, s.to);
            EXPECT_EQ(canvas_width(canvas), s.width) << s.to;
            EXPECT_EQ(canvas_height(canvas), s.height) << s.to;
        }
        // Vertical: logical (0, 0) at the physical bottom left.
        canvas_set_orientation(canvas, CanvasOrientationVertical);
        canvas_draw_box(canvas, 0, 0, 1, 1);
        // pixel() reads the buffer directly and knows nothing of the orientation, so this is a
        // physical position.
        EXPECT_TRUE(pixel(canvas, 0, 63));
    });
    EXPECT_RUN_OK(run);
    expect_crash(run_runtime([] { canvas_set_orientation(make_canvas(), (CanvasOrientation)4); }), "Fatal Error");
}

TEST(Canvas, FontHeightsAndTheFontTable) {
    auto run = run_runtime([] {
        Canvas* canvas = make_canvas();
        // No font has been chosen yet, so this also shows that a reset canvas uses the secondary
        // font. That font's line height has one pixel added; the three below use their plain
        // character height.
        EXPECT_EQ(canvas_current_font_height(canvas), gfx_font_secondary.max_char_height + 1u);
        canvas_set_font(canvas, FontPrimary);
        EXPECT_EQ(canvas_current_font_height(canvas), gfx_font_primary.max_char_height);
        canvas_set_font(canvas, FontKeyboard);
        EXPECT_EQ(canvas_current_font_height(canvas), gfx_font_keyboard.max_char_height);
        canvas_set_font(canvas, FontBigNumbers);
        EXPECT_EQ(canvas_current_font_height(canvas), gfx_font_big_numbers.max_char_height);
        // A null text is allowed: it has no width and draws nothing.
        EXPECT_EQ(canvas_string_width(canvas, nullptr), 0);
        canvas_draw_str_aligned(canvas, 0, 0, AlignLeft, AlignTop, nullptr);
        EXPECT_EQ(count(canvas), 0u);
    });
    EXPECT_RUN_OK(run);
    // The enum's end marker is not a font and must stop the program, as must alignments given for
    // the wrong axis below.
    expect_crash(run_runtime([] { canvas_set_font(make_canvas(), FontTotalNumber); }), "Fatal Error");
    expect_crash(run_runtime([] { canvas_draw_str_aligned(make_canvas(), 0, 0, AlignTop, AlignTop, "x"); }),
                 "Fatal Error");
    expect_crash(run_runtime([] { canvas_draw_str_aligned(make_canvas(), 0, 0, AlignLeft, AlignLeft, "x"); }),
                 "Fatal Error");
}

TEST(Canvas, AlignedTextIsPlacedFromItsWidthAndAscent) {
    auto run = run_runtime([] {
        Canvas* canvas = make_canvas();
        Canvas* reference = make_canvas();
        // A text 7 pixels wide in the small font.
        std::string text;
        // Searches pairs of printable characters for the wanted width, so the test does not depend
        // on the shapes of particular letters. An odd width matters because it shows how centring
        // rounds.
        for(char a = '!'; a <= '~' && text.empty(); a++) {
            for(char b = '!'; b <= '~'; b++) {
                std::string s{a, b};
                if(canvas_string_width(canvas, s.c_str()) == 7) {
                    text = s;
                    break;
                }
            }
        }
        ASSERT_FALSE(text.empty());
        const int ascent = gfx_font_secondary.ascent;
        const struct {
            Align h, v;
            // Display coordinates. The text is drawn at (35, 24) in a frame at (5, 6), so its
            // anchor is (40, 30): right alignment starts 7 to the left, at 33, and top alignment
            // puts the baseline one ascent lower.
            int x, y; // where the same text lands left/bottom-aligned
        } cases[] = {
            {AlignLeft, AlignBottom, 40, 30},
            {AlignCenter, AlignBottom, 37, 30}, // 7 / 2 = 3 to the left
            {AlignRight, AlignBottom, 33, 30},
            {AlignLeft, AlignTop, 40, 30 + ascent},
            {AlignCenter, AlignCenter, 37, 30 + ascent / 2},
        };
        for(const auto& c : cases) {
            canvas_reset(canvas);
            canvas_reset(reference);
            canvas_frame_set(canvas, 5, 6, 100, 40);
            canvas_draw_str_aligned(canvas, 35, 24, c.h, c.v, text.c_str());
            canvas_draw_str_aligned(reference, c.x, c.y, AlignLeft, AlignBottom, text.c_str());
            // Two blank pictures would also be equal, so the text must have left some pixels.
            EXPECT_GT(count(canvas), 0u);
            EXPECT_EQ(diff(canvas, reference), "") << c.h << "/" << c.v;
        }
    });
    EXPECT_RUN_OK(run);
}

namespace {

// The icon's bitmap decoded independently of the canvas.
std::vector<uint8_t> reference_bitmap(const Icon* icon) {
    const uint8_t* frame = icon->frames[0];
    // Rows are padded to whole bytes: an icon of 11x8 takes 2 bytes a row and 16 in total.
    const size_t size = (icon->width + 7u) / 8u * icon->height;
    // A first byte of 0 marks an uncompressed frame, whose bitmap follows directly.
    if(frame[0] == 0) return std::vector<uint8_t>(frame + 1, frame + 1 + size);
    std::vector<uint8_t> out(2048);
    size_t length = 0;
    LzssDecoder decoder;
    // In a compressed frame bytes 2 and 3 hold the length of the packed data, low byte first, and
    // the data begins at byte 4.
    EXPECT_EQ(lzss_decode(&decoder, frame + 4, frame[2] | (frame[3] << 8), out.data(), out.size(), &length),
              LzssResultOk);
    out.resize(size);
    return out;
}

// Covers widths that fill their last byte, such as 128 and 32, and widths that do not, such as 9,
// 11 and 30. At least one icon must be compressed, which the decoder test asserts.
const Icon* const all_icons[] = {&I_Background_128x11, &I_SDcardMounted_11x8, &I_SDcardFail_11x8,
                                 &I_Updating_32x40,    &I_Warning_30x23,      &I_Ok_btn_9x9,
                                 &I_Pin_back_arrow_10x8, &I_Hidden_window_9x8};

} // namespace

TEST(Canvas, IconsInNormalAndTransparentMode) {
    auto run = run_runtime([] {
        Canvas* canvas = make_canvas();
        // (colour, transparent) -> the pixel for a set or clear bit over a given background.
        const struct {
            Color color;
            bool transparent;
        } modes[] = {{ColorBlack, false}, {ColorBlack, true}, {ColorWhite, false}, {ColorWhite, true},
                     {ColorXOR, false},   {ColorXOR, true}};
        for(const Icon* icon : all_icons) {
            const auto bits = reference_bitmap(icon);
            const size_t stride = (icon->width + 7u) / 8u;
            for(const auto& m : modes) {
                SCOPED_TRACE(testing::Message() << icon->width << "x" << icon->height << " colour " << m.color
                                                << " transparent " << m.transparent);
                canvas_reset(canvas);
                canvas_frame_set(canvas, 0, 0, 128, 64);
                // A checkered background under the icon.
                for(int y = 0; y < 64; y++) {
                    // Sets the pixels where x + y is even, so that set and clear icon bits both
                    // meet dark and light background.
                    for(int x = (y & 1); x < 128; x += 2) canvas_draw_box(canvas, x, y, 1, 1);
                }
                // Frame offset 3 plus icon offset 4 gives row 7, so the icon's rows do not line up
                // with the 8-row pages of the buffer.
                canvas_frame_set(canvas, 0, 3, 128, 61);
                canvas_set_color(canvas, m.color);
                canvas_set_bitmap_mode(canvas, m.transparent);
                canvas_draw_icon(canvas, 0, 4, icon); // at display row 7
                canvas_set_bitmap_mode(canvas, false);
                for(int y = 0; y < 64; y++) {
                    for(int x = 0; x < 128; x++) {
                        const bool background = ((x + y) & 1) == 0;
                        bool expected = background;
                        const int iy = y - 7;
                        if(x < icon->width && iy >= 0 && iy < icon->height) {
                            // The lowest bit is the leftmost pixel: column 10 is bit 2 of the
                            // row's byte 1.
                            const bool bit = (bits[iy * stride + x / 8] >> (x % 8)) & 1;
                            if(bit) {
                                // A set bit turns the pixel on in black, off in white, and inverts
                                // it in XOR, whether or not the mode is transparent.
                                expected = m.color == ColorBlack ? true : m.color == ColorWhite ? false : !background;
                            } else if(!m.transparent) {
                                // Clear bits are painted only in normal mode: on for white, off
                                // for black and for XOR. In transparent mode the checkered
                                // background has to show through.
                                expected = m.color == ColorWhite; // the opposite colour; black for white
                            }
                        }
                        ASSERT_EQ(pixel(canvas, x, y), expected) << x << "," << y;
                    }
                }
            }
        }
        // Wholly off-screen: nothing happens.
        canvas_reset(canvas);
        canvas_frame_set(canvas, 0, 0, 128, 64);
        // Column 128 is the first one past the right edge, and a 9x9 icon at (-9, -9) ends at -1,
        // so both miss the display by a single pixel.
        canvas_draw_icon(canvas, 128, 0, &I_Ok_btn_9x9);
        canvas_draw_icon(canvas, -9, -9, &I_Ok_btn_9x9);
        EXPECT_EQ(count(canvas), 0u);
    });
    EXPECT_RUN_OK(run);
    expect_crash(run_runtime([] { canvas_draw_icon(make_canvas(), 0, 0, nullptr); }), "tovi_check failed");
}

TEST(CompressIcon, RawFramesInPlaceCompressedIntoTheBuffer) {
    auto run = run_runtime([] {
        // One decoder serves the whole loop, and each result is compared before the next decode.
        CompressIcon* decoder = compress_icon_alloc(1024);
        int compressed = 0;
        for(const Icon* icon : all_icons) {
            const uint8_t* frame = icon->frames[0];
            uint8_t* out = nullptr;
            compress_icon_decode(decoder, frame, &out);
            const auto expected = reference_bitmap(icon);
            if(frame[0] == 0) {
                // A raw frame is not copied: the result points into the icon's own data, just
                // behind the marker byte.
                EXPECT_EQ(out, frame + 1);
            } else {
                compressed++;
                EXPECT_NE(out, frame + 1);
            }
            EXPECT_EQ(std::vector<uint8_t>(out, out + expected.size()), expected);
        }
        // Makes sure that the compressed branch was taken at least once.
        EXPECT_GT(compressed, 0);
        compress_icon_free(decoder);
    });
    EXPECT_RUN_OK(run);
}

TEST(CompressIcon, FrameLargerThanTheBufferIsACheckFailure) {
    auto run = run_runtime([] {
        // The background decodes to 176 bytes; a decoder for 16 (+4) cannot hold it.
        ASSERT_NE(I_Background_128x11.frames[0][0], 0) << "needs a compressed frame";
        CompressIcon* decoder = compress_icon_alloc(16);
        uint8_t* out = nullptr;
        // Expected to end the run, which is why no free follows.
        compress_icon_decode(decoder, I_Background_128x11.frames[0], &out);
    });
    expect_crash(run, "tovi_check failed");
}
