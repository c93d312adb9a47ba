// The progress view: both screens by their pixels, the redraw rule, and which keys become
// which custom events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets_icons.h"
#include "core/message_queue.h"
#include "gui/elements.h"
#include "gui/view_dispatcher_i.h"
#include "runtime_harness.h"
#include "screen_support.h"
#include "test_util.h"

using namespace updater_test;
using test::run_runtime;

namespace {

struct IconPlace {
    const Icon* icon;
    int x, y, w, h;
};

// Every icon sits at its place: the screen inside the icon's box is the icon alone, and the
// icon has the size its name gives.
void expect_icons(Canvas* screen, Canvas* scratch, std::initializer_list<IconPlace> places) {
    // Compares a box one pixel larger on each side, so ink touching the icon fails too. Places
    // must leave that margin inside the screen, because pixel() does not check bounds: the 9x9
    // icon at (7, 54) is compared over rows 53 to 63, which just fits. `scratch` is overwritten
    // for each icon.
    for(const IconPlace& p : places) {
        EXPECT_EQ(icon_get_width(p.icon), p.w);
        EXPECT_EQ(icon_get_height(p.icon), p.h);
        draw_icon_alone(scratch, p.x, p.y, p.icon);
        // Guards the comparison below: a blank icon on a blank part of the screen would otherwise
        // match.
        EXPECT_FALSE(ink(scratch, p.x, p.y, p.w, p.h).empty());
        EXPECT_EQ(region_diff(screen, scratch, p.x - 1, p.y - 1, p.w + 2, p.h + 2), "")
            << "icon at " << p.x << "," << p.y;
    }
}

// The text drawn alone at its anchor: every pixel of it is on the screen, and with `exact`
// nothing else is inside its ink box.
void expect_text(Canvas* screen, Canvas* scratch, Font font, int x, int y, Align h, Align v, const char* str,
                 bool exact) {
    blank(scratch);
    // The font is set after blank(), which resets the canvas.
    canvas_set_font(scratch, font);
    canvas_draw_str_aligned(scratch, x, y, h, v, str);
    Box box = ink(scratch, 0, 0, 128, 64);
    // A fatal assertion in a helper leaves just this helper, and the calling test goes on. It also
    // keeps the loops away from the inverted bounds of an empty box.
    ASSERT_FALSE(box.empty()) << str;
    std::string missing;
    for(int j = box.y0; j <= box.y1; j++) {
        for(int i = box.x0; i <= box.x1; i++) {
            // Looks one way: ink of the text must be on the screen, while other ink inside the box
            // is allowed. This lets the same check serve text that shares its box with an icon.
            if(pixel(scratch, i, j) && !pixel(screen, i, j)) missing += std::to_string(i) + "," + std::to_string(j) + " ";
        }
    }
    EXPECT_EQ(missing, "") << "text \"" << str << "\" at " << x << "," << y;
    if(exact) {
        EXPECT_EQ(region_diff(screen, scratch, box.x0, box.y0, box.x1 - box.x0 + 1, box.y1 - box.y0 + 1), "")
            << "text \"" << str << "\"";
    }
}

TEST(UpdaterMainView, ProgressScreenPlacesTitleIconBarAndStatus) {
    auto run = run_runtime([] {
        Canvas* screen = make_canvas();
        Canvas* scratch = make_canvas();
        UpdaterMainView* view = updater_main_alloc();

        // Progress and the bar's filled inner columns (78 inside the 80-pixel frame).
        const struct {
            uint8_t progress;
            // The values follow 78 * progress / 100 rounded to the nearest column: 1 gives 0.78
            // and so 1, 63 gives 49.14 and so 49, 99 gives 77.22 and so 77.
            int filled;
        } kBars[] = {{0, 0}, {1, 1}, {50, 39}, {63, 49}, {99, 77}, {100, 78}};
        for(const auto& c : kBars) {
            updater_main_model_set_state(view, "Writing flash", c.progress, false);
            draw_view(view, screen);
            SCOPED_TRACE("progress " + std::to_string(c.progress));

            expect_icons(screen, scratch, {{&I_Updating_32x40, 4, 5, 32, 40}});

            // Rounded frame at (42, 29), 80 x 9: straight edges, corners left open.
            EXPECT_TRUE(pixel(screen, 82, 29) && pixel(screen, 82, 37));
            // The last column is 42 + 80 - 1 = 121 and the last row 29 + 9 - 1 = 37. The checks
            // after this one look one pixel outside each edge, so a larger or shifted frame fails.
            EXPECT_TRUE(pixel(screen, 42, 33) && pixel(screen, 121, 33));
            EXPECT_FALSE(pixel(screen, 42, 29) || pixel(screen, 121, 37));
            EXPECT_FALSE(pixel(screen, 41, 33) || pixel(screen, 122, 33) || pixel(screen, 82, 28) ||
                         pixel(screen, 82, 38));
            int filled = 0;
            for(int x = 43; x < 43 + 78; x++) {
                for(int y = 30; y <= 36; y++) {
                    // These four inner corner pixels belong to the rounding of the frame and are
                    // left out at every progress value, whether or not the fill reaches them.
                    const bool corner = (y == 30 || y == 36) && (x == 43 || x == 120); // the rounded frame's
                    // A pixel must be dark exactly when its column is within the fill. At progress
                    // 50 the columns 43 to 81 are dark and 82 to 120 are clear, over all seven
                    // inner rows.
                    if(!corner && pixel(screen, x, y) != (x < 43 + c.filled))
                        ADD_FAILURE() << "bar pixel " << x << "," << y;
                }
                // Row 33 is the middle row, clear of the rounded corners, so its dark pixels give
                // the full column count.
                filled += pixel(screen, x, 33);
            }
            EXPECT_EQ(filled, c.filled);

            expect_text(screen, scratch, FontPrimary, 55, 14, AlignLeft, AlignTop, "UPDATING", true);
            // Starts at column 40 to leave out the icon, which ends at column 35.
            Box title = ink(screen, 40, 0, 88, 29);
            EXPECT_EQ(title.x0, 55);
            EXPECT_LT(title.y1, 29) << "the title stays above the bar";

            expect_text(screen, scratch, FontSecondary, 64, 51, AlignCenter, AlignTop, "Writing flash", true);
            Box status = ink(screen, 0, 46, 128, 18);
            ASSERT_FALSE(status.empty());
            // The middle is taken from inclusive bounds, so text with an even width lands on a
            // half: ink from 40 to 87 gives 63.5. The tolerance of one pixel covers that.
            EXPECT_NEAR((status.x0 + status.x1) / 2.0, 64, 1.0);
            EXPECT_GT(status.y0, 38) << "one line, below the bar";
        }
        updater_main_free(view);
    });
    EXPECT_RUN_OK(run);
}

TEST(UpdaterMainView, FailureScreenShowsErrorOnTwoLinesAndTheHint) {
    auto run = run_runtime([] {
        Canvas* screen = make_canvas();
        Canvas* scratch = make_canvas();
        UpdaterMainView* view = updater_main_alloc();
        updater_main_model_set_state(view, "Manifest load error\n#[1-30]", 1, true);
        draw_view(view, screen);

        expect_icons(screen, scratch,
                     {{&I_Warning_30x23, 2, 22, 30, 23},
                      {&I_Ok_btn_9x9, 7, 54, 9, 9},
                      {&I_Pin_back_arrow_10x8, 75, 55, 10, 8}});

        // No progress bar and no updating icon on this screen.
        EXPECT_FALSE(pixel(screen, 82, 29) && pixel(screen, 82, 37) && pixel(screen, 42, 33));

        expect_text(screen, scratch, FontPrimary, 40, 9, AlignLeft, AlignTop, "Update Failed!", true);
        EXPECT_EQ(ink(screen, 34, 0, 94, 22).x0, 40);
        // Not exact, because the back arrow is drawn in the gap between "hold" and "to abort" and
        // so lies inside the ink box of this text.
        expect_text(screen, scratch, FontSecondary, 18, 55, AlignLeft, AlignTop, "to retry, hold       to abort",
                    false);

        // The error text: two bands of rows between y 26 and the hint, each centred on x 75.
        std::vector<std::pair<int, int>> bands;
        // Groups neighbouring inked rows. A new band starts when a row has ink and the row above
        // it had none; otherwise the current band grows. Ink on rows 26 to 33 and 37 to 44, for
        // instance, would give two bands. Columns start at 34 to leave out the warning icon.
        for(int y = 24; y < 54; y++) {
            bool row = !ink(screen, 34, y, 94, 1).empty();
            if(row && (bands.empty() || bands.back().second != y - 1)) bands.push_back({y, y});
            if(row) bands.back().second = y;
        }
        // Fatal, since the lines below index the first band.
        ASSERT_EQ(bands.size(), 2u);
        EXPECT_GE(bands[0].first, 24);
        EXPECT_LE(bands[0].first, 28);
        blank(scratch);
        canvas_set_font(scratch, FontSecondary);
        elements_multiline_text_aligned(scratch, 75, 26, AlignCenter, AlignTop, "Manifest load error\n#[1-30]");
        // The whole text area must match the library's multiline drawing, so ink outside the two
        // lines is caught as well.
        EXPECT_EQ(region_diff(screen, scratch, 34, 24, 94, 54 - 24), "");
        for(const auto& [y0, y1] : bands) {
            Box line = ink(screen, 34, y0, 94, y1 - y0 + 1);
            EXPECT_NEAR((line.x0 + line.x1) / 2.0, 75, 1.0) << "line at " << y0;
        }

        // The hint starts right of the OK icon and goes on right of the back arrow.
        EXPECT_FALSE(ink(screen, 17, 53, 75 - 17, 11).empty());
        // The back arrow covers columns 75 to 84, so ink from column 86 on belongs to the second
        // half of the hint.
        EXPECT_FALSE(ink(screen, 86, 53, 42, 11).empty());
        updater_main_free(view);
    });
    EXPECT_RUN_OK(run);
}

// Looks at no pixels; the run has to finish without a crash. One text is a single line of 300
// letters on the failure screen, the other has two such lines on the progress screen, so both
// drawing paths get text far wider than 128 pixels.
TEST(UpdaterMainView, LongStatusStaysInsideTheScreen) {
    auto run = run_runtime([] {
        Canvas* screen = make_canvas();
        UpdaterMainView* view = updater_main_alloc();
        const std::string long_text(300, 'W');
        updater_main_model_set_state(view, long_text.c_str(), 10, true);
        draw_view(view, screen);
        updater_main_model_set_state(view, (long_text + "\n" + long_text).c_str(), 10, false);
        draw_view(view, screen);
        updater_main_free(view);
    });
    EXPECT_RUN_OK(run);
}

// Redraw requests of a series of reports, starting from the "Waiting for SD card" model.
struct Report {
    const char* status;
    uint8_t progress;
    bool redraw;
};
struct RedrawCase {
    const char* name;
    std::vector<Report> reports;
};

// The cases pin one rule: a report asks for a redraw if its text is new, its progress is lower
// than the last drawn one, or it is at least 2 above it. The distance counts from the last redraw,
// not the last report: after a redraw at 20, two reports of 21 do nothing and 22 redraws. Counted
// from the previous report, steps of 1 would leave the bar standing still.
TEST(UpdaterMainView, RedrawOnlyWhenTheDrawingWouldChange) {
    static const RedrawCase kCases[] = {
        {"same status, 10 11 12: redraws at 10 and 12",
         {{"Writing flash", 10, true}, {"Writing flash", 11, false}, {"Writing flash", 12, true}}},
        {"a drop redraws at once", {{"Writing flash", 12, true}, {"Writing flash", 5, true}}},
        {"small steps add up from the last redraw",
         {{"Writing flash", 20, true},
          {"Writing flash", 21, false},
          {"Writing flash", 21, false},
          {"Writing flash", 22, true},
          {"Writing flash", 23, false}}},
        {"a new text always redraws, even at the same progress",
         {{"Checking DFU file", 40, true}, {"Writing flash", 40, true}, {"Writing flash", 41, false}}},
        {"the initial text repeated at 0 does not", {{"Waiting for SD card", 0, false}, {"Waiting for SD card", 1, false}}},
        {"the failure text redraws", {{"Writing flash", 60, true}, {"Flash write error\n#[10-60]", 60, true}}},
    };
    for(const RedrawCase& c : kCases) {
        static const RedrawCase* cur;
        cur = &c;
        auto run = run_runtime([] {
            UpdaterMainView* main_view = updater_main_alloc();
            static int updates;
            // The callback captures nothing, so the counter is static and is set back to zero for
            // each case.
            updates = 0;
            view_set_update_callback(updater_main_get_view(main_view), [](View*, void*) { updates++; });
            for(const Report& r : cur->reports) {
                const int before = updates;
                updater_main_model_set_state(main_view, r.status, r.progress, false);
                EXPECT_EQ(updates - before, r.redraw ? 1 : 0) << r.status << " " << int(r.progress);
                // The model always holds the latest progress, drawn or not.
                auto* model = (UpdaterProgressModel*)view_get_model(updater_main_get_view(main_view));
                EXPECT_EQ(model->progress, r.progress);
                EXPECT_STREQ(tovi_string_get_cstr(model->status), r.status);
                // Gives the model back without asking for a redraw, so reading it does not add to
                // the count.
                view_commit_model(updater_main_get_view(main_view), false);
            }
            updater_main_free(main_view);
        });
        EXPECT_RUN_OK(run) << c.name;
    }
}

TEST(UpdaterMainView, KeysBecomeRetryAndCancelOnly) {
    auto run = run_runtime([] {
        UpdaterMainView* main_view = updater_main_alloc();
        ViewDispatcher* dispatcher = view_dispatcher_alloc();
        View* view = updater_main_get_view(main_view);

        // Reads the dispatcher's queue directly, with no waiting. The wider signed type keeps -1,
        // meaning an empty queue, apart from every possible uint32_t event.
        auto next_event = [&]() -> int64_t {
            uint32_t e;
            return tovi_message_queue_get(dispatcher->event_queue, &e, 0) == ToviStatusOk ? int64_t(e) : -1;
        };

        // Without a dispatcher every key is swallowed and nothing is sent.
        InputEvent early{};
        early.key = InputKeyBack;
        // Long Back is one of the two strokes that send an event once a dispatcher is set, so it
        // tests the case without one.
        early.type = InputTypeLong;
        EXPECT_TRUE(view_input(view, &early));

        updater_main_set_view_dispatcher(main_view, dispatcher);
        for(int key = 0; key < InputKeyMAX; key++) {
            for(int type = 0; type < InputTypeMAX; type++) {
                InputEvent e{};
                e.key = (InputKey)key;
                e.type = (InputType)type;
                EXPECT_TRUE(view_input(view, &e)) << "every key is consumed, so Back never stops the dispatcher";
                int64_t expected = -1;
                if(key == InputKeyOk && type == InputTypeShort) expected = UpdaterCustomEventRetryUpdate;
                if(key == InputKeyBack && type == InputTypeLong) expected = UpdaterCustomEventCancelUpdate;
                EXPECT_EQ(next_event(), expected) << "key " << key << " type " << type;
                // A second read must find the queue empty: a key sends at most one event, and
                // nothing is left to spoil the check of the next pair.
                EXPECT_EQ(next_event(), -1);
            }
        }
        // Unlinked before the dispatcher is freed, so the view does not keep a pointer to freed
        // memory.
        updater_main_set_view_dispatcher(main_view, nullptr);
        view_dispatcher_free(dispatcher);
        updater_main_free(main_view);
    });
    EXPECT_RUN_OK(run);
}

} // namespace
