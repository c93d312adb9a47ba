#include <string>
#include <vector>

#include "core/kernel.h"
#include "light_bus.h"
#include "ll_sim.h"
#include "lp5562.h"
#include "test_util.h"
#include "tovi_hal_light.h"

using lp5562_model::Channel;
using lp5562_model::chip;
using test::run_runtime;

namespace {

// Register writes as "reg=value" (program memory left out).
std::string register_writes() {
    std::string out;
    char buf[16];
    for(const auto& w : chip().writes()) {
        if(w.reg >= 0x10 && w.reg < 0x70) continue;
        std::snprintf(buf, sizeof buf, "%02X=%02X ", w.reg, w.value);
        out += buf;
    }
    return out;
}

size_t program_writes() {
    size_t n = 0;
    for(const auto& w : chip().writes())
        if(w.reg >= 0x10 && w.reg < 0x70) n++;
    return n;
}

void init_light() {
    light_bus_setup();
    tovi_hal_light_init();
    chip().clear_log();
}

// Runs the engine to its end: the time of the channel's first and last change from `since`.
struct Span {
    size_t changes;
    double first_ms, last_ms;
    uint8_t final;
};
Span span(Channel channel, uint64_t since) {
    Span s{0, 0, 0, 0};
    for(const auto& c : chip().history(channel)) {
        if(c.cycle < since) continue;
        double at = cycles_ms(c.cycle - since);
        if(s.changes++ == 0) s.first_ms = at;
        s.last_ms = at;
        s.final = c.pwm;
    }
    return s;
}

} // namespace

TEST(LightInit, ResetsAndSetsUpTheChip) {
    auto run = run_runtime([] {
        test::log_to_stdout();
        light_bus_setup();
        // Something left on by an earlier run of the chip.
        chip().reset();
        tovi_hal_light_init();
        // Reset, currents, PWMs, enable, configuration, direct map.
        EXPECT_EQ(register_writes(), "0D=FF 07=32 06=32 05=32 0F=96 04=00 03=00 02=00 0E=00 00=C0 08=61 70=00 ");
        for(Channel c : {Channel::Red, Channel::Green, Channel::Blue, Channel::White}) EXPECT_EQ(chip().pwm(c), 0);
    });
    EXPECT_RUN_OK(run);
    EXPECT_TRUE(contains(run.output, "[I][ToviHalLight] \x1b[0mInit OK")) << run.output;
}

// Red, green and blue are direct PWM writes; the bus is free again after every call.
TEST(LightSet, ColoursAreDirectWrites) {
    struct Case {
        Light light;
        uint8_t value;
        const char* writes;
        uint8_t red, green, blue;
    };
    static const Case cases[] = {
        {LightRed, 0x80, "04=80 ", 0x80, 0, 0},
        {LightGreen, 0xFF, "03=FF ", 0, 0xFF, 0},
        {LightBlue, 0x01, "02=01 ", 0, 0, 0x01},
        {static_cast<Light>(LightRed | LightGreen | LightBlue), 0x10, "04=10 03=10 02=10 ", 0x10, 0x10, 0x10},
    };
    for(const Case& c : cases) {
        auto run = run_runtime([&c] {
            init_light();
            tovi_hal_light_set(c.light, c.value);
            EXPECT_EQ(register_writes(), c.writes);
            EXPECT_EQ(chip().pwm(Channel::Red), c.red);
            EXPECT_EQ(chip().pwm(Channel::Green), c.green);
            EXPECT_EQ(chip().pwm(Channel::Blue), c.blue);
            EXPECT_EQ(tovi_hal_i2c_bus_power.current_handle, nullptr);
        });
        EXPECT_RUN_OK(run) << c.writes;
    }
}

// The backlight fades on engine 1 from its register's value; the program's ramp runs twice
// for half the distance each, then the end value is set.
TEST(LightBacklight, FadesRunTheirProgramInTime) {
    struct Case {
        uint8_t from, to;
        uint16_t ramp;      // the ramp instruction
        double duration_ms; // from the first to the last change of the white channel
    };
    static const Case cases[] = {
        // 200 / 255 = 0 -> 1 unit: 2 x 127 steps of 0.49 ms (the branch and the restart of
        // the ramp between them), then the last value.
        {0, 255, 0x017F, (2 * 126 + 4) * 0.49},
        {255, 0, 0x01FF, (2 * 126 + 4) * 0.49},
        // 200 / 10 = 20 units of 0.49 ms: 2 x 5 steps; the end value is there already.
        {0, 10, 0x1405, 9 * 20 * 0.49 + 2 * 0.49},
        // A distance of one: 200 units are 6 long ones; the ramp only waits, the last
        // instruction sets the value.
        {100, 101, 0x4600, 0},
    };
    for(const Case& c : cases) {
        auto run = run_runtime([&c] {
            init_light();
            if(c.from) {
                tovi_hal_light_set(LightBacklight, c.from);
                tovi_delay_tick(500);
            }
            chip().clear_log();
            uint64_t t0 = vcpu::now();
            tovi_hal_light_set(LightBacklight, c.to);
            EXPECT_EQ(chip().program_word(1, 0), 0x4000 | c.from);
            EXPECT_EQ(chip().program_word(1, 1), c.ramp);
            EXPECT_EQ(chip().program_word(1, 2), 0xA081);
            EXPECT_EQ(chip().program_word(1, 3), 0x4000 | c.to);
            EXPECT_EQ(chip().program_word(1, 4), 0xC000);
            EXPECT_EQ((chip().reg(lp5562_model::LedMap) >> 6) & 3, 1);
            EXPECT_EQ(chip().reg(lp5562_model::WPwm), c.to);
            EXPECT_EQ(chip().refused_program_writes(), 0u);
            tovi_delay_tick(1000);
            Span s = span(Channel::White, t0);
            EXPECT_EQ(s.final, c.to);
            EXPECT_EQ(chip().pwm(Channel::White), c.to);
            if(c.duration_ms > 0) EXPECT_NEAR(s.last_ms - s.first_ms, c.duration_ms, 1.0);
            // Every intermediate value on the way, in order.
            uint8_t last = c.from;
            for(const auto& h : chip().history(Channel::White)) {
                if(h.cycle < t0 || h.pwm == c.from) continue;
                EXPECT_LE(std::abs(h.pwm - last), 1) << int(h.pwm);
                last = h.pwm;
            }
        });
        EXPECT_RUN_OK(run) << int(c.from) << "->" << int(c.to);
    }
}

TEST(LightBacklight, SettingTheCurrentValueWritesNoProgram) {
    auto run = run_runtime([] {
        init_light();
        tovi_hal_light_set(LightBacklight, 200);
        tovi_delay_tick(1000);
        chip().clear_log();
        tovi_hal_light_set(LightBacklight, 200);
        tovi_delay_tick(1000);
        EXPECT_EQ(register_writes(), "");
        EXPECT_EQ(program_writes(), 0u);
        EXPECT_TRUE(chip().history().empty());
        EXPECT_EQ(chip().pwm(Channel::White), 200);
    });
    EXPECT_RUN_OK(run);
}

// A slow fade moves to the long prescale: 10 s over 100 steps is 200 units, 6 long units.
TEST(LightBacklight, SlowRampUsesTheLongPrescale) {
    auto run = run_runtime([] {
        init_light();
        tovi_hal_i2c_acquire(&tovi_hal_i2c_handle_power);
        uint64_t t0 = vcpu::now();
        lp5562_execute_ramp(&tovi_hal_i2c_handle_power, LP5562Engine1, LP5562ChannelWhite, 0, 100, 10000);
        tovi_hal_i2c_release(&tovi_hal_i2c_handle_power);
        EXPECT_EQ(chip().program_word(1, 1), 0x4000 | (6 << 8) | 50);
        tovi_delay_tick(12000);
        Span s = span(Channel::White, t0);
        EXPECT_EQ(s.final, 100);
        EXPECT_NEAR(s.last_ms - s.first_ms, 99 * 6 * 15.6 + 2 * 0.49, 20.0);
    });
    EXPECT_RUN_OK(run);
}

// Blinking on engine 2: the waits of the program, observed on the channels it drives.
TEST(LightBlink, OnAndOffTimesFollowTheProgram) {
    struct Case {
        Light light;
        uint16_t on_time, period;
        uint8_t brightness;
        uint16_t wait_on, wait_off; // instructions
        double on_ms, off_ms;       // observed
    };
    static const Case cases[] = {
        // 100 units each: divided by 32 -> 3 long units of 15.6 ms.
        {LightRed, 50, 100, 255, 0x4300, 0x4300, 3 * 15.6 + 0.49, 3 * 15.6 + 0.49},
        // 20 short units on, 1980 -> 61 long units off.
        {static_cast<Light>(LightGreen | LightBlue), 10, 1000, 128, 0x1400, 0x7D00, 20 * 0.49 + 0.49,
         61 * 15.6 + 0.49},
    };
    for(const Case& c : cases) {
        auto run = run_runtime([&c] {
            init_light();
            tovi_hal_light_blink_start(c.light, c.brightness, c.on_time, c.period);
            uint64_t t0 = vcpu::now();
            EXPECT_EQ(chip().program_word(2, 0), 0x4000 | c.brightness);
            EXPECT_EQ(chip().program_word(2, 1), c.wait_on);
            EXPECT_EQ(chip().program_word(2, 2), 0x4000);
            EXPECT_EQ(chip().program_word(2, 3), c.wait_off);
            EXPECT_EQ(chip().program_word(2, 4), 0x0000);
            tovi_delay_tick(static_cast<uint32_t>(static_cast<uint64_t>(3 * (c.on_ms + c.off_ms))));
            Channel driven = (c.light & LightRed) ? Channel::Red : Channel::Green;
            std::vector<lp5562_model::Change> h;
            for(const auto& x : chip().history(driven))
                if(x.cycle >= t0) h.push_back(x);
            ASSERT_GE(h.size(), 5u);
            for(size_t i = 0; i + 1 < 5; i++) {
                EXPECT_EQ(h[i].pwm, i % 2 == 0 ? c.brightness : 0) << i;
                EXPECT_NEAR(cycles_ms(h[i + 1].cycle - h[i].cycle), i % 2 == 0 ? c.on_ms : c.off_ms, 0.6) << i;
            }
            if(c.light & LightBlue) EXPECT_EQ(chip().history(Channel::Blue).size(), h.size());
            if(!(c.light & LightRed)) EXPECT_TRUE(chip().history(Channel::Red).empty());
        });
        EXPECT_RUN_OK(run) << c.on_time << "/" << c.period;
    }
}

TEST(LightBlink, ColourChangeAndStop) {
    auto run = run_runtime([] {
        init_light();
        tovi_hal_light_set(LightBlue, 7);
        tovi_hal_light_blink_start(LightRed, 255, 50, 100);
        tovi_delay_tick(300);
        tovi_hal_light_blink_set_color(LightGreen);
        uint64_t t_green = vcpu::now();
        // Red back on its register, green blinks.
        EXPECT_EQ(chip().pwm(Channel::Red), 0);
        tovi_delay_tick(300);
        EXPECT_GE(span(Channel::Green, t_green).changes, 5u);
        EXPECT_EQ(span(Channel::Red, t_green + kCyclesPerMs).changes, 0u);
        EXPECT_EQ(chip().pwm(Channel::Blue), 7);
        tovi_hal_light_blink_stop();
        uint64_t t_stop = vcpu::now();
        tovi_delay_tick(300);
        EXPECT_LE(span(Channel::Green, t_stop).changes, 1u);
        EXPECT_EQ(chip().pwm(Channel::Green), 0);
        EXPECT_EQ(chip().reg(lp5562_model::LedMap) & 0x3F, 0);
        EXPECT_EQ((chip().reg(lp5562_model::OpMode) >> 2) & 3, 0);
    });
    EXPECT_RUN_OK(run);
}

// LED_MAP is changed one channel at a time, and bad channel arguments touch nothing.
TEST(Lp5562Driver, ChannelArguments) {
    auto run = run_runtime([] {
        init_light();
        const ToviHalI2cBusHandle* h = &tovi_hal_i2c_handle_power;
        tovi_hal_i2c_acquire(h);
        lp5562_set_channel_src(h, static_cast<LP5562Channel>(LP5562ChannelRed | LP5562ChannelWhite), LP5562Engine3);
        EXPECT_EQ(register_writes(), "70=30 70=F0 ");
        chip().clear_log();
        lp5562_set_channel_value(h, static_cast<LP5562Channel>(LP5562ChannelRed | LP5562ChannelGreen), 9);
        lp5562_set_channel_current(h, static_cast<LP5562Channel>(0), 9);
        lp5562_execute_program(h, LP5562Direct, LP5562ChannelRed, nullptr);
        lp5562_stop_program(h, static_cast<LP5562Engine>(4));
        EXPECT_EQ(register_writes(), "");
        EXPECT_EQ(lp5562_get_channel_value(h, static_cast<LP5562Channel>(3)), 0);
        tovi_hal_i2c_release(h);
    });
    EXPECT_RUN_OK(run);
}

// Text sequences: each letter one light, '.' 250 ms and '-' 500 ms, anything else skipped.
TEST(LightSequence, LettersAndPauses) {
    struct Case {
        const char* sequence;
        Channel channel;
        std::vector<std::pair<uint8_t, double>> steps; // value, ms after the start
    };
    static const Case cases[] = {
        {"R.r", Channel::Red, {{255, 0}, {0, 250}}},
        {"G-g", Channel::Green, {{255, 0}, {0, 500}}},
        {"rgb B", Channel::Blue, {{255, 0}}},
        {"xB?.b", Channel::Blue, {{255, 0}, {0, 250}}},
        {"R.r.R", Channel::Red, {{255, 0}, {0, 250}, {255, 500}}},
    };
    for(const Case& c : cases) {
        auto run = run_runtime([&c] {
            init_light();
            uint64_t t0 = vcpu::now();
            tovi_hal_light_sequence(c.sequence);
            auto h = chip().history(c.channel);
            ASSERT_EQ(h.size(), c.steps.size());
            double first = cycles_ms(h[0].cycle - t0);
            for(size_t i = 0; i < h.size(); i++) {
                EXPECT_EQ(h[i].pwm, c.steps[i].first);
                EXPECT_NEAR(cycles_ms(h[i].cycle - t0) - first, c.steps[i].second, 5.0);
            }
            ASSERT_EQ(ll_sim::light_sequences().size(), 1u);
            EXPECT_EQ(ll_sim::light_sequences()[0], c.sequence);
        });
        EXPECT_RUN_OK(run) << c.sequence;
    }
}

TEST(LightSequence, BeforeInitIsOnlyRecorded) {
    auto run = run_runtime([] {
        light_bus_setup();
        uint64_t t0 = vcpu::now();
        tovi_hal_light_sequence("R.r.R");
        EXPECT_LT(cycles_ms(vcpu::now() - t0), 1.0);
        EXPECT_TRUE(chip().writes().empty());
        EXPECT_EQ(ll_sim::light_sequences().size(), 1u);
    });
    EXPECT_RUN_OK(run);
}

// What one register write costs on the power bus (the notification tests allow for it).
TEST(LightBus, RegisterWriteCost) {
    auto run = run_runtime([] {
        init_light();
        uint64_t t0 = vcpu::now();
        tovi_hal_light_set(LightRed, 1);
        std::printf("write %.3f ms\n", cycles_ms(vcpu::now() - t0));
        EXPECT_LT(cycles_ms(vcpu::now() - t0), 1.5);
    });
    EXPECT_RUN_OK(run);
    std::printf("%s", run.output.c_str());
}
