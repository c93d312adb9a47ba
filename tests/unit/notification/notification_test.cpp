/*
 * Drives the notification service inside a simulated runtime and checks what the modelled LEDs,
 * backlight, motor, speaker and card did. Each test body fills the RAM card with
 * card_with_settings() before start_service(), because the service reads its settings as it
 * starts. It then plays sequences with show() and compares the recorded hardware history, in time
 * since a cycle count taken beforehand, with expected values. show() returns when the sequence has
 * been worked through, so many checks follow it without a wait. The result of the run is checked
 * outside the body, since a crash or log line belongs to the whole run.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/kernel.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/record.h"
#include "core/thread.h"
#include "notification_test_support.h"
#include "speaker_model.h"
#include "test_util.h"
#include "tovi_hal_rtc.h"
#include "tovi_hal_speaker.h"
#include "vibro_model.h"

using lp5562_model::Channel;
using namespace notification_test;

namespace {

// Half of the period is lit. The LED's own program does the timing, so the blinking test sees
// about 47 ms on and 47 ms off instead of exactly 50.
constexpr NotificationMessage kBlinkRed = {.type = NotificationMessageTypeLedBlinkStart,
                                           .data = {.led_blink = {.on_time = 50, .period = 100, .color = LightRed}}};
constexpr NotificationMessage kVibroOn = {.type = NotificationMessageTypeVibro, .data = {.vibro = {.on = true}}};
constexpr NotificationMessage kForceVibroOn = {.type = NotificationMessageTypeForceVibroSetting,
                                               .data = {.forced_settings = {.speaker_volume = 0, .vibro = true,
                                                                            .display_brightness = 0}}};
constexpr NotificationMessage kForceVibroOff = {.type = NotificationMessageTypeForceVibroSetting,
                                                .data = {.forced_settings = {.speaker_volume = 0, .vibro = false,
                                                                             .display_brightness = 0}}};
constexpr NotificationMessage kSound440 = {.type = NotificationMessageTypeSoundOn,
                                           .data = {.sound = {.frequency = 440.0f, .volume = 1.0f}}};
constexpr NotificationMessage kForceVolumeHalf = {.type = NotificationMessageTypeForceSpeakerVolumeSetting,
                                                  .data = {.forced_settings = {.speaker_volume = 0.5f, .vibro = false,
                                                                               .display_brightness = 0}}};
constexpr NotificationMessage kDelay100 = {.type = NotificationMessageTypeDelay, .data = {.delay = {.length = 100}}};
constexpr NotificationMessage kForceBacklightHalf = {
    .type = NotificationMessageTypeForceDisplayBrightnessSetting,
    .data = {.forced_settings = {.speaker_volume = 0, .vibro = false, .display_brightness = 0.5f}}};
constexpr NotificationMessage kRed200 = {.type = NotificationMessageTypeLedRed, .data = {.led = {.value = 200}}};
constexpr NotificationMessage kBrightnessApply = {.type = NotificationMessageTypeLedBrightnessSettingApply,
                                                  .data = {}};
constexpr NotificationMessage kRed100 = {.type = NotificationMessageTypeLedRed, .data = {.led = {.value = 100}}};

// A card holding `bytes` as the settings file (none when empty and `file` is false).
void card_with_settings(bool file, const std::vector<uint8_t>& bytes = {}) {
    // The card is shared state, so each field a test may have changed is set again here. A test
    // that wants no card must clear `present` after this call.
    auto& card = storage_test::card();
    card.backend = storage_test::Backend::Ram;
    card.present = true;
    card.dirs = {"", "/.int"};
    card.files.clear();
    // The flag alone decides: with `file` true and no bytes the card gets an empty file, and with
    // `file` false the bytes are ignored.
    if(file) card.files[kSettingsFile] = bytes;
}

// Where a channel stood after each change, with the change's time.
std::string trace(const std::vector<Step>& list) {
    std::string out;
    // The cast drops the fraction, so a change at 56.4 ms prints as 56 and can look inside a
    // window ending at 56 that it really missed.
    for(const auto& s : list) out += std::to_string(s.pwm) + "@" + std::to_string(static_cast<int>(s.at_ms)) + " ";
    return out;
}

// When the channel took the value; the bounds allow for the bus time of the LED writes
// before it (about 1 ms per write on the 100 kHz bus).
struct Expected {
    uint8_t pwm;
    // Both bounds are inclusive and count in milliseconds from the start time handed to steps().
    double from_ms, to_ms;
};

void expect_steps(const std::vector<Step>& got, const std::vector<Expected>& want) {
    // The sizes must match before the loop, which indexes `got` by the length of `want`. ASSERT
    // leaves this helper and not its caller, so the other channels are still checked after a
    // failure.
    ASSERT_EQ(got.size(), want.size()) << trace(got);
    for(size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(got[i].pwm, want[i].pwm) << i << ": " << trace(got);
        EXPECT_GE(got[i].at_ms, want[i].from_ms) << i << ": " << trace(got);
        EXPECT_LE(got[i].at_ms, want[i].to_ms) << i << ": " << trace(got);
    }
}

} // namespace

// What a sequence leaves on the LED, and for how long: values stay while the sequence runs
// (through its delays) and are reset at its end unless it says otherwise.
TEST(NotificationSequence, LedValuesLastAsLongAsTheSequence) {
    struct Case {
        const char* name;
        std::vector<const NotificationMessage*> messages;
        // An empty list is a real expectation: the channel must not change at all during the
        // sequence.
        std::vector<Expected> red, green, blue;
    };
    // The windows widen along a sequence because the bus time of each write adds up. In the green
    // case the three delays of 50 ms put the last change at 153 ms at the earliest, and 171 ms
    // leaves 18 ms for writes and tick rounding.
    static const std::vector<Case> cases = {
        {"red, delay 50, red off",
         {&message_red_255, &message_delay_50, &message_red_0},
         {{255, 0, 2}, {0, 51, 56}},
         {},
         {}},
        {"red alone flashes only between its application and the reset",
         {&message_red_255},
         {{255, 0, 2}, {0, 0, 5}},
         {},
         {}},
        {"red and blue kept by do-not-reset",
         {&message_red_255, &message_blue_255, &message_do_not_reset},
         {{255, 0, 2}},
         {},
         {{255, 0, 4}}},
        {"green for 50 ms twice",
         {&message_green_255, &message_delay_50, &message_green_0, &message_delay_50, &message_green_255,
          &message_delay_50},
         {},
         {{255, 0, 3}, {0, 51, 57}, {255, 102, 114}, {0, 153, 171}},
         {}},
        {"blinking stops with the sequence",
         {&kBlinkRed, &message_delay_50, &message_delay_50, &message_delay_50},
         // After the program's load (about 28 ms of bus time): 47 ms on, 47 ms off, until
         // the reset stops the engine.
         {{255, 20, 35}, {0, 67, 82}, {255, 114, 129}, {0, 161, 176}},
         {},
         {}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = test::run_runtime([&c] {
            card_with_settings(false);
            NotificationApp* app = start_service();
            // Gives the work begun at start a second to finish, so that the times after t0 belong
            // to the sequence.
            wait_ms(1000);
            // The case is const and its list has no terminator, so a copy is made and closed with
            // the null pointer that marks the end of a sequence.
            std::vector<const NotificationMessage*> list = c.messages;
            list.push_back(nullptr);
            uint64_t t0 = vcpu::now();
            // A NotificationSequence is an array of message pointers, so the vector's storage can
            // stand in for one. `list` must stay alive and unresized while the service reads it.
            show(app, reinterpret_cast<const NotificationSequence*>(list.data()));
            // Much longer than the longest case (under 200 ms), so a late or repeated change would
            // appear as an extra step and fail the size check.
            wait_ms(1000);
            expect_steps(steps(Channel::Red, t0), c.red);
            expect_steps(steps(Channel::Green, t0), c.green);
            expect_steps(steps(Channel::Blue, t0), c.blue);
        });
        EXPECT_RUN_OK(run);
    }
}

// The LEDs kept by do-not-reset go off with the next sequence that shows LED values.
TEST(NotificationSequence, KeptLedsGoOffWithTheNextLedSequence) {
    auto run = test::run_runtime([] {
        card_with_settings(false);
        NotificationApp* app = start_service();
        static const NotificationSequence keep = {&message_red_255, &message_blue_255, &message_do_not_reset, nullptr};
        static const NotificationSequence green = {&message_green_255, &message_delay_50, nullptr};
        show(app, &keep);
        // Kept values have no time limit of their own: after 5 s without another sequence both
        // channels must still be at full.
        wait_ms(5000);
        EXPECT_EQ(pwm(Channel::Red), 255);
        EXPECT_EQ(pwm(Channel::Blue), 255);
        show(app, &green);
        // Red and blue were put out by the new sequence, and green by its own reset, as this list
        // has no do-not-reset message. Reading straight after show() works because the reset has
        // been done by then.
        EXPECT_EQ(pwm(Channel::Red), 0);
        EXPECT_EQ(pwm(Channel::Green), 0);
        EXPECT_EQ(pwm(Channel::Blue), 0);
    });
    EXPECT_RUN_OK(run);
}

// A lit internal layer is blanked for 100 ms before notification values show, and comes back
// after the sequence.
TEST(NotificationLayers, InternalValueReturnsAfterTheNotification) {
    auto run = test::run_runtime([] {
        card_with_settings(false);
        NotificationApp* app = start_service();
        static const NotificationSequence internal = {&kRed100, nullptr};
        static const NotificationSequence green = {&message_green_255, &message_delay_50, nullptr};
        // The same kind of list sent to the internal layer is not reset at its end, so red stays
        // at 100 without a do-not-reset message.
        show(app, &internal, InternalLayerMessage);
        EXPECT_EQ(pwm(Channel::Red), 100);
        uint64_t t0 = vcpu::now();
        show(app, &green);
        // Red goes dark at once, the blanking takes 100 ms and the delay 50 ms. So green lights
        // from 101 ms, and from 152 ms green goes out and red returns to 100.
        expect_steps(steps(Channel::Red, t0), {{0, 0, 2}, {100, 152, 160}});
        expect_steps(steps(Channel::Green, t0), {{255, 101, 106}, {0, 152, 160}});
        // The layer index shows that the notification layer has let go of the LED. The internal
        // value was held in its own slot all along, which is what makes the return possible.
        EXPECT_EQ(app->led[0].index, LayerInternal);
        EXPECT_EQ(app->led[0].value[LayerInternal], 100);
    });
    EXPECT_RUN_OK(run);
}

// A changed LED brightness is applied again to the internal values from their last request.
TEST(NotificationLayers, BrightnessIsReappliedFromTheLastRequest) {
    auto run = test::run_runtime([] {
        NotificationSettings s = default_settings();
        s.led_brightness = 0.5f;
        card_with_settings(true, settings_bytes(s));
        NotificationApp* app = start_service();
        static const NotificationSequence red = {&kRed200, nullptr};
        static const NotificationSequence apply = {&kBrightnessApply, nullptr};
        show(app, &red, InternalLayerMessage);
        EXPECT_EQ(pwm(Channel::Red), 100);
        // The new brightness is put straight into the running service's settings, and the apply
        // message carries it to the LED. The result must be 200 * 1.0 = 200. Had the scaled 100
        // been kept as the base, applying again would give 100.
        app->settings.led_brightness = 1.0f;
        show(app, &apply, InternalLayerMessage);
        EXPECT_EQ(pwm(Channel::Red), 200);
    });
    EXPECT_RUN_OK(run);
}

// The backlight comes on at start and with every button event, and goes off the configured
// delay after the last one; holds keep it on at their value.
TEST(NotificationBacklight, OffTheDelayAfterTheLastButtonEvent) {
    struct Case {
        const char* name;
        uint32_t delay_ms;
        // Times since the start, in rising order, because the wait between two presses is an
        // unsigned difference. Each gap must be shorter than delay_ms, or the backlight would be
        // off before the press.
        std::vector<uint32_t> presses_ms;
    };
    static const Case cases[] = {
        {"default delay, no press", 30000, {}},
        {"default delay, presses", 30000, {10000, 25000}},
        {"5 s from the settings file", 5000, {4000}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = test::run_runtime([&c] {
            NotificationSettings s = default_settings();
            s.display_off_delay_ms = c.delay_ms;
            card_with_settings(true, settings_bytes(s));
            NotificationApp* app = start_service();
            uint64_t t0 = vcpu::now();
            uint32_t last = 0;
            for(uint32_t at : c.presses_ms) {
                wait_ms(at - last);
                // The backlight is still on when the button comes.
                EXPECT_EQ(pwm(Channel::White), 255);
                press(InputKeyOk, InputTypeShort);
                last = at;
            }
            // For presses at 10000 and 25000 with a delay of 30000 this is 55000. The checks then
            // fall at 54990, still on, and at 55190, off.
            uint32_t off_at = last + c.delay_ms;
            wait_ms(off_at - last - 10);
            EXPECT_EQ(pwm(Channel::White), 255) << ms_since(t0);
            // The fade begins about 10 ms into this wait and lasts about 124 ms (254 * 0.49), so
            // 200 ms covers it with some room.
            wait_ms(200);
            EXPECT_EQ(pwm(Channel::White), 0) << ms_since(t0);
            // The fade down took its 100 ms program (2 x 127 steps of 0.49 ms).
            auto down = steps(Channel::White, t0 + static_cast<uint64_t>(off_at - 10) * kCyclesPerMs);
            // front() and back() need at least one step. The window opens 10 ms before the
            // switch-off, which keeps earlier fades up out of the measurement.
            ASSERT_FALSE(down.empty());
            EXPECT_NEAR(down.back().at_ms - down.front().at_ms, 254 * 0.49, 2.0);
            EXPECT_EQ(app->display.index, LayerInternal);
        });
        EXPECT_RUN_OK(run);
    }
}

// Without a file the default delay of 30 s applies, so 31 s after the start the light is out. A
// press must then bring it back and start the delay anew.
TEST(NotificationBacklight, ButtonWhileOffSwitchesItOn) {
    auto run = test::run_runtime([] {
        card_with_settings(false);
        start_service();
        wait_ms(31000);
        EXPECT_EQ(pwm(Channel::White), 0);
        press(InputKeyUp);
        wait_ms(200);
        EXPECT_EQ(pwm(Channel::White), 255);
        // Together with the 200 ms above, this ends 30.2 s after the press: the 30 s delay plus
        // enough time for the fade down.
        wait_ms(30000);
        EXPECT_EQ(pwm(Channel::White), 0);
    });
    EXPECT_RUN_OK(run);
}

// A brightness forced for one sequence dims the backlight while it runs; the end puts the
// configured brightness back and arms the off timer.
TEST(NotificationBacklight, ForcedBrightnessLastsTheSequence) {
    auto run = test::run_runtime([] {
        card_with_settings(false);
        NotificationApp* app = start_service();
        wait_ms(20000);
        // The forced brightness comes before the backlight message, whose level it has to change.
        static const NotificationSequence dim = {&kForceBacklightHalf, &message_display_backlight_on,
                                                 &message_delay_50, nullptr};
        uint64_t t0 = vcpu::now();
        show(app, &dim);
        wait_ms(500);
        // By now the configured brightness is back, so the dimming can be found just in the
        // recorded steps. Half of 255 is 127.5, cut to 127. Without a single step the value stays
        // 255 and the check fails.
        uint8_t lowest = 255;
        for(const auto& step : steps(Channel::White, t0)) lowest = std::min(lowest, step.pwm);
        EXPECT_EQ(lowest, 127);
        EXPECT_EQ(pwm(Channel::White), 255);
        // Off 30 s after this sequence, not after the start.
        wait_ms(15000);
        // About 35.5 s after the start: a timer still counting from the start would have switched
        // the light off at 30 s.
        EXPECT_EQ(pwm(Channel::White), 255);
        wait_ms(15000);
        // About 50.5 s after the start, past the end of the sequence at roughly 20 s plus the 30 s
        // delay and the fade.
        EXPECT_EQ(pwm(Channel::White), 0);
    });
    EXPECT_RUN_OK(run);
}

// Each enforce-on adds a hold and each enforce-auto takes one away, and the backlight can time out
// only when none is left. A release without a hold must leave the count at 0 and log an error, not
// wrap round.
TEST(NotificationBacklight, HoldsAreCounted) {
    struct Case {
        const char* name;
        std::vector<const NotificationSequence*> steps;
        uint8_t lock;
        // Backlight level 31 s after the sequences, just past the default delay of 30 s.
        uint8_t after_timeout;
        bool misuse_logged;
    };
    static const Case cases[] = {
        {"one hold", {&sequence_display_backlight_enforce_on}, 1, 255, false},
        {"two holds, one release",
         {&sequence_display_backlight_enforce_on, &sequence_display_backlight_enforce_on,
          &sequence_display_backlight_enforce_auto},
         1, 255, false},
        {"two holds, two releases",
         {&sequence_display_backlight_enforce_on, &sequence_display_backlight_enforce_on,
          &sequence_display_backlight_enforce_auto, &sequence_display_backlight_enforce_auto},
         0, 0, false},
        {"a release too many",
         {&sequence_display_backlight_enforce_on, &sequence_display_backlight_enforce_on,
          &sequence_display_backlight_enforce_auto, &sequence_display_backlight_enforce_auto,
          &sequence_display_backlight_enforce_auto},
         0, 0, true},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = test::run_runtime([&c] {
            card_with_settings(false);
            NotificationApp* app = start_service();
            for(const NotificationSequence* s : c.steps) show(app, s);
            EXPECT_EQ(app->display_led_lock, c.lock);
            wait_ms(31000);
            EXPECT_EQ(pwm(Channel::White), c.after_timeout);
        });
        EXPECT_RUN_OK(run);
        // Compared for equality, so the message must also be absent from the balanced cases. The
        // escape sequence is the terminal colour reset that the log puts after its tag, and it has
        // to be matched as well.
        EXPECT_EQ(contains(run.output, "[E][NotificationSrv] \x1b[0mIncorrect BacklightEnforce use"), c.misuse_logged)
            << run.output;
    }
}

// The settings file: read at start when the card is ready, written back when it cannot be
// read, left alone when its version is another.
TEST(NotificationSettingsFile, LoadedOrReplacedAtStart) {
    struct Case {
        const char* name;
        bool file;
        std::vector<uint8_t> bytes;
        // Text that must appear in the run's output. It tells the failure cases apart where the
        // settings in force are the same defaults.
        const char* logged;
        uint32_t delay_ms;          // the settings in force
        std::vector<uint8_t> after; // the file after start
    };
    NotificationSettings custom = default_settings();
    custom.display_off_delay_ms = 5000;
    custom.led_brightness = 0.5f;
    // Brightness and contrast are checked through the bytes of the file alone; in memory the test
    // compares just the off delay.
    custom.contrast = -3;
    std::vector<uint8_t> v1 = settings_bytes(custom);
    // The version is the first byte. The rest keeps the custom values, so a service that ignored
    // the version would show a delay of 5000 instead of 30000.
    v1[0] = 1;
    std::vector<uint8_t> short_file = settings_bytes(custom);
    // Cuts the file so that it cannot be read as a whole. The defaults must then be in force and
    // also replace it on the card.
    short_file.resize(23);
    const auto defaults = settings_bytes(default_settings());
    const Case cases[] = {
        {"no file", false, {}, "[E][NotificationSrv] \x1b[0mLoad failed, ", 30000, defaults},
        {"23 bytes", true, short_file, "[E][NotificationSrv] \x1b[0mLoad failed, ", 30000, defaults},
        {"version 1", true, v1, "[E][NotificationSrv] \x1b[0mversion(1 != 2) mismatch", 30000, v1},
        {"valid", true, settings_bytes(custom), "[I][NotificationSrv] \x1b[0mLoading \"/int/.notification.settings\"",
         5000, settings_bytes(custom)},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A static can be used in the body without a capture. It is initialised once for the whole
        // loop, so the assignment has to stay separate and come before the run.
        static const Case* current;
        current = &c;
        auto run = test::run_runtime([] {
            card_with_settings(current->file, current->bytes);
            NotificationApp* app = start_service();
            EXPECT_EQ(app->settings.display_off_delay_ms, current->delay_ms);
            // Must come before the lookup below: operator[] would add an empty file to the card if
            // the service had not written one.
            ASSERT_EQ(storage_test::card().files.count(kSettingsFile), 1u);
            EXPECT_EQ(storage_test::card().files[kSettingsFile], current->after);
        });
        EXPECT_RUN_OK(run);
        EXPECT_TRUE(contains(run.output, c.logged)) << run.output;
    }
}

// The LED brightness of the settings scales the values a sequence shows.
TEST(NotificationSettingsFile, LedBrightnessScalesTheLed) {
    auto run = test::run_runtime([] {
        NotificationSettings s = default_settings();
        s.led_brightness = 0.5f;
        s.display_brightness = 0.25f;
        card_with_settings(true, settings_bytes(s));
        NotificationApp* app = start_service();
        wait_ms(500);
        // Levels are cut and not rounded: 255 * 0.25 = 63.75 gives 63, and below 255 * 0.5 = 127.5
        // gives 127.
        EXPECT_EQ(pwm(Channel::White), 63);
        // Do-not-reset keeps the value on the LED, otherwise red would read 0 once show() returns.
        static const NotificationSequence red = {&message_red_255, &message_do_not_reset, nullptr};
        show(app, &red);
        EXPECT_EQ(pwm(Channel::Red), 127);
    });
    EXPECT_RUN_OK(run);
}

// Without a card at start the defaults stay; the card's mount loads the file.
TEST(NotificationSettingsFile, CardMountLoadsTheSettings) {
    auto run = test::run_runtime([] {
        NotificationSettings s = default_settings();
        s.display_off_delay_ms = 7000;
        card_with_settings(true, settings_bytes(s));
        // Has to follow card_with_settings(), which sets the card present. The file is already on
        // it but cannot be reached until the card appears.
        storage_test::card().present = false;
        // The message about the missing card is logged at debug level while the service starts, so
        // the level must be raised before that.
        tovi_log_set_level(ToviLogLevelDebug);
        NotificationApp* app = start_service();
        EXPECT_EQ(app->settings.display_off_delay_ms, 30000u);
        storage_test::card().present = true;
        // Leaves time for the inserted card to be noticed and mounted, and for the service to
        // react to the mount.
        wait_ms(3000);
        EXPECT_EQ(app->settings.display_off_delay_ms, 7000u);
        // Loading is not saving.
        EXPECT_EQ(storage_test::card().files[kSettingsFile], settings_bytes(s));
    });
    EXPECT_RUN_OK(run);
    EXPECT_TRUE(contains(run.output, "[D][NotificationSrv] \x1b[0mSD Card not ready, skipping settings")) << run.output;
}

// The motor: the vibration setting and stealth mode, and what the sequence forces.
TEST(NotificationVibro, SettingStealthAndForce) {
    struct Case {
        const char* name;
        bool stealth;
        bool setting;
        // Goes first in the list, since it must be in effect when the motor message is handled. It
        // outweighs both stealth mode and the setting, in either direction.
        const NotificationMessage* force; // before the motor message, or null
        bool runs;
    };
    static const Case cases[] = {
        {"normal", false, true, nullptr, true},
        {"stealth", true, true, nullptr, false},
        {"stealth, forced on", true, true, &kForceVibroOn, true},
        {"stealth, forced off", true, true, &kForceVibroOff, false},
        {"switched off", false, false, nullptr, false},
        {"switched off, forced on", false, false, &kForceVibroOn, true},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = test::run_runtime([&c] {
            NotificationSettings s = default_settings();
            s.vibro_on = c.setting;
            card_with_settings(true, settings_bytes(s));
            NotificationApp* app = start_service();
            // Set after the start, so the case also shows that the service looks at the flag when
            // it handles a sequence.
            if(c.stealth) tovi_hal_rtc_set_flag(ToviHalRtcFlagStealthMode);
            // Drops anything recorded during the start, so that the first entry is the sequence's
            // own.
            vibro_model::vibro().clear_history();
            std::vector<const NotificationMessage*> list;
            if(c.force) list.push_back(c.force);
            // The list holds no message to stop the motor. The stop seen about 51 ms after t0
            // therefore comes from the reset at the end of the sequence.
            list.insert(list.end(), {&kVibroOn, &message_delay_50, nullptr});
            uint64_t t0 = vcpu::now();
            show(app, reinterpret_cast<const NotificationSequence*>(list.data()));
            const auto& h = vibro_model::vibro().history();
            if(c.runs) {
                ASSERT_EQ(h.size(), 2u);
                EXPECT_TRUE(h[0].on);
                EXPECT_FALSE(h[1].on);
                EXPECT_NEAR(static_cast<double>(h[1].cycle - t0) / kCyclesPerMs, 51, 2);
            } else {
                // A suppressed motor leaves no entry at all, not even a switch-off.
                EXPECT_TRUE(h.empty());
            }
            EXPECT_FALSE(vibro_model::vibro().on());
        });
        EXPECT_RUN_OK(run);
    }
}

// A tone plays through the sequence at its frequency and the scaled volume, and the
// speaker is given back at the end; stealth mode mutes it unless the volume is forced.
TEST(NotificationSound, ToneLastsTheSequence) {
    struct Case {
        const char* name;
        bool stealth;
        const NotificationMessage* force;
        double volume; // 0: no tone
    };
    static const Case cases[] = {
        {"normal", false, nullptr, 1.0},
        {"forced half volume", false, &kForceVolumeHalf, 0.5},
        {"stealth", true, nullptr, 0},
        {"stealth, forced volume", true, &kForceVolumeHalf, 0.5},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = test::run_runtime([&c] {
            card_with_settings(false);
            NotificationApp* app = start_service();
            if(c.stealth) tovi_hal_rtc_set_flag(ToviHalRtcFlagStealthMode);
            speaker_model::speaker().clear_history();
            std::vector<const NotificationMessage*> list;
            if(c.force) list.push_back(c.force);
            list.insert(list.end(), {&kSound440, &kDelay100, nullptr});
            uint64_t t0 = vcpu::now();
            show(app, reinterpret_cast<const NotificationSequence*>(list.data()));
            const auto& h = speaker_model::speaker().history();
            if(c.volume > 0) {
                // Guards the index below: size() - 2 is unsigned and would wrap for a shorter
                // history.
                ASSERT_GE(h.size(), 2u);
                // Counts from the end, as setting up the tone may leave entries before it. The
                // last entry is the silence and the one before it is the tone as it played.
                const auto& tone = h[h.size() - 2];
                EXPECT_TRUE(tone.sounding);
                // 128 kHz / (289 + 1).
                EXPECT_NEAR(tone.frequency, 128000.0 / 290, 0.01);
                // The duty is half the cube of the volume, and this turns it back: volume 0.5
                // gives a duty of 0.0625, and the cube root of 0.125 is 0.5.
                EXPECT_NEAR(std::cbrt(tone.duty * 2), c.volume, 0.02);
                EXPECT_FALSE(h.back().sounding);
                EXPECT_NEAR(static_cast<double>(h.back().cycle - tone.cycle) / kCyclesPerMs, 101, 1.5);
            } else {
                EXPECT_TRUE(h.empty());
            }
            EXPECT_FALSE(speaker_model::speaker().sounding());
            // Given back: another thread can take it at once.
            EXPECT_TRUE(tovi_hal_speaker_acquire(0));
            tovi_hal_speaker_release();
            (void)t0;
        });
        EXPECT_RUN_OK(run);
    }
}

// The test's own thread holds the speaker, so the service waits 30 ticks for it, gives up and
// carries on with the sequence.
TEST(NotificationSound, SpeakerHeldElsewhereSkipsTheToneAfter30Ticks) {
    auto run = test::run_runtime([] {
        card_with_settings(false);
        NotificationApp* app = start_service();
        ASSERT_TRUE(tovi_hal_speaker_acquire(0));
        speaker_model::speaker().clear_history();
        static const NotificationSequence tone = {&kSound440, nullptr};
        uint64_t t0 = vcpu::now();
        show(app, &tone);
        // The sequence has no delay message, so the time spent in show() is the wait for the
        // speaker, at one tick per millisecond.
        EXPECT_NEAR(ms_since(t0), 30, 1.5);
        EXPECT_TRUE(speaker_model::speaker().history().empty());
        // The end of the sequence must not give back a speaker that the service failed to get.
        EXPECT_TRUE(tovi_hal_speaker_is_mine());
        tovi_hal_speaker_release();
    });
    EXPECT_RUN_OK(run);
}

// Each body breaks a precondition that the service enforces with tovi_check, so the run is
// expected to end in the crash report and not return normally.
TEST(NotificationMisuse, EndsInTheCrashReport) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because none of the bodies captures anything.
        void (*body)();
    };
    static const Case cases[] = {
        {"null app",
         [] {
             // The service is brought up properly first, so that the null argument is the one
             // thing left to stop the run.
             card_with_settings(false);
             start_service();
             notification_message(nullptr, &sequence_display_backlight_on);
         }},
        {"null sequence",
         [] {
             card_with_settings(false);
             notification_message(start_service(), nullptr);
         }},
        {"256 holds",
         [] {
             card_with_settings(false);
             NotificationApp* app = start_service();
             // One hold more than an 8-bit count can take: 255 is the largest value, and the next
             // would wrap to 0 and lose all holds. The check has to stop the run instead.
             for(int i = 0; i < 256; i++) show(app, &sequence_display_backlight_enforce_on);
         }},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = test::run_runtime(c.body);
        expect_crash(run, "tovi_check failed");
    }
}
