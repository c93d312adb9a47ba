/*
 * Runs view dispatchers and scene managers in a simulated runtime and checks who receives each
 * key, when the loop ends and in which order callbacks come. For timed keys, start_gui_service()
 * runs the GUI on its own thread, start_driver() publishes a script from another, and the test
 * thread stays in view_dispatcher_run() until the dispatcher is stopped. Tests that need no keys
 * do without these threads. Results gather in the globals received and calls, and elapsed ticks
 * are compared exactly. Callbacks here capture nothing, so whatever they share is static or
 * global.
 */
#include "gui_test_support.h"

#include "core/kernel.h"
#include "gui/scene_manager.h"
#include "gui/view_dispatcher_i.h"

using namespace gui_test;
using test::run_runtime;

namespace {

// A GUI service thread of its own, and a driver that publishes button events at given times.
Gui* start_gui_service() {
    input_hub = tovi_pubsub_alloc();
    // The input record has to exist before the service thread starts, and the driver later
    // publishes through the same hub.
    tovi_record_create(RECORD_INPUT_EVENTS, input_hub);
    canvas_set_display_setup(canvas_display_setup_null);
    ToviThread* t = tovi_thread_alloc_ex("GuiSrv", 2048, gui_srv, nullptr);
    // One step below the driver's priority, so the driver is not held up by the service while it
    // publishes.
    tovi_thread_set_priority(t, ToviThreadPriorityHigh);
    tovi_thread_start(t);
    return (Gui*)tovi_record_open(RECORD_GUI);
}

struct Timed {
    // Ticks since the driver thread began. Times must not go backwards, because the remaining
    // delay is an unsigned subtraction.
    uint32_t at;
    InputKey key;
    InputType type;
};
// Global because the thread function captures nothing and outlives the call to start_driver().
// There is room for one script at a time.
std::vector<Timed> script;

void start_driver(std::vector<Timed> events) {
    script = std::move(events);
    ToviThread* t = tovi_thread_alloc_ex(
        "Driver", 2048,
        [](void*) -> int32_t {
            uint32_t t0 = tovi_get_tick();
            for(const auto& s : script) {
                // Waits only for what is left until the target: at 20 with 10 ticks gone, it
                // sleeps 10. Measuring from t0 keeps delays from adding up over the script.
                tovi_delay_tick(s.at - (tovi_get_tick() - t0));
                // Counter 1 with the default source 0 gives the sequence 0x4 seen in the logs.
                InputEvent e = event(s.key, s.type, 1);
                tovi_pubsub_publish(input_hub, &e);
            }
            return 0;
        },
        nullptr);
    tovi_thread_set_priority(t, ToviThreadPriorityHighest);
    tovi_thread_start(t);
}

bool record_view_input(InputEvent* e, void* name) {
    record_input(e, name);
    // False means the view did not take the event, which leaves a Back to the dispatcher's
    // navigation callback.
    return false;
}

View* named_view(const char* name) {
    View* view = view_alloc();
    view_set_input_callback(view, record_view_input);
    // The name is the context that record_view_input() gets back, so the string must live as long
    // as the view.
    view_set_context(view, (void*)name);
    return view;
}

} // namespace

TEST(ViewDispatcher, BackNotTakenStopsAndRunReturnsAfterItsRelease) {
    auto run = run_runtime([] {
        Gui* gui = start_gui_service();
        ViewDispatcher* d = view_dispatcher_alloc();
        // Answering false to an untaken Back is what makes the dispatcher stop.
        view_dispatcher_set_navigation_event_callback(d, [](void*) { return false; });
        View* view = named_view("v");
        view_dispatcher_add_view(d, 0, view);
        view_dispatcher_attach_to_gui(d, gui, ViewDispatcherTypeFullscreen);
        view_dispatcher_switch_to_view(d, 0);
        start_driver({{10, InputKeyBack, InputTypePress},
                      {20, InputKeyBack, InputTypeShort},
                      {30, InputKeyUp, InputTypePress},
                      {40, InputKeyBack, InputTypeRelease},
                      {50, InputKeyUp, InputTypeRelease}});
        uint32_t t0 = tovi_get_tick();
        view_dispatcher_run(d);
        // The short Back at 20 stops the dispatcher, but run waits until no key is held. Up goes
        // down at 30, so the Back release at 40 is not enough and the return comes with the Up
        // release at 50.
        EXPECT_EQ(tovi_get_tick() - t0, 50u);
        // After the stop, keys are still tracked but no longer delivered: neither the Up events
        // nor the Back release reach the view.
        EXPECT_EQ(received, "v:Bp v:Bs ");
        // Views must be removed before the dispatcher is freed; the "free with views" case below
        // shows that a leftover one is fatal.
        view_dispatcher_remove_view(d, 0);
        view_free(view);
        view_dispatcher_free(d);
    });
    EXPECT_RUN_OK(run);
}

TEST(ViewDispatcher, KeySequencesFollowTheViewOfTheirPress) {
    auto run = run_runtime([] {
        tovi_log_set_level(ToviLogLevelDebug);
        Gui* gui = start_gui_service();
        static ViewDispatcher* d;
        d = view_dispatcher_alloc();
        View* a = named_view("a");
        View* b = named_view("b");
        View* c = named_view("c");
        // A different orientation from a and b, so switching to c also changes how keys are
        // turned.
        view_set_orientation(c, ViewOrientationVerticalFlip);
        view_dispatcher_add_view(d, 1, a);
        view_dispatcher_add_view(d, 2, b);
        view_dispatcher_add_view(d, 3, c);
        view_dispatcher_attach_to_gui(d, gui, ViewDispatcherTypeFullscreen);
        view_dispatcher_switch_to_view(d, 1);
        // The event number doubles as a command: 9 stops the loop and any other value is the id of
        // the view to show.
        view_dispatcher_set_custom_event_callback(d, [](void*, uint32_t event) {
            if(event == 9) {
                view_dispatcher_stop(d);
            } else {
                view_dispatcher_switch_to_view(d, event);
            }
            return true;
        });
        start_driver({{10, InputKeyOk, InputTypePress},
                      {30, InputKeyOk, InputTypeShort},   // b is current: dropped
                      {40, InputKeyOk, InputTypeRelease}, // to a, where it began
                      {50, InputKeyUp, InputTypePress},
                      {70, InputKeyUp, InputTypeShort},   // the turn to c forgot the held key
                      {80, InputKeyUp, InputTypeRelease}});
        // Pairs of tick and event. They fall midway between the driver's events, 10 ticks from the
        // nearest, so the order does not hinge on which thread starts first.
        static const uint32_t sends[][2] = {{20, 2}, {60, 3}, {90, 9}};
        ToviThread* sender = tovi_thread_alloc_ex(
            "Sender", 1024,
            [](void*) -> int32_t {
                uint32_t t0 = tovi_get_tick();
                for(const auto& s : sends) {
                    tovi_delay_tick(s[0] - (tovi_get_tick() - t0));
                    view_dispatcher_send_custom_event(d, s[1]);
                }
                return 0;
            },
            nullptr);
        tovi_thread_set_priority(sender, ToviThreadPriorityHighest);
        tovi_thread_start(sender);
        view_dispatcher_run(d);
        // Keys reach c turned to its orientation: Up is Left there.
        EXPECT_EQ(received, "a:Op a:Or b:Up b:Lr ");
        for(uint32_t id = 1; id <= 3; id++) view_dispatcher_remove_view(d, id);
        view_dispatcher_free(d);
    });
    EXPECT_RUN_OK(run);
    EXPECT_TRUE(contains(run.output, "Sending key: OK, type: Release, sequence: 0x4 to previous view")) << run.output;
    EXPECT_TRUE(contains(run.output, "[ViewDispatcher] \x1b[0mnon-complementary input, discarding key: Left, type: Short"))
        << run.output;
}

TEST(ViewDispatcher, CustomEventSentBeforeRunIsDeliveredAtStart) {
    auto run = run_runtime([] {
        // The returned GUI is not used: this dispatcher is never attached and shows no view.
        make_gui();
        static ViewDispatcher* d;
        static uint32_t got;
        d = view_dispatcher_alloc();
        view_dispatcher_set_event_callback_context(d, d);
        view_dispatcher_set_custom_event_callback(d, [](void*, uint32_t event) {
            got = event;
            view_dispatcher_stop(d);
            return true;
        });
        // Nothing is running yet, so the event has to wait in the dispatcher until the loop
        // starts.
        view_dispatcher_send_custom_event(d, 42);
        uint32_t t0 = tovi_get_tick();
        view_dispatcher_run(d);
        EXPECT_EQ(got, 42u);
        // The same tick before and after shows that the waiting event was handled at once and that
        // stopping from inside a callback ends the run.
        EXPECT_EQ(tovi_get_tick(), t0);
        view_dispatcher_free(d);
    });
    EXPECT_RUN_OK(run);
}

TEST(ViewDispatcher, ModelUpdatesRedrawOnlyTheCurrentView) {
    auto run = run_runtime([] {
        Gui* gui = make_gui();
        ViewDispatcher* d = view_dispatcher_alloc();
        View* shown = view_alloc();
        View* hidden = view_alloc();
        view_allocate_model(shown, ViewModelTypeLocking, sizeof(int));
        view_allocate_model(hidden, ViewModelTypeLockFree, sizeof(int));
        view_dispatcher_add_view(d, 1, shown);
        view_dispatcher_add_view(d, 2, hidden);
        view_dispatcher_attach_to_gui(d, gui, ViewDispatcherTypeFullscreen);
        view_dispatcher_switch_to_view(d, 1);
        // Attaching and switching may have asked for a redraw. Clearing the flag makes the checks
        // below see only what the commits do. make_gui() bound the GUI to this thread, so its
        // flags can be read here.
        tovi_thread_flags_clear(GUI_THREAD_FLAG_DRAW);

        *(int*)view_get_model(hidden) = 5;
        // An update is requested, but the view is not the current one, so no redraw may follow.
        view_commit_model(hidden, true);
        EXPECT_FALSE(draw_requested());
        int* model = (int*)view_get_model(shown);
        *model = 7;
        // This is the current view, but false says that nothing needs drawing. Both conditions
        // must hold for a redraw.
        view_commit_model(shown, false);
        EXPECT_FALSE(draw_requested());
        // The model is fetched again only to pair with the next commit, since this model is of the
        // locking type and the previous commit ended the earlier access.
        view_get_model(shown);
        view_commit_model(shown, true);
        EXPECT_TRUE(draw_requested());

        // VIEW_IGNORE stays; VIEW_NONE hides the dispatcher and stops its loop.
        view_dispatcher_switch_to_view(d, VIEW_IGNORE);
        EXPECT_TRUE(view_port_is_enabled(d->view_port));
        EXPECT_EQ(d->current_view, shown);
        view_dispatcher_switch_to_view(d, VIEW_NONE);
        EXPECT_FALSE(view_port_is_enabled(d->view_port));
        uint32_t t0 = tovi_get_tick();
        // The stop came before the run and must still count, otherwise this call would never
        // return.
        view_dispatcher_run(d);
        EXPECT_EQ(tovi_get_tick(), t0);

        view_dispatcher_remove_view(d, 1);
        view_dispatcher_remove_view(d, 2);
        view_free(shown);
        view_free(hidden);
        view_dispatcher_free(d);
    });
    EXPECT_RUN_OK(run);
}

namespace {

std::string calls;
// The answer the scenes give to Back: true keeps the current scene, false lets the manager leave
// it.
bool consume_back;

void enter(uint32_t id) { calls += "enter" + std::to_string(id) + " "; }
void exit_(uint32_t id) { calls += "exit" + std::to_string(id) + " "; }
// Logs "event<scene>:<type>/<event>". Custom event 3 on scene 1 gives "event1:0/3", a tick
// "event1:2/0" and Back "event1:1/0".
bool on_event(uint32_t id, SceneManagerEvent e) {
    calls += "event" + std::to_string(id) + ":" + std::to_string(e.type) + "/" + std::to_string(e.event) + " ";
    return e.type == SceneManagerEventTypeBack ? consume_back : true;
}

// The tables are indexed by scene id. The callbacks are not told which scene they serve, so each
// entry passes its own number on.
const AppSceneOnEnterCallback enters[] = {[](void*) { enter(0); }, [](void*) { enter(1); }};
const AppSceneOnEventCallback events[] = {[](void*, SceneManagerEvent e) { return on_event(0, e); },
                                          [](void*, SceneManagerEvent e) { return on_event(1, e); }};
const AppSceneOnExitCallback exits[] = {[](void*) { exit_(0); }, [](void*) { exit_(1); }};
// The count must match the length of the three tables. With 2, the valid ids are 0 and 1.
const SceneManagerHandlers handlers = {enters, events, exits, 2};

} // namespace

TEST(SceneManager, StackEnterExitAndBack) {
    auto run = run_runtime([] {
        SceneManager* sm = scene_manager_alloc(&handlers, nullptr);
        // With no scene entered, going back and custom events report false, a tick does nothing,
        // and no callback runs.
        EXPECT_FALSE(scene_manager_previous_scene(sm));
        EXPECT_FALSE(scene_manager_handle_custom_event(sm, 3));
        scene_manager_handle_tick_event(sm);
        EXPECT_EQ(calls, "");

        scene_manager_next_scene(sm, 0);
        // The old scene is exited before the new one is entered, and it stays on the stack beneath
        // it.
        scene_manager_next_scene(sm, 1);
        EXPECT_EQ(calls, "enter0 exit0 enter1 ");
        calls.clear();
        EXPECT_TRUE(scene_manager_handle_custom_event(sm, 3));
        scene_manager_handle_tick_event(sm);
        consume_back = true;
        // The scene takes the Back, so the stack does not change and neither exit nor enter is
        // called.
        EXPECT_TRUE(scene_manager_handle_back_event(sm));
        EXPECT_EQ(calls, "event1:0/3 event1:2/0 event1:1/0 ");
        calls.clear();
        consume_back = false;
        // Not taken this time: scene 1 is exited and scene 0 entered again. The result is still
        // true because there was a scene to return to.
        EXPECT_TRUE(scene_manager_handle_back_event(sm));
        EXPECT_EQ(calls, "event1:1/0 exit1 enter0 ");
        calls.clear();
        // Scene 0 is the last one. It gets the event and its exit, and false tells the caller that
        // nothing is left to go back to.
        EXPECT_FALSE(scene_manager_handle_back_event(sm));
        EXPECT_EQ(calls, "event0:1/0 exit0 ");

        // State is stored per scene id and does not need the scene to be current: scene 1 was left
        // above, and scene 0 keeps its initial 0.
        scene_manager_set_scene_state(sm, 1, 77);
        EXPECT_EQ(scene_manager_get_scene_state(sm, 1), 77u);
        EXPECT_EQ(scene_manager_get_scene_state(sm, 0), 0u);
        scene_manager_free(sm);
    });
    EXPECT_RUN_OK(run);
}

TEST(SceneManager, DispatcherWiringRunsScenesOnTheLoopWithItsTick) {
    auto run = run_runtime([] {
        make_gui();
        static SceneManager* sm;
        static ViewDispatcher* d;
        static int ticks;
        sm = scene_manager_alloc(&handlers, nullptr);
        d = view_dispatcher_alloc();
        view_dispatcher_set_tick_event_callback(
            d,
            [](void*) {
                scene_manager_handle_tick_event(sm);
                // The third tick ends the loop; at a period of 100 that is after 300 ticks.
                if(++ticks == 3) view_dispatcher_stop(d);
            },
            100);
        view_dispatcher_set_custom_event_callback(
            d, [](void*, uint32_t e) { return scene_manager_handle_custom_event(sm, e); });
        scene_manager_next_scene(sm, 1);
        // Sent before the loop runs, so it is delivered ahead of the first tick, to scene 1, which
        // is already entered.
        view_dispatcher_send_custom_event(d, 5);
        uint32_t t0 = tovi_get_tick();
        view_dispatcher_run(d);
        // Handling the custom event at the start must not shift or replace a tick.
        EXPECT_EQ(tovi_get_tick() - t0, 300u);
        EXPECT_EQ(calls, "enter1 event1:0/5 event1:2/0 event1:2/0 event1:2/0 ");
        view_dispatcher_free(d);
        scene_manager_free(sm);
    });
    EXPECT_RUN_OK(run);
}

TEST(ViewDispatcher, MisuseStopsTheSystem) {
    // Each body breaks one rule and ends its run, so every case gets a runtime of its own in the
    // loop below.
    const struct {
        const char* name;
        void (*body)();
    } cases[] = {
        {"duplicate id",
         [] {
             ViewDispatcher* d = view_dispatcher_alloc();
             view_dispatcher_add_view(d, 1, view_alloc());
             view_dispatcher_add_view(d, 1, view_alloc());
         }},
        {"unknown id", [] { view_dispatcher_switch_to_view(view_dispatcher_alloc(), 3); }},
        {"remove unknown id", [] { view_dispatcher_remove_view(view_dispatcher_alloc(), 3); }},
        {"free with views",
         [] {
             ViewDispatcher* d = view_dispatcher_alloc();
             view_dispatcher_add_view(d, 1, view_alloc());
             view_dispatcher_free(d);
         }},
        {"tick on a borrowed loop",
         [] {
             // This dispatcher is given an event loop from outside instead of having its own, and
             // a tick callback is then refused.
             ViewDispatcher* d = view_dispatcher_alloc_ex(tovi_event_loop_alloc());
             view_dispatcher_set_tick_event_callback(d, [](void*) {}, 10);
         }},
        {"attach twice",
         [] {
             Gui* gui = make_gui();
             ViewDispatcher* d = view_dispatcher_alloc();
             view_dispatcher_attach_to_gui(d, gui, ViewDispatcherTypeWindow);
             view_dispatcher_attach_to_gui(d, gui, ViewDispatcherTypeWindow);
         }},
        {"second model",
         [] {
             View* v = view_alloc();
             view_allocate_model(v, ViewModelTypeLockFree, 4);
             view_allocate_model(v, ViewModelTypeLockFree, 4);
         }},
        {"scene out of range", [] { scene_manager_next_scene(scene_manager_alloc(&handlers, nullptr), 2); }},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_crash(run_runtime(c.body), "tovi_check failed");
    }
    // A value outside the handled model or dispatcher types ends with a different message from the
    // failed checks above.
    expect_crash(run_runtime([] { view_allocate_model(view_alloc(), (ViewModelType)3, 4); }), "Fatal Error");
    expect_crash(run_runtime([] {
                     view_dispatcher_attach_to_gui(view_dispatcher_alloc(), make_gui(), (ViewDispatcherType)3);
                 }),
                 "Fatal Error");
}
