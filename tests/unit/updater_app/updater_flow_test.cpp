// The updater as a service among the GUI and storage services: the card starts the update,
// the failure screen appears, and only OK (retry) and a long Back (abort) act on a failure.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/kernel.h"
#include "core/message_queue.h"
#include "core/record.h"
#include "core/thread.h"
#include "gui/gui_i.h"
#include "gui/view_dispatcher_i.h"
#include "gui/view_port_i.h"
#include "notification_app.h"
#include "notification_messages.h"
#include "pkg_formats.h"
#include "screen_support.h"
#include "storage_test_support.h"
#include "test_util.h"
#include "tovi_hal_bt.h"
#include "tovi_hal_power.h"
#include "tovi_hal_rtc.h"
#include "update_operation.h"
#include "vcpu.h"

// The card of the storage backend double; the rest of its support file would replace the GUI.
namespace storage_test {
// The object lives in a function-local static, so the reference stays the same for the whole
// program. Tests start from a clean card by assigning a new Card over it, which also empties the
// call log that runs() counts.
Card& card() {
    static Card c;
    return c;
}
} // namespace storage_test

using namespace updater_test;
using storage_test::card;
using test::run_runtime;

namespace {

ToviPubSub* input_hub;
NotificationApp notification_double;
std::vector<const NotificationSequence*> sequences;
std::vector<uint8_t> frame;
int frames;
Gui* gui;

// Every run of the worker asks for the pointer file first.
int runs() {
    // Adds 1 for each logged call equal to "stat /.vupdate". The text must match exactly, and the
    // path has no "/ext" prefix, because the card double stores paths from its own root.
    int n = 0;
    for(const std::string& c : card().calls) n += c == "stat /.vupdate";
    return n;
}

// The input and notification records are created before the threads that may want them are
// started, and the updater comes last, after the GUI and storage records have been opened. Keep
// this order when adding a service.
void start_services() {
    input_hub = tovi_pubsub_alloc();
    tovi_record_create(RECORD_INPUT_EVENTS, input_hub);

    notification_double.queue = tovi_message_queue_alloc(16, sizeof(NotificationAppMessage));
    tovi_record_create(RECORD_NOTIFICATION, &notification_double);
    ToviThread* n = tovi_thread_alloc_ex(
        "NotificationSrv", 1024,
        [](void*) -> int32_t {
            for(;;) {
                NotificationAppMessage m;
                tovi_message_queue_get(notification_double.queue, &m, ToviWaitForever);
                // Keeps the address of the sequence and plays nothing. A test can therefore check
                // a notification by comparing pointers with the sequence constant.
                sequences.push_back(m.sequence);
            }
        },
        nullptr);
    tovi_thread_start(n);

    // Selected before the GUI thread starts, the same order make_canvas keeps between the display
    // setup and the canvas.
    canvas_set_display_setup(canvas_display_setup_null);
    ToviThread* g = tovi_thread_alloc_ex("GuiSrv", 2048, gui_srv, nullptr);
    tovi_thread_set_priority(g, ToviThreadPriorityHigh);
    tovi_thread_start(g);
    gui = (Gui*)tovi_record_open(RECORD_GUI);
    frames = 0;
    // Copies the buffer on each call, so `frame` keeps the last picture even after the canvas is
    // drawn again. `frames` counts from this registration on; what the GUI drew earlier is not in
    // it.
    canvas_add_framebuffer_callback(
        gui->canvas,
        [](uint8_t* data, size_t size, CanvasOrientation, void*) {
            frame.assign(data, data + size);
            frames++;
        },
        nullptr);

    ToviThread* s = tovi_thread_alloc_service("StorageSrv", 3072, storage_srv, nullptr);
    tovi_thread_set_appid(s, "storage");
    tovi_thread_start(s);
    tovi_record_open(RECORD_STORAGE);

    ToviThread* u = tovi_thread_alloc_service("UpdaterSrv", 2048, updater_srv, nullptr);
    tovi_thread_set_appid(u, "updater");
    tovi_thread_start(u);
}

// The view on the screen, through the GUI's full-screen layer.
View* shown_view() {
    // Reads GUI internals: the first full-screen view port is taken to belong to a ViewDispatcher,
    // whose pointer is its draw context. The cast holds only under that condition. With no
    // full-screen view port the result is nullptr, which shown_status turns into an empty string.
    ViewPortArray& full = gui->layers[GuiLayerFullscreen];
    if(full.count == 0) return nullptr;
    return ((ViewDispatcher*)full.items[0]->draw_callback_context)->current_view;
}

// What the view draws for this state.
std::vector<uint8_t> expected_screen(const char* status, uint8_t progress, bool failed) {
    // Made on the first call and reused; draw_view blanks it before each drawing, so nothing
    // carries over between calls. The expected picture comes from the view's own drawing code, so
    // comparing it with `frame` checks which state is shown, not whether the pixels are right.
    static Canvas* canvas = make_canvas();
    UpdaterMainView* v = updater_main_alloc();
    updater_main_model_set_state(v, status, progress, failed);
    draw_view(v, canvas);
    // 1024 bytes are 128 columns times 64 rows at one bit each. Pixel (82, 29), for instance, is
    // bit 5 of byte 3 * 128 + 82 = 466.
    std::vector<uint8_t> out(canvas_get_buffer(canvas), canvas_get_buffer(canvas) + 1024);
    updater_main_free(v);
    return out;
}

// Sends a whole key stroke: press, the given type, release. The three events share one sequence
// number and the next stroke gets the following one, so the first call sends three events numbered
// 1 and the second three numbered 2.
void press(InputKey key, InputType type) {
    static uint32_t counter = 1;
    for(InputType t : {InputTypePress, type, InputTypeRelease}) {
        InputEvent e{};
        e.sequence_counter = counter;
        e.key = key;
        e.type = t;
        tovi_pubsub_publish(input_hub, &e);
    }
    counter++;
}

void put(const std::string& path, const std::string& text) {
    card().files[path] = std::vector<uint8_t>(text.begin(), text.end());
}

// The hook prints what is left of the armed update when the run halts, and the tests search
// run.output for that line after the run. The flush pushes the text out before the run ends;
// without it the line could stay in the stdio buffer.
void report_disarm_at_halt() {
    vcpu::on_halt([](int status) {
        std::printf("halt %d: pointer %d, index %lx, boot %d\n", status, (int)card().files.count("/.vupdate"),
                    (unsigned long)tovi_hal_rtc_get_register(ToviHalRtcRegisterUpdateFolderFSIndex),
                    (int)tovi_hal_rtc_get_boot_mode());
        std::fflush(stdout);
    });
}

TEST(UpdaterFlow, CardStartsTheUpdateOnce) {
    struct Case {
        const char* name;
        bool present_at_start;
    };
    static const Case kCases[] = {{"card in at start", true}, {"card inserted later", false}};
    for(const Case& c : kCases) {
        // The body passed to run_runtime captures nothing, so the current case reaches it through
        // a static pointer.
        static const Case* cur;
        cur = &c;
        auto run = run_runtime([] {
            card() = storage_test::Card{};
            card().present = cur->present_at_start;
            // The directory exists but holds no update.vuf, so the worker starts, gets as far as
            // the manifest and stops with the load error expected below.
            card().dirs.insert("/update");
            start_services();
            tovi_delay_tick(1000);
            if(!cur->present_at_start) {
                EXPECT_EQ(frame, expected_screen("Waiting for SD card", 0, false));
                EXPECT_EQ(runs(), 0);
                card().present = true;
                tovi_delay_tick(3000);
            }
            // Exactly one run after the long wait: the failed update is not started again by
            // itself, although the card is still in.
            EXPECT_EQ(runs(), 1);
            EXPECT_EQ(frame, expected_screen("Manifest load error\n#[1-30]", 1, true));
            EXPECT_EQ(sequences.front(), &sequence_display_backlight_enforce_on);
        });
        EXPECT_RUN_OK(run) << c.name;
    }
}

TEST(UpdaterFlow, KeysAfterAFailure) {
    struct Case {
        const char* name;
        std::vector<std::pair<InputKey, InputType>> keys;
        // Counts the run made at start as well, so one retry gives 2 and a key without effect
        // leaves 1.
        int runs;
        bool resets;
    };
    static const Case kCases[] = {
        {"short OK retries", {{InputKeyOk, InputTypeShort}}, 2, false},
        {"OK twice retries twice", {{InputKeyOk, InputTypeShort}, {InputKeyOk, InputTypeShort}}, 3, false},
        {"short Back, long OK and the arrows do nothing",
         {{InputKeyBack, InputTypeShort},
          {InputKeyOk, InputTypeLong},
          {InputKeyUp, InputTypeShort},
          {InputKeyLeft, InputTypeLong}},
         1,
         false},
        {"long Back disarms and resets", {{InputKeyBack, InputTypeLong}}, 1, true},
    };
    for(const Case& c : kCases) {
        static const Case* cur;
        cur = &c;
        auto run = run_runtime([] {
            card() = storage_test::Card{};
            // The pointer names a manifest that is not on the card, so the first run ends in the
            // pointer error and leaves the failure screen up for the keys.
            put("/.vupdate", "/ext/update/p/update.vuf");
            report_disarm_at_halt();
            start_services();
            tovi_delay_tick(1000);
            const auto failed = expected_screen("Manifest pointer error\n#[1-20]", 1, true);
            ASSERT_EQ(frame, failed);
            for(const auto& [key, type] : cur->keys) {
                press(key, type);
                // Gives a retry time to run and fail again before the next key. That is why two OK
                // strokes give three runs, and why the screen is the same failure screen at the
                // end.
                tovi_delay_tick(500);
            }
            EXPECT_EQ(runs(), cur->runs);
            EXPECT_EQ(frame, failed);
            EXPECT_EQ(card().files.count("/.vupdate"), 1u);
        });
        if(c.resets) {
            EXPECT_EQ(run.status, vcpu::ExitReset) << c.name << "\n" << run.output;
            // After an abort the pointer file must be gone and the index and boot mode must hold
            // the values in this text. In the cases without a reset the pointer file must still be
            // there.
            EXPECT_NE(run.output.find("pointer 0, index 7fffffff, boot 0"), std::string::npos) << run.output;
        } else {
            EXPECT_RUN_OK(run) << c.name;
        }
    }
}

// Builds n pairs separated by single spaces, with none at the end: zeros(3) is "00 00 00" and
// zeros(0) is empty.
std::string zeros(size_t n) {
    std::string s;
    for(size_t i = 0; i < n; i++) s += i ? " 00" : "00";
    return s;
}

std::string firmware_manifest() {
    return "Filetype: Vantrel firmware upgrade configuration\nVersion: 2\nInfo: t\nTarget: 0\nLoader: l\n"
           "Loader CRC: 00 00 00 00\nFirmware: f.dfu\nRadio: \nRadio address: 00 00 0D 08\n"
           "Radio version: 01 11 03 00 04 01\nRadio CRC: 00 00 00 00\nResources: \nOB reference: " +
           zeros(128) + "\nOB mask: " + zeros(128) + "\nOB write mask: " + zeros(128) + "\nSplashscreen: \n";
}

std::string shown_status() {
    View* v = shown_view();
    if(!v) return "";
    auto* m = (UpdaterProgressModel*)view_get_model(v);
    // Copied into a std::string before the model is given back, since the characters belong to the
    // model. Each view_get_model needs its commit; passing false asks for no redraw, so polling
    // adds no frames.
    std::string s = tovi_string_get_cstr(m->status);
    view_commit_model(v, false);
    return s;
}

// Keys while the worker writes the flash: the update goes on to its end and its own reset.
TEST(UpdaterFlow, KeysWhileTheWorkerRunsDoNothing) {
    auto run = run_runtime(
        [] {
            card() = storage_test::Card{};
            card().dirs.insert("/update");
            put("/update/update.vuf", firmware_manifest());
            card().files["/update/f.dfu"] =
                vantrel_pkg::make_dfu({{0x08000000, std::vector<uint8_t>(64 * 1024, 0x5A)}}, {});
            vcpu::on_halt([](int status) {
                std::printf("halt %d at %u ms after %d frames, last status \"%s\"\n", status, tovi_get_tick(), frames,
                            shown_status().c_str());
                std::fflush(stdout);
            });
            tovi_hal_bt_init(); // the flash writes coordinate with core 2, as in the image
            tovi_hal_power_insomnia_enter(); // no deep sleep: this runtime has no serial console set up
            start_services();
            // Polls one tick at a time so the keys start as soon as the flash stage shows. If the
            // stage does not come within 2000 ticks, the assertion below prints the status reached
            // instead.
            for(int i = 0; i < 2000 && shown_status() != "Writing flash"; i++) tovi_delay_tick(1);
            ASSERT_EQ(shown_status(), "Writing flash");
            // Includes both strokes that act on a failure screen, long Back and short OK. The
            // status is checked after each one to show that the worker is still writing when the
            // key arrives.
            for(auto [key, type] : {std::pair{InputKeyBack, InputTypeLong}, {InputKeyOk, InputTypeShort},
                                    {InputKeyBack, InputTypeShort}, {InputKeyBack, InputTypeLong}}) {
                press(key, type);
                tovi_delay_tick(2);
                EXPECT_EQ(shown_status(), "Writing flash");
            }
            EXPECT_EQ(runs(), 1);
            tovi_delay_tick(60000); // the worker's reset ends the run before this
            ADD_FAILURE() << "no reset after the update";
        },
        {.stack_size = 8192});
    EXPECT_EQ(run.status, vcpu::ExitReset) << run.output;
    EXPECT_NE(run.output.find("last status \"Restarting...\""), std::string::npos) << run.output;
}

// The idle timeout counts ticks without a running worker; the reset comes on the tick whose
// count before it is above the limit.
TEST(UpdaterFlow, IdleTimeoutDisarmsAndResets) {
    struct Case {
        int32_t idle_ticks;
        int ticks;
        bool resets;
    };
    // The effective limit is 4294966. Starting there, the first tick sees 4294966, which is not
    // above it, and the second sees 4294967 and resets. Starting at 4294965, two ticks see 4294965
    // and 4294966, so nothing happens.
    static const Case kCases[] = {{0, 3, false}, {4294965, 2, false}, {4294966, 1, false}, {4294966, 2, true},
                                  {4294967, 1, true}};
    for(const Case& c : kCases) {
        static const Case* cur;
        cur = &c;
        auto run = run_runtime([] {
            card() = storage_test::Card{};
            // Without a card the updater service stays at its waiting screen and starts no worker,
            // so a reset in this run can come from the ticks sent below.
            card().present = false;
            put("/.vupdate", "/ext/update/p/update.vuf");
            report_disarm_at_halt();
            start_services();
            // A separate Updater, zeroed except for the task and the counter, lets the handler be
            // called directly. The counter can then start next to the limit instead of waiting
            // millions of ticks.
            Updater updater{};
            updater.update_task = update_task_alloc();
            updater.idle_ticks = cur->idle_ticks;
            for(int i = 0; i < cur->ticks; i++) {
                SceneManagerEvent tick = {.type = SceneManagerEventTypeTick, .event = 0};
                EXPECT_FALSE(updater_scene_main_on_event(&updater, tick)) << "ticks are not consumed";
            }
            EXPECT_EQ(updater.idle_ticks, cur->idle_ticks + cur->ticks);
            update_task_free(updater.update_task);
        });
        if(c.resets) {
            EXPECT_EQ(run.status, vcpu::ExitReset) << c.idle_ticks << "\n" << run.output;
            // The pointer count is left out of the searched text because the card is absent in
            // this test.
            EXPECT_NE(run.output.find("index 7fffffff, boot 0"), std::string::npos) << run.output;
        } else {
            EXPECT_RUN_OK(run) << c.idle_ticks;
        }
    }
}

} // namespace
