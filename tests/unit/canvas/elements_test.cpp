/*
 * Checks the progress bar, the count of characters that fit a line and the multi-line text drawing
 * by looking at the pixels or values they produce. Each test draws inside run_runtime on canvases
 * from make_canvas, and inputs that must stop the program get a run of their own. The text tests
 * build on each other: the fit cases fix how many bytes a line holds, and the break cases use
 * those counts to say where lines end. Expected text pictures are not stored but drawn on a second
 * canvas, one line at a time, and compared pixel by pixel.
 */
#include "canvas_test_support.h"

#include <cmath>

#include "gui/elements.h"

using namespace canvas_test;
using test::run_runtime;

TEST(Elements, ProgressBarGeometry) {
    auto run = run_runtime([] {
        Canvas* canvas = make_canvas();
        const struct {
            float progress;
            size_t width;
            // Dark columns counted from the left edge of the inside, which is width - 2 wide. For
            // 0.61 of 80 that is 0.61 * 78 = 47.58, so 48; for 0.3125 of 10 it is exactly 2.5, so
            // 3.
            int filled;
        } cases[] = {{0.5f, 100, 49}, {1.0f, 100, 98}, {0.0f, 80, 0}, {0.61f, 80, 48}, {0.005f, 80, 0},
                     // Halves round up; the float just below a half (0.49999997 pixels) does not.
                     {0.3125f, 10, 3}, {0.0625f, 10, 1}, {std::nextafter(0.0625f, 0.0f), 10, 0}};
        for(const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.progress << " of " << c.width);
            canvas_reset(canvas);
            canvas_frame_set(canvas, 0, 0, 128, 64);
            canvas_draw_box(canvas, 0, 0, 128, 64); // the bar clears its own inside
            // The frame moves the origin, so the bar's corner (10, 20) lands on the screen at (12,
            // 23), the x0 and y0 below.
            canvas_frame_set(canvas, 2, 3, 120, 20);
            elements_progress_bar(canvas, 10, 20, c.width, c.progress);
            const int x0 = 12, y0 = 23, w = (int)c.width;
            for(int y = y0 + 1; y <= y0 + 7; y++) {
                // The rounded corners reach into the inside near the ends; the middle row is clear of them.
                const int margin = y == y0 + 4 ? 1 : 4;
                // With width 10 the outer rows check just x = 16 and 17, so for such narrow bars
                // it is the middle row that proves the fill.
                for(int x = x0 + margin; x <= x0 + w - 1 - margin; x++) {
                    ASSERT_EQ(pixel(canvas, x, y), x <= x0 + c.filled) << x << "," << y;
                }
                EXPECT_TRUE(pixel(canvas, x0, y));
                EXPECT_TRUE(pixel(canvas, x0 + w - 1, y));
            }
            // Nine rows high: the frame's top and bottom edges, rounded at the corners.
            EXPECT_TRUE(pixel(canvas, x0 + 5, y0));
            EXPECT_TRUE(pixel(canvas, x0 + 5, y0 + 8));
            EXPECT_TRUE(pixel(canvas, x0 + 5, y0 + 9)); // the background below stays
        }
    });
    EXPECT_RUN_OK(run);
    // Values above 1, below 0 and NaN must all stop the program. NaN needs its own case because
    // every ordered comparison with it is false, so a test for "too small or too large" would let
    // it through.
    expect_crash(run_runtime([] { elements_progress_bar(make_canvas(), 0, 0, 50, 1.5f); }), "tovi_check failed");
    expect_crash(run_runtime([] { elements_progress_bar(make_canvas(), 0, 0, 50, -0.1f); }), "tovi_check failed");
    expect_crash(run_runtime([] { elements_progress_bar(make_canvas(), 0, 0, 50, NAN); }), "tovi_check failed");
}

namespace {

// In the monospaced font every capital but I is 5 pixels of a 6-pixel advance: n letters
// are 6n - 1 wide.
const char* const letters = "ABCDEFGHJKLMNOPQRSTUVWXYZABCDEFGHJKLMNOPQRSTUVWXYZABCDEFGHJKLMNOPQRSTUVWXYZABCDE";

// A text with its anchor x, and the number of bytes, not pixels, that should go on the first line.
struct FitCase {
    const char* text;
    Align align;
    int x;
    size_t expected;
};

// The room depends on the alignment: 128 - x for left, x for right, and twice the distance to the
// nearer edge for centre, so x = 100 gives 2 * 28 = 56. A line break ends the count before the
// width matters.
const FitCase fit_cases[] = {
    {"ABCDEFGHJKLMNOPQRSTUVWXYZABCDE", AlignLeft, 0, 20}, // 179 wide in 128: 9 over, cut by 10
    {"ABCDEFGHJKLMNOPQRSTUVWXYZABCDE", AlignCenter, 64, 20},
    {"ABCDEFGHJK", AlignCenter, 100, 4},  // room 56 for 59: one over, but at least 5 + 1 cut
    {"ABCDEFGHJK", AlignRight, 59, 10},   // exactly fits
    {"ABCDEFGHJK", AlignRight, 58, 4},
    {"AB\nCDEFGHJKLMNOPQRSTUVWXYZABCDE", AlignLeft, 0, 2},
    {"", AlignLeft, 0, 0},
    {"\nABC", AlignLeft, 0, 0},
    // Too short to cut: one byte, so that the text always moves on.
    {"ABC", AlignLeft, 126, 1},
    {"ABCDEF", AlignLeft, 120, 1},
    {"A", AlignLeft, 130, 1},
};

// Draws `lines` (text, x, y) the plain way.
struct Line {
    // Only the pointer is kept, so the string behind it must outlive the case table.
    const char* text;
    int x, y;
};

// The x, y, h and v go to the multi-line call as they are; the same h and v are used again for
// every expected line.
struct BreakCase {
    const char* name;
    const char* text;
    Font font;
    size_t frame_height;
    int x, y;
    Align h, v;
    std::vector<Line> lines; // y of each line as handed to the aligned drawing
};

// Distance from one line to the next in the secondary font, taken from the font's data so that the
// expected y follows it. The cases in the keyboard font write their distance of 10 out.
int h_secondary() { return gfx_font_secondary.max_char_height + 1; }

} // namespace

TEST(Elements, CharactersThatFit) {
    auto run = run_runtime([] {
        Canvas* canvas = make_canvas();
        canvas_set_font(canvas, FontKeyboard);
        for(const auto& c : fit_cases) {
            EXPECT_EQ(elements_get_max_chars_to_fit(canvas, c.align, c.text, c.x), c.expected)
                << "\"" << c.text << "\" align " << c.align << " at " << c.x;
        }
    });
    EXPECT_RUN_OK(run);
    // AlignTop is no horizontal alignment, so there is no room to work out and the call must stop
    // the program.
    expect_crash(run_runtime([] { elements_get_max_chars_to_fit(make_canvas(), AlignTop, "A", 0); }),
                 "Fatal Error");
}

TEST(Elements, MultilineTextBreaksHyphenatesAndTruncates) {
    static const std::string t(letters);
    // Twenty letters fit, but a hyphen takes the place of the last, so the first two lines hold 19
    // letters each and the third starts at 38. The last line keeps all 20 and gets the dots added.
    static const std::string l1 = t.substr(0, 19) + "-", l2 = t.substr(19, 19) + "-", l3 = t.substr(38, 20) + "...";
    // Static, like the strings above, because the lambda captures nothing and the table holds
    // pointers into l1, l2 and l3. In the truncation case the frame is 25 high: the line at 20 is
    // the last, since the next would start at 30.
    static const BreakCase cases[] = {
        {"line breaks of the text are kept",
         "Manifest load error\n#[1-30]",
         FontSecondary,
         64,
         75,
         26,
         AlignCenter,
         AlignTop,
         {{"Manifest load error", 75, 26}, {"#[1-30]", 75, 26 + h_secondary()}}},
        {"a word too long for a line goes on after a hyphen",
         "ABCDEFGHJKLMNOPQRSTUVWXYZABCDE",
         FontKeyboard,
         64,
         0,
         0,
         AlignLeft,
         AlignTop,
         {{"ABCDEFGHJKLMNOPQRST-", 0, 0}, {"UVWXYZABCDE", 0, 10}}},
        {"the last line that fits ends in dots and drawing stops",
         letters,
         FontKeyboard,
         25,
         0,
         0,
         AlignLeft,
         AlignTop,
         {{l1.c_str(), 0, 0}, {l2.c_str(), 0, 10}, {l3.c_str(), 0, 20}}},
        {"bottom alignment lifts the first lines",
         "AB\nCD",
         FontKeyboard,
         64,
         0,
         30,
         AlignLeft,
         AlignBottom,
         {{"AB", 0, 20}, {"CD", 0, 30}}},
        {"centred vertically by half the extra lines",
         "AB\nCD\nEF",
         FontKeyboard,
         64,
         10,
         30,
         AlignLeft,
         AlignCenter,
         {{"AB", 10, 20}, {"CD", 10, 30}, {"EF", 10, 40}}},
        {"a short word at the edge goes a byte per line, without hyphens",
         "ABC",
         FontKeyboard,
         64,
         126,
         0,
         AlignLeft,
         AlignTop,
         {{"A", 126, 0}, {"B", 126, 10}, {"C", 126, 20}}},
        {"empty lines take their place", "A\n\nB", FontKeyboard, 64, 0, 0, AlignLeft, AlignTop,
         {{"A", 0, 0}, {"", 0, 10}, {"B", 0, 20}}},
    };
    auto run = run_runtime([] {
        Canvas* canvas = make_canvas();
        Canvas* reference = make_canvas();
        for(const auto& c : cases) {
            SCOPED_TRACE(c.name);
            for(Canvas* each : {canvas, reference}) {
                canvas_reset(each);
                canvas_set_font(each, c.font);
                canvas_frame_set(each, 0, 0, 128, c.frame_height);
            }
            elements_multiline_text_aligned(canvas, c.x, c.y, c.h, c.v, c.text);
            for(const auto& line : c.lines) canvas_draw_str_aligned(reference, line.x, line.y, c.h, c.v, line.text);
            // Without this, two blank canvases would count as a match.
            EXPECT_GT(count(canvas), 0u);
            EXPECT_EQ(diff(canvas, reference), "");
        }
    });
    EXPECT_RUN_OK(run);
}

TEST(Elements, LongTextNeverLeavesTheBuffer) {
    auto run = run_runtime([] {
        Canvas* canvas = make_canvas();
        // Everything of the canvas record but the frame buffer, which lies at its end.
        const size_t state = offsetof(Canvas, buffer);
        // Copied after the set-up, so the comparison at the end covers the settings as well as
        // stray writes in front of the pixels: drawing text must leave both as they were.
        std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(canvas), reinterpret_cast<uint8_t*>(canvas) + state);
        std::string text;
        for(int i = 0; i < 40; i++) text += "Status text with many words and no end " + std::to_string(i) + "\n";
        for(Align h : {AlignLeft, AlignCenter, AlignRight}) {
            // The values -20 and 200 put the anchor off the screen on either side, where little or
            // no room is left and lines shrink towards one byte.
            for(int x : {-20, 0, 64, 127, 200}) {
                elements_multiline_text_aligned(canvas, x, 40, h, AlignTop, text.c_str());
                elements_multiline_text_aligned(canvas, x, 40, h, AlignBottom, letters);
            }
        }
        EXPECT_EQ(memcmp(before.data(), canvas, state), 0);
        EXPECT_GT(count(canvas), 0u);
    });
    EXPECT_RUN_OK(run);
}
