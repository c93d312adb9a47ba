/*
 * Brings up the notification service on simulated hardware and lets tests drive it and see what it
 * did. start_service prepares the hardware, creates the records and starts the storage and
 * notification threads; it must run before press and show, which need the input hub and the
 * service's queue. Tests then post events or sequences, let virtual time pass, and read the LED
 * driver model's history back as timed steps. The screen calls are empty functions, so nothing is
 * drawn.
 */
#include "notification_test_support.h"

#include <cstring>

#include "applications.h"
#include "core/kernel.h"
#include "core/record.h"
#include "core/thread.h"
#include "i2c_model.h"
#include "tovi_hal_board_steps.h"
#include "tovi_hal_bus.h"
#include "tovi_hal_clock.h"
#include "tovi_hal_gpio.h"
#include "tovi_hal_i2c.h"
#include "tovi_hal_light.h"
#include "tovi_hal_resources.h"
#include "tovi_hal_speaker.h"
#include "vibro_model.h"

// No service table: each test starts the threads it needs.
const VantrelInternalApplication VANTREL_SERVICES[] = {
    {.app = nullptr, .name = nullptr, .appid = nullptr, .stack_size = 0, .icon = nullptr,
     .flags = VantrelInternalApplicationFlagDefault},
};
// C++ has no zero-length arrays, so the table holds one null entry and this count says that none
// of it is to be used.
const size_t VANTREL_SERVICES_COUNT = 0;

// --- the status-bar calls of the storage service, and the "gui" record ------------------

struct Gui {
    int unused;
};
struct ViewPort {
    int unused;
};

// Every call returns the same static object, so there is nothing to free and two callers would
// share it.
ViewPort* view_port_alloc(void) {
    static ViewPort port;
    return &port;
}
void view_port_set_width(ViewPort*, uint8_t) {
}
void view_port_draw_callback_set(ViewPort*, ViewPortDrawCallback, void*) {
}
void view_port_enabled_set(ViewPort*, bool) {
}
void gui_add_view_port(Gui*, ViewPort*, GuiLayer) {
}
void canvas_draw_icon(Canvas*, int32_t, int32_t, const Icon*) {
}

namespace storage_test {
Card& card() {
    static Card c;
    return c;
}
} // namespace storage_test

namespace notification_test {

namespace {
Gui g_gui;
ToviPubSub* g_input = nullptr;
} // namespace

NotificationSettings default_settings() {
    NotificationSettings s{};
    s.version = 2;
    s.display_brightness = 1.0f;
    s.led_brightness = 1.0f;
    s.speaker_volume = 1.0f;
    s.display_off_delay_ms = 30000;
    s.contrast = 0;
    s.vibro_on = true;
    return s;
}

// Bytes 1 to 3, 22 and 23 belong to no field and stay 0. With the default delay of 30000, which is
// 0x7530, bytes 16 to 19 are 30 75 00 00.
std::vector<uint8_t> settings_bytes(const NotificationSettings& s) {
    // Written out field by field: the file's layout, not the compiler's.
    std::vector<uint8_t> b(24, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for(int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    auto bits = [](float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return u;
    };
    b[0] = s.version;
    put32(4, bits(s.display_brightness));
    put32(8, bits(s.led_brightness));
    put32(12, bits(s.speaker_volume));
    put32(16, s.display_off_delay_ms);
    b[20] = static_cast<uint8_t>(s.contrast);
    b[21] = s.vibro_on ? 1 : 0;
    return b;
}

// The models are touched before the drivers run, and the I2C bus is ready before the light driver,
// whose chip sits on it.
void start_hardware() {
    i2c_model::controller(0);
    lp5562_model::chip();
    vibro_model::vibro();
    tovi_hal_clock_init_early();
    tovi_hal_bus_init_early();
    tovi_hal_resources_init_early();
    tovi_hal_clock_init();
    tovi_hal_i2c_init_early();
    // The motor pin as the board's resources leave it: a low push-pull output.
    tovi_hal_gpio_write(&gpio_vibro, false);
    tovi_hal_gpio_init_simple(&gpio_vibro, GpioModeOutputPushPull);
    tovi_hal_light_init();
    tovi_hal_speaker_init();
}

NotificationApp* start_service() {
    start_hardware();
    tovi_record_create("gui", &g_gui);
    g_input = tovi_pubsub_alloc();
    tovi_record_create(RECORD_INPUT_EVENTS, g_input);

    ToviThread* storage = tovi_thread_alloc_service("StorageSrv", 3072, storage_srv, nullptr);
    tovi_thread_set_appid(storage, "storage");
    tovi_thread_start(storage);

    ToviThread* thread = tovi_thread_alloc_service("NotificationSrv", 1536, notification_srv, nullptr);
    tovi_thread_set_appid(thread, "notification");
    tovi_thread_start(thread);
    auto* app = static_cast<NotificationApp*>(tovi_record_open(RECORD_NOTIFICATION));
    // The start's own backlight sequence first.
    static const NotificationSequence nothing = {nullptr};
    // The empty sequence queues behind earlier messages, so its completion means that they were
    // handled.
    show(app, &nothing);
    return app;
}

ToviPubSub* input_hub() {
    return g_input;
}

void press(InputKey key, InputType type) {
    InputEvent event{};
    event.key = key;
    event.type = type;
    tovi_pubsub_publish(g_input, &event);
}

// The message points at the flag and the sequence, so both must stay alive until the service sets
// bit 0; the flag is freed only after the wait. Calling this on the service's own thread would
// block for good.
void show(NotificationApp* app, const NotificationSequence* sequence, NotificationAppMessageType type) {
    ToviEventFlag* done = tovi_event_flag_alloc();
    NotificationAppMessage m = {.sequence = sequence, .type = type, .back_event = done};
    tovi_message_queue_put(app->queue, &m, ToviWaitForever);
    tovi_event_flag_wait(done, 1, ToviFlagWaitAny, ToviWaitForever);
    tovi_event_flag_free(done);
}

void wait_ms(uint32_t ms) {
    tovi_delay_tick(ms);
}

double ms_since(uint64_t cycle) {
    return static_cast<double>(vcpu::now() - cycle) / kCyclesPerMs;
}

std::vector<Step> steps(lp5562_model::Channel channel, uint64_t since) {
    std::vector<Step> out;
    for(const auto& c : lp5562_model::chip().history(channel)) {
        // Skipping earlier entries also keeps the unsigned subtraction below from wrapping. An
        // entry exactly at `since` stays, with at_ms 0.
        if(c.cycle < since) continue;
        out.push_back({c.pwm, static_cast<double>(c.cycle - since) / kCyclesPerMs});
    }
    return out;
}

uint8_t pwm(lp5562_model::Channel channel) {
    return lp5562_model::chip().pwm(channel);
}

} // namespace notification_test
