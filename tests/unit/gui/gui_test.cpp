/*
 * Runs a GUI in a simulated runtime and checks which view ports it draws, in which frames, and
 * which of them gets each input event. In most tests the test thread plays the service itself: it
 * builds the GUI with make_gui(), adds view ports and calls gui_redraw(), gui_process() or
 * gui_input(), so the test decides when work happens. One test starts the service thread instead.
 * Draw callbacks append to drawn, input callbacks to received, and a framebuffer callback counts
 * commits. The two strings are not cleared here, so the expected values need every run_runtime()
 * body to start with them empty.
 */
#include "gui_test_support.h"

#include "core/kernel.h"
#include "tovi_hal_rtc.h"

using namespace gui_test;
using test::run_runtime;

namespace {

// Draw callbacks log the view port's name and the frame it was handed.
std::string drawn;
// Offset and size are read from the canvas during the callback, so the log shows the frame the GUI
// had set up. A window gives "w@0,13,128x51 "; the trailing space separates records. The context
// must be a C string that is still alive when drawing happens.
void record_draw(Canvas* canvas, void* name) {
    drawn += std::string((const char*)name) + "@" + std::to_string(canvas->offset_x) + "," +
             std::to_string(canvas->offset_y) + "," + std::to_string(canvas_width(canvas)) + "x" +
             std::to_string(canvas_height(canvas)) + " ";
}

ViewPort* drawing_view_port(const char* name) {
    ViewPort* vp = view_port_alloc();
    view_port_draw_callback_set(vp, record_draw, (void*)name);
    return vp;
}

// Each buffer byte holds eight pixels stacked vertically, lowest bit on top, with 128 bytes to a
// band. Pixel (12, 11) is byte 1 * 128 + 12 = 140, bit 3.
bool pixel(Canvas* canvas, int x, int y) {
    return (canvas_get_buffer(canvas)[(y / 8) * 128 + x] >> (y % 8)) & 1;
}

struct LayerCase {
    const char* name;
    std::vector<std::pair<const char*, GuiLayer>> view_ports; // added in this order
    const char* disabled;                                     // or null
    // The records in drawing order, so a view port that is missing here must not be drawn at all.
    const char* expected;
};

// A window starts at row 13 and keeps the remaining 64 - 13 = 51 rows, while desktop and full
// screen get all 64. A status bar view port with no width set gets an 8x8 frame at (2, 2).
const LayerCase layer_cases[] = {
    {"desktop alone, whole screen", {{"d", GuiLayerDesktop}}, nullptr, "d@0,0,128x64 "},
    {"window covers desktop, below the status bar",
     {{"d", GuiLayerDesktop}, {"w", GuiLayerWindow}},
     nullptr,
     "w@0,13,128x51 "},
    {"full screen hides everything else",
     {{"d", GuiLayerDesktop}, {"w", GuiLayerWindow}, {"s", GuiLayerStatusBarLeft}, {"f", GuiLayerFullscreen}},
     nullptr,
     "f@0,0,128x64 "},
    {"status bars are drawn with the window", {{"w", GuiLayerWindow}, {"s", GuiLayerStatusBarLeft}}, nullptr,
     "w@0,13,128x51 s@2,2,8x8 "},
    {"last added of a layer is on top", {{"a", GuiLayerWindow}, {"b", GuiLayerWindow}}, nullptr, "b@0,13,128x51 "},
    {"disabling the top shows the one below",
     {{"a", GuiLayerWindow}, {"b", GuiLayerWindow}},
     "b",
     "a@0,13,128x51 "},
    {"a disabled full screen leaves the window", {{"w", GuiLayerWindow}, {"f", GuiLayerFullscreen}}, "f",
     "w@0,13,128x51 "},
};

} // namespace

TEST(Gui, LayersDrawOnlyTheirTopViewPortInItsFrame) {
    for(const auto& c : layer_cases) {
        SCOPED_TRACE(c.name);
        auto run = run_runtime([&c] {
            Gui* gui = make_gui();
            for(const auto& [name, layer] : c.view_ports) {
                ViewPort* vp = drawing_view_port(name);
                // Disabling comes before adding, so the GUI never holds this view port in an
                // enabled state.
                if(c.disabled && std::string(c.disabled) == name) view_port_enabled_set(vp, false);
                gui_add_view_port(gui, vp, layer);
            }
            gui_redraw(gui);
            EXPECT_EQ(drawn, c.expected);
            // One redraw commits the buffer once, however many view ports were drawn into it.
            EXPECT_EQ(commits, 1);
        });
        EXPECT_RUN_OK(run);
    }
}

TEST(Gui, RedrawRequestsCoalesceIntoOneRedraw) {
    auto run = run_runtime([] {
        Gui* gui = make_gui();
        ViewPort* vp = drawing_view_port("w");
        // Every input event makes this view port ask for a redraw, which lets the second half of
        // the test raise requests while events are being drained.
        view_port_input_callback_set(
            vp, [](InputEvent*, void* ctx) { view_port_update((ViewPort*)ctx); }, vp);
        gui_add_view_port(gui, vp, GuiLayerWindow);
        // The requests raise a thread flag, and a flag does not count: five calls before the next
        // pass leave a single redraw pending.
        for(int i = 0; i < 5; i++) view_port_update(vp);
        gui_process(gui, 0);
        EXPECT_EQ(commits, 1);
        // With nothing pending, a further pass must not commit again.
        gui_process(gui, 0);
        EXPECT_EQ(commits, 1);

        // Events are drained in one pass; the redraws they ask for fold into the one pending.
        gui_update(gui);
        InputEvent e = event(InputKeyOk, InputTypePress);
        tovi_pubsub_publish(input_hub, &e);
        e.type = InputTypeShort;
        tovi_pubsub_publish(input_hub, &e);
        e.type = InputTypeRelease;
        tovi_pubsub_publish(input_hub, &e);
        gui_process(gui, 0);
        // One request was pending beforehand and the three events added their own, yet the count
        // only goes from 1 to 2.
        EXPECT_EQ(commits, 2);
        EXPECT_EQ(tovi_message_queue_get_count(gui->input_queue), 0u);
        // No draw flag may be left over from the requests made during the drain, or the next pass
        // would redraw for nothing.
        EXPECT_FALSE(draw_requested());
    });
    EXPECT_RUN_OK(run);
}

TEST(Gui, ServiceThreadPublishesItsRecordAndRedrawsOnRequest) {
    auto run = run_runtime([] {
        // The set-up of make_gui() is repeated by hand because here the service thread has to
        // create the GUI. The input record is created before that thread starts.
        input_hub = tovi_pubsub_alloc();
        tovi_record_create(RECORD_INPUT_EVENTS, input_hub);
        canvas_set_display_setup(canvas_display_setup_null);
        ToviThread* t = tovi_thread_alloc_ex("GuiSrv", 2048, gui_srv, nullptr);
        tovi_thread_start(t);
        // The pointer comes from the record, so the test can go on only if gui_srv publishes it.
        Gui* gui = (Gui*)tovi_record_open(RECORD_GUI);
        canvas_add_framebuffer_callback(gui->canvas, [](uint8_t*, size_t, CanvasOrientation, void*) { commits++; },
                                        nullptr);
        ViewPort* vp = named_view_port("f");
        view_port_draw_callback_set(vp, record_draw, (void*)"f");
        gui_add_view_port(gui, vp, GuiLayerFullscreen);
        view_port_update(vp);
        view_port_update(vp);
        // The test thread never redraws here; the delay gives the service thread time to do it.
        // Both updates come before the delay and share one commit.
        tovi_delay_ms(1);
        EXPECT_EQ(commits, 1);
        EXPECT_EQ(drawn, "f@0,0,128x64 ");
        InputEvent e = event(InputKeyUp, InputTypePress);
        tovi_pubsub_publish(input_hub, &e);
        tovi_delay_ms(1);
        // This reads as key letter U and type letter p, an Up press, and not as the word "Up".
        EXPECT_EQ(received, "f:Up ");
    });
    EXPECT_RUN_OK(run);
}

TEST(Gui, StatusBarSlotsAndTheirOutline) {
    auto run = run_runtime([] {
        Gui* gui = make_gui();
        ViewPort* left = drawing_view_port("l");
        gui_add_view_port(gui, left, GuiLayerStatusBarLeft);
        ViewPort* right = drawing_view_port("r");
        // The width is set before adding. The slot is this width plus a border: 11 columns from
        // 114 to 124 inside a frame from 112 to 127.
        view_port_set_width(right, 11);
        gui_add_view_port(gui, right, GuiLayerStatusBarRight);
        gui_redraw(gui);
        // Right slot: x = 127 - 13 = 114; left slot of width 0 is 8 wide at x 2.
        EXPECT_EQ(drawn, "r@114,2,11x8 l@2,2,8x8 ");
        Canvas* c = gui->canvas;
        // Left outline over columns 0-12: bottom edge on row 12 between the rounded corners,
        // the shadow on row 11 and column 11, the edge on column 12.
        for(int x = 0; x < 128; x++) {
            bool left_bottom = x >= 1 && x <= 11;
            bool right_bottom = x >= 113 && x <= 126; // frame 112..127
            // Each column is compared, so the corners at 0, 12, 112 and 127 and the gap from 13 to
            // 111 must be blank on this row.
            EXPECT_EQ(pixel(c, x, 12), left_bottom || right_bottom) << x;
        }
        for(int y = 1; y <= 11; y++) {
            EXPECT_TRUE(pixel(c, 12, y)) << y;
            EXPECT_TRUE(pixel(c, 11, y)) << y;
        }
        // The slots were cleared white before their (empty) drawing.
        for(int y = 1; y <= 10; y++) {
            // The cleared area is the view port's frame plus one pixel on each side: 2 to 9
            // becomes 1 to 10 on the left, and 114 to 124 becomes 113 to 125 on the right.
            for(int x = 1; x <= 10; x++) EXPECT_FALSE(pixel(c, x, y)) << x << "," << y;
            for(int x = 113; x <= 125; x++) EXPECT_FALSE(pixel(c, x, y)) << x << "," << y;
        }
    });
    EXPECT_RUN_OK(run);
}

TEST(Gui, LeftHandedStatusBarIsTurnedHalfWay) {
    auto run = run_runtime([] {
        Gui* gui = make_gui();
        gui_redraw(gui);
        // A copy is needed because the second redraw is read from the same canvas. The size is 128
        // * 64 / 8 = 1024 bytes.
        std::vector<uint8_t> normal(canvas_get_buffer(gui->canvas), canvas_get_buffer(gui->canvas) + 1024);
        tovi_hal_rtc_set_flag(ToviHalRtcFlagHandOrient);
        gui_redraw(gui);
        const uint8_t* flipped = canvas_get_buffer(gui->canvas);
        // Same bit layout as pixel(), but on raw bytes, since the saved copy has no canvas.
        auto at = [](const uint8_t* b, int x, int y) { return (b[(y / 8) * 128 + x] >> (y % 8)) & 1; };
        for(int y = 0; y < 13; y++) {
            // A half turn sends (x, y) to (127 - x, 63 - y): pixel (5, 0) must reappear at (122,
            // 63). Only the 13 rows of the bar are compared, and they land on rows 51 to 63.
            for(int x = 0; x < 128; x++) ASSERT_EQ(at(flipped, 127 - x, 63 - y), at(normal.data(), x, y)) << x << "," << y;
        }
    });
    EXPECT_RUN_OK(run);
}

namespace {

// Steps of one routing scenario: an event, or a change of the screen.
struct Step {
    // Only Event steps use key and type; the other kinds carry filler values there.
    enum { Event, AddFullscreen, RemoveWindow } kind;
    InputKey key;
    InputType type;
};

// Every string in logs must occur somewhere in the output; their order is not checked and other
// lines are allowed.
struct RoutingCase {
    const char* name;
    std::vector<Step> steps;
    const char* received;
    std::vector<std::string> logs;
};

// A key belongs to the view port that got its press. In the first case w takes the OK press, f
// then covers it, the Short is dropped because f never saw the press, and the release still goes
// to w. In the third case Up is still held when OK is pressed, so that press is dropped and both
// releases go to w; only the next press, Down, starts a sequence at f.
const RoutingCase routing_cases[] = {
    {"release follows its press to the old view port",
     {{Step::Event, InputKeyOk, InputTypePress},
      {Step::AddFullscreen, InputKeyOk, InputTypePress},
      {Step::Event, InputKeyOk, InputTypeShort},
      {Step::Event, InputKeyOk, InputTypeRelease}},
     "w:Op w:Or ",
     {"Discarding key: OK, type: Short, sequence: 0x5", "Sending key: OK, type: Release, sequence: 0x5 to previous view port"}},
    {"no recorded press",
     {{Step::Event, InputKeyUp, InputTypeShort}, {Step::Event, InputKeyUp, InputTypeLong}},
     "",
     {"non-complementary input, discarding key: Up type: Short, sequence: 0x5",
      "non-complementary input, discarding key: Up type: Long, sequence: 0x5"}},
    {"a press while another key is held does not move the sequence",
     {{Step::Event, InputKeyUp, InputTypePress},
      {Step::AddFullscreen, InputKeyOk, InputTypePress},
      {Step::Event, InputKeyOk, InputTypePress},
      {Step::Event, InputKeyOk, InputTypeRelease},
      {Step::Event, InputKeyUp, InputTypeRelease},
      {Step::Event, InputKeyDown, InputTypePress}},
     "w:Up w:Or w:Ur f:Dp ",
     {"Discarding key: OK, type: Press"}},
    {"removing the view port of the sequence drops its release",
     {{Step::Event, InputKeyBack, InputTypePress},
      {Step::RemoveWindow, InputKeyOk, InputTypePress},
      {Step::Event, InputKeyBack, InputTypeRelease}},
     "w:Bp ",
     {"Discarding key: Back, type: Release"}},
};

} // namespace

TEST(Gui, InputGoesToTheViewPortOfItsPress) {
    for(const auto& c : routing_cases) {
        SCOPED_TRACE(c.name);
        auto run = run_runtime([&c] {
            // The level is raised before any routing happens, because the expected discard and
            // send lines are searched for in the output.
            tovi_log_set_level(ToviLogLevelDebug);
            Gui* gui = make_gui();
            ViewPort* window = named_view_port("w");
            gui_add_view_port(gui, window, GuiLayerWindow);
            // No case expects an "s:" record: a status bar view port is on screen but must not
            // receive keys.
            gui_add_view_port(gui, named_view_port("s"), GuiLayerStatusBarLeft);
            for(const auto& step : c.steps) {
                if(step.kind == Step::AddFullscreen) {
                    gui_add_view_port(gui, named_view_port("f"), GuiLayerFullscreen);
                } else if(step.kind == Step::RemoveWindow) {
                    gui_remove_view_port(gui, window);
                } else {
                    // Counter 1 and source 1 give the sequence 0x5 in the expected logs, that is 1
                    // * 4 + 1.
                    InputEvent e = event(step.key, step.type, 1, 1);
                    // Calling gui_input() directly skips the hub and the queue, so each event is
                    // routed before the next step changes the screen.
                    gui_input(gui, &e);
                }
            }
            EXPECT_EQ(received, c.received);
        });
        EXPECT_RUN_OK(run);
        for(const auto& line : c.logs) EXPECT_TRUE(contains(run.output, line)) << line << "\n" << run.output;
    }
}

TEST(Gui, MisplacedViewPortsStopTheSystem) {
    // Each misuse needs a runtime of its own because it ends the run. Here one view port is added
    // to two layers, which trips an assert, while the two cases below trip a check.
    expect_crash(run_runtime([] {
                     Gui* gui = make_gui();
                     ViewPort* vp = view_port_alloc();
                     gui_add_view_port(gui, vp, GuiLayerWindow);
                     gui_add_view_port(gui, vp, GuiLayerFullscreen);
                 }),
                 "tovi_assert failed");
    // A vertical view port is refused in the window layer.
    expect_crash(run_runtime([] {
                     Gui* gui = make_gui();
                     ViewPort* vp = view_port_alloc();
                     view_port_set_orientation(vp, ViewPortOrientationVertical);
                     gui_add_view_port(gui, vp, GuiLayerWindow);
                 }),
                 "tovi_check failed");
    // GuiLayerMAX is not a usable layer and must be rejected.
    expect_crash(run_runtime([] { gui_add_view_port(make_gui(), view_port_alloc(), GuiLayerMAX); }),
                 "tovi_check failed");
}
