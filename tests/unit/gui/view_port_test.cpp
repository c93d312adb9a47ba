/*
 * Drives view ports inside a test runtime and checks when they ask for a redraw, how keys and the
 * canvas turn with orientation and hand setting, how long a busy lock holds them up, and which
 * misuse stops the system. A typical body makes a GUI, adds a view port to a layer and then acts
 * on it directly or through gui_redraw. Expectations inside the body look at GUI state, while
 * those after it judge the finished run and its output. Values shared with callbacks are static,
 * because the callbacks are lambdas without captures.
 */
#include "gui_test_support.h"


#include "core/kernel.h"
#include "tovi_hal_rtc.h"

using namespace gui_test;
using test::run_runtime;

TEST(ViewPort, FreshViewPortIsEnabledHorizontalAndDrawsNothing) {
    auto run = run_runtime([] {
        Gui* gui = make_gui();
        ViewPort* vp = view_port_alloc();
        EXPECT_TRUE(view_port_is_enabled(vp));
        EXPECT_EQ(view_port_get_orientation(vp), ViewPortOrientationHorizontal);
        EXPECT_EQ(view_port_get_width(vp), 0);
        gui_add_view_port(gui, vp, GuiLayerFullscreen);
        gui_redraw(gui);
        const uint8_t* b = canvas_get_buffer(gui->canvas);
        // 1024 bytes is the whole canvas at one bit a pixel, 128 x 64 / 8, so a single stray pixel
        // fails and reports its byte index.
        for(size_t i = 0; i < 1024; i++) ASSERT_EQ(b[i], 0) << i;
        gui_remove_view_port(gui, vp);
        view_port_free(vp);
    });
    EXPECT_RUN_OK(run);
}

TEST(ViewPort, RedrawIsRequestedOnlyForAShownChange) {
    auto run = run_runtime([] {
        Gui* gui = make_gui();
        ViewPort* vp = view_port_alloc();
        view_port_update(vp); // unbound
        EXPECT_FALSE(draw_requested());
        gui_add_view_port(gui, vp, GuiLayerWindow);
        // Adding may itself raise the draw flag, so it is cleared here; otherwise the next check
        // could not tell an old request from a new one.
        tovi_thread_flags_clear(GUI_THREAD_FLAG_DRAW);
        view_port_enabled_set(vp, true); // unchanged
        EXPECT_FALSE(draw_requested());
        // Neither setter asks for a redraw. The flag stays up once raised, so one check covers
        // both calls.
        view_port_set_width(vp, 4);
        view_port_set_orientation(vp, ViewPortOrientationHorizontalFlip);
        EXPECT_FALSE(draw_requested());
        // Hiding changes what is on the screen, so it must ask for a redraw even though the view
        // port ends up disabled; a plain update while disabled must not.
        view_port_enabled_set(vp, false);
        EXPECT_TRUE(draw_requested());
        tovi_thread_flags_clear(GUI_THREAD_FLAG_DRAW);
        view_port_update(vp); // disabled
        EXPECT_FALSE(draw_requested());
        // The flag is cleared after enabling so that the last check rests on view_port_update
        // alone.
        view_port_enabled_set(vp, true);
        tovi_thread_flags_clear(GUI_THREAD_FLAG_DRAW);
        view_port_update(vp);
        EXPECT_TRUE(draw_requested());
    });
    EXPECT_RUN_OK(run);
}

namespace {

struct MappingCase {
    ViewPortOrientation orientation;
    bool left_handed;
    // With 0 the key is mapped; the rows with 1 and 2 expect the pressed key back unchanged,
    // whatever the orientation and hand.
    uint32_t source;
    InputKey pressed;
    InputKey seen;
};

// Left hand adds a half turn to the horizontal orientations: Horizontal turns Up into Down, while
// HorizontalFlip gives Up again because two half turns cancel. The Vertical row for the left hand
// gives Up to Right, the same as for the right hand. Ok and Back have no direction and stay as
// they are.
const MappingCase mapping_cases[] = {
    {ViewPortOrientationHorizontal, false, 0, InputKeyUp, InputKeyUp},
    {ViewPortOrientationHorizontalFlip, false, 0, InputKeyUp, InputKeyDown},
    {ViewPortOrientationHorizontalFlip, false, 0, InputKeyRight, InputKeyLeft},
    {ViewPortOrientationVertical, false, 0, InputKeyUp, InputKeyRight},
    {ViewPortOrientationVertical, false, 0, InputKeyRight, InputKeyDown},
    {ViewPortOrientationVerticalFlip, false, 0, InputKeyLeft, InputKeyDown},
    {ViewPortOrientationVerticalFlip, false, 0, InputKeyUp, InputKeyLeft},
    {ViewPortOrientationHorizontal, true, 0, InputKeyUp, InputKeyDown},
    {ViewPortOrientationHorizontal, true, 0, InputKeyLeft, InputKeyRight},
    {ViewPortOrientationHorizontalFlip, true, 0, InputKeyUp, InputKeyUp},
    {ViewPortOrientationVertical, true, 0, InputKeyUp, InputKeyRight},
    {ViewPortOrientationVertical, false, 0, InputKeyOk, InputKeyOk},
    {ViewPortOrientationVerticalFlip, true, 0, InputKeyBack, InputKeyBack},
    {ViewPortOrientationVertical, false, 1, InputKeyUp, InputKeyUp},
    {ViewPortOrientationHorizontalFlip, true, 1, InputKeyLeft, InputKeyLeft},
    {ViewPortOrientationVerticalFlip, false, 2, InputKeyDown, InputKeyDown},
};

} // namespace

TEST(ViewPort, KeysAreMappedToOrientationAndHandOnlyForButtonEvents) {
    auto run = run_runtime([] {
        Gui* gui = make_gui();
        ViewPort* vp = view_port_alloc();
        static InputKey seen;
        view_port_input_callback_set(vp, [](InputEvent* e, void*) { seen = e->key; }, nullptr);
        gui_add_view_port(gui, vp, GuiLayerFullscreen);
        for(const auto& c : mapping_cases) {
            SCOPED_TRACE(testing::Message() << int(c.orientation) << " left " << c.left_handed << " source "
                                            << c.source << " key " << int(c.pressed));
            view_port_set_orientation(vp, c.orientation);
            // The flag outlives a case, so both branches write it; without the reset, a
            // right-handed row after a left-handed one would run with the wrong hand.
            if(c.left_handed) {
                tovi_hal_rtc_set_flag(ToviHalRtcFlagHandOrient);
            } else {
                tovi_hal_rtc_reset_flag(ToviHalRtcFlagHandOrient);
            }
            InputEvent e = event(c.pressed, InputTypePress, 3, c.source);
            view_port_input(vp, &e);
            EXPECT_EQ(seen, c.seen);
            // Mapping may change the key but not the sequence, which packs the counter above two
            // source bits: counter 3 with source 1 is 3 * 4 + 1 = 13.
            EXPECT_EQ(e.sequence, (3u << 2) | c.source);
        }
    });
    EXPECT_RUN_OK(run);
}

TEST(ViewPort, DrawTurnsTheCanvasForOrientationAndHand) {
    auto run = run_runtime([] {
        Gui* gui = make_gui();
        ViewPort* vp = view_port_alloc();
        static std::vector<int> seen;
        view_port_draw_callback_set(
            vp,
            [](Canvas* canvas, void*) {
                seen.push_back(canvas_get_orientation(canvas));
                seen.push_back((int)canvas_width(canvas));
            },
            nullptr);
        gui_add_view_port(gui, vp, GuiLayerFullscreen);
        const struct {
            ViewPortOrientation orientation;
            bool left_handed;
            CanvasOrientation canvas;
            int width;
        } cases[] = {
            {ViewPortOrientationHorizontal, false, CanvasOrientationHorizontal, 128},
            {ViewPortOrientationHorizontal, true, CanvasOrientationHorizontalFlip, 128},
            {ViewPortOrientationHorizontalFlip, true, CanvasOrientationHorizontal, 128},
            {ViewPortOrientationVertical, true, CanvasOrientationVertical, 64},
            {ViewPortOrientationVerticalFlip, false, CanvasOrientationVerticalFlip, 64},
        };
        for(const auto& c : cases) {
            // The callback adds two numbers per draw, so comparing with a vector of exactly two
            // also proves that the callback ran once since this clear.
            seen.clear();
            view_port_set_orientation(vp, c.orientation);
            if(c.left_handed) {
                tovi_hal_rtc_set_flag(ToviHalRtcFlagHandOrient);
            } else {
                tovi_hal_rtc_reset_flag(ToviHalRtcFlagHandOrient);
            }
            gui_redraw(gui);
            EXPECT_EQ(seen, (std::vector<int>{static_cast<int>(c.canvas), c.width})) << int(c.orientation) << " " << c.left_handed;
        }
    });
    EXPECT_RUN_OK(run);
}

TEST(ViewPort, ShortLockWarnsAndCarriesOnAfterTwoTicks) {
    auto run = run_runtime([] {
        Gui* gui = make_gui();
        static ViewPort* vp;
        vp = view_port_alloc();
        gui_add_view_port(gui, vp, GuiLayerWindow);
        ToviThread* holder = tovi_thread_alloc_ex(
            "Holder", 1024,
            [](void*) -> int32_t {
                tovi_mutex_acquire(vp->mutex, ToviWaitForever);
                tovi_delay_tick(50);
                tovi_mutex_release(vp->mutex);
                return 0;
            },
            nullptr);
        // The priority is set before the start so that the holder gets the mutex before the main
        // body reads its start tick; the exact tick counts below depend on that.
        tovi_thread_set_priority(holder, ToviThreadPriorityHigh);
        tovi_thread_start(holder);
        tovi_thread_flags_clear(GUI_THREAD_FLAG_DRAW);
        uint32_t t0 = tovi_get_tick();
        view_port_update(vp);
        EXPECT_EQ(tovi_get_tick() - t0, 2u);
        EXPECT_TRUE(draw_requested()); // carried on without the lock
        t0 = tovi_get_tick();
        // The other operations wait for the lock as long as it takes.
        t0 = tovi_get_tick();
        EXPECT_TRUE(view_port_is_enabled(vp));
        // The holder keeps the mutex for 50 ticks and the update used up 2 of them, which leaves
        // 48 for this call to wait.
        EXPECT_EQ(tovi_get_tick() - t0, 48u);
    });
    EXPECT_RUN_OK(run);
    // The warning is matched up to "see" and then by source file name; what follows the colon is
    // not pinned, so moving code within that file does not break the test.
    EXPECT_TRUE(contains(run.output, "[W][ViewPort] \x1b[0mViewPort lockup: see ")) << run.output;
    EXPECT_TRUE(contains(run.output, "view_port.cpp:")) << run.output;
}

// A failed check ends its run, so each misuse gets a runtime of its own: freeing a view port that
// is still in the GUI, feeding input to one that was not added, and passing a key outside the
// enum's range.
TEST(ViewPort, MisuseStopsTheSystem) {
    expect_crash(run_runtime([] {
                     Gui* gui = make_gui();
                     ViewPort* vp = view_port_alloc();
                     gui_add_view_port(gui, vp, GuiLayerWindow);
                     view_port_free(vp);
                 }),
                 "tovi_check failed");
    expect_crash(run_runtime([] {
                     ViewPort* vp = view_port_alloc();
                     InputEvent e = event(InputKeyOk, InputTypePress);
                     view_port_input(vp, &e);
                 }),
                 "tovi_check failed");
    expect_crash(run_runtime([] {
                     Gui* gui = make_gui();
                     ViewPort* vp = view_port_alloc();
                     // The callback is set and the view port added so that the key is the one
                     // thing wrong in this run.
                     view_port_input_callback_set(vp, [](InputEvent*, void*) {}, nullptr);
                     gui_add_view_port(gui, vp, GuiLayerWindow);
                     InputEvent e = event(InputKeyMAX, InputTypePress);
                     view_port_input(vp, &e);
                 }),
                 "tovi_check failed");
}
