/*
 * Exercises the speaker driver and the vibration motor against simulated hardware: the tests call
 * the HAL, then read timer, clock, pin and motor state back from the models. Test bodies run
 * inside run_runtime, and its result is checked afterwards for a normal end, a crash or log
 * output. Speaker tests keep one order: clocks and resources, driver initialisation, acquire,
 * start and stop, release. Ownership ties these calls together, since start, stop and release by a
 * thread that has not acquired the speaker end in a crash.
 */
#include <cmath>

#include "core/kernel.h"
#include "core/thread.h"
#include "gpio_model.h"
#include "light_bus.h"
#include "rcc_model.h"
#include "speaker_model.h"
#include "test_util.h"
#include "tovi_hal_speaker.h"
#include "tovi_hal_vibro.h"
#include "vibro_model.h"

using speaker_model::speaker;
using test::run_runtime;

namespace {
void speaker_setup() {
    light_bus_setup();
    tovi_hal_speaker_init();
}
} // namespace

// The tone's timer settings: 128 kHz counter, auto-reload for the frequency, compare for
// the volume (cubed, half the period at full volume).
TEST(Speaker, FrequencyAndVolumeProgramTheTimer) {
    // The two timer values count only when sounding is true; the silent rows leave them at 0 and
    // they are not compared.
    struct Case {
        float frequency, volume;
        bool sounding;
        uint32_t autoreload, compare;
    };
    // 128000 / 440 is 290.9, so the period is 290 counts and the reload 289. Half volume gives
    // 0.125 x 289 / 2 = 18. At 1 Hz the reload would be 127999 and stops at the 16-bit limit
    // 65535; at 100 kHz it stops at the lower limit 2.
    static const Case cases[] = {
        {440, 1.0f, true, 289, 144},
        {440, 0.5f, true, 289, 18},
        {440, 0.01f, true, 289, 1},  // never below 1
        {440, 2.0f, true, 289, 144}, // clamped to full volume
        {1, 1.0f, true, 65535, 32767},
        {100000, 1.0f, true, 2, 1},
        {440, 0.0f, false, 0, 0},
        {440, -1.0f, false, 0, 0},
    };
    for(const Case& c : cases) {
        auto run = run_runtime([&c] {
            speaker_setup();
            // The expected prescaler rests on this clock: 64 MHz / (499 + 1) = 128 kHz.
            ASSERT_EQ(tovi_hal_clock_get_core_hz(), 64'000'000u);
            ASSERT_TRUE(tovi_hal_speaker_acquire(0));
            tovi_hal_speaker_start(c.frequency, c.volume);
            EXPECT_EQ(speaker().sounding(), c.sounding);
            if(c.sounding) {
                EXPECT_EQ(speaker().timer().prescaler, 499u);
                EXPECT_EQ(speaker().timer().autoreload, c.autoreload);
                EXPECT_EQ(speaker().timer().compare, c.compare);
                // The pitch follows from whole counts, so a request for 440 Hz sounds at 128000 /
                // 290 = 441.4 Hz.
                EXPECT_NEAR(speaker().frequency(), 128000.0 / (c.autoreload + 1), 1e-6);
            }
            tovi_hal_speaker_stop();
            EXPECT_FALSE(speaker().sounding());
            tovi_hal_speaker_release();
        });
        EXPECT_RUN_OK(run) << c.frequency << " Hz at " << c.volume;
    }
}

// Acquire claims the timer clock and the pin, release gives both back.
TEST(Speaker, AcquireAndReleaseOwnTheTimerAndPin) {
    auto run = run_runtime([] {
        speaker_setup();
        const sim::Pin pin{sim::Port::B, 8};
        ASSERT_TRUE(tovi_hal_speaker_acquire(0));
        EXPECT_TRUE(tovi_hal_speaker_is_mine());
        EXPECT_TRUE(sim::rcc().clocked(sim::periph::Tim16));
        EXPECT_EQ(sim::gpio().state(pin).mode, sim::PinMode::Alternate);
        EXPECT_EQ(sim::gpio().state(pin).alternate, 14);
        tovi_hal_speaker_start(1000, 1);
        // The tone is left running on purpose: release alone has to silence it.
        tovi_hal_speaker_release();
        EXPECT_FALSE(speaker().sounding());
        EXPECT_FALSE(sim::rcc().clocked(sim::periph::Tim16));
        EXPECT_EQ(sim::gpio().state(pin).mode, sim::PinMode::Analog);
        EXPECT_EQ(sim::gpio().state(pin).pull, sim::PinPull::Down);
        EXPECT_FALSE(tovi_hal_speaker_is_mine());
    });
    EXPECT_RUN_OK(run);
}

// Another thread waits its timeout for the speaker, and cannot use it meanwhile.
TEST(Speaker, OneOwnerAtATime) {
    auto run = run_runtime([] {
        speaker_setup();
        ASSERT_TRUE(tovi_hal_speaker_acquire(0));
        // The thread body captures nothing, so its results come back through statics; they are
        // read only after the join.
        static uint64_t waited;
        static bool got, mine;
        ToviThread* other = tovi_thread_alloc_ex(
            "Other", 1024,
            [](void*) -> int32_t {
                uint64_t t0 = vcpu::now();
                got = tovi_hal_speaker_acquire(25);
                waited = vcpu::now() - t0;
                mine = tovi_hal_speaker_is_mine();
                return 0;
            },
            nullptr);
        tovi_thread_start(other);
        tovi_thread_join(other);
        tovi_thread_free(other);
        EXPECT_FALSE(got);
        EXPECT_FALSE(mine);
        EXPECT_NEAR(cycles_ms(waited), 25, 1.5);
        tovi_hal_speaker_release();
    });
    EXPECT_RUN_OK(run);
}

// A failed tovi_check ends the run, so each misuse gets a runtime of its own.
TEST(Speaker, MisuseEndsInTheCrashReport) {
    struct Case {
        const char* name;
        void (*body)();
    };
    static const Case cases[] = {
        {"start without owning", [] { tovi_hal_speaker_start(440, 1); }},
        {"stop without owning", [] { tovi_hal_speaker_stop(); }},
        {"release without owning", [] { tovi_hal_speaker_release(); }},
    };
    for(const Case& c : cases) {
        // A static can be used in the lambda without a capture.
        static const Case* current;
        current = &c;
        auto run = run_runtime([] {
            speaker_setup();
            current->body();
        });
        expect_crash(run, "tovi_check failed");
    }
}

TEST(Speaker, InitLogs) {
    auto run = run_runtime([] {
        // Logging is routed first, so that the line printed during setup reaches run.output.
        test::log_to_stdout();
        speaker_setup();
    });
    EXPECT_RUN_OK(run);
    EXPECT_TRUE(contains(run.output, "[I][ToviHalSpeaker] \x1b[0mInit OK")) << run.output;
}

// The motor follows its pin.
TEST(Vibro, DrivesTheMotorPin) {
    auto run = run_runtime([] {
        light_bus_setup();
        vibro_model::vibro();
        // As the board's resources configure it.
        tovi_hal_gpio_write(&gpio_vibro, false);
        // The low level was written before the pin became an output, so the motor sees no pulse
        // here and the history holds just the two switches below.
        tovi_hal_gpio_init_simple(&gpio_vibro, GpioModeOutputPushPull);
        tovi_hal_vibro_on(true);
        EXPECT_TRUE(vibro_model::vibro().on());
        tovi_delay_tick(20);
        tovi_hal_vibro_on(false);
        EXPECT_FALSE(vibro_model::vibro().on());
        const auto& h = vibro_model::vibro().history();
        ASSERT_EQ(h.size(), 2u);
        EXPECT_NEAR(cycles_ms(h[1].cycle - h[0].cycle), 20, 1.0);
    });
    EXPECT_RUN_OK(run);
}
