// The board's pin set-up before and after the scheduler, and the external 3.3 V rail.
#include <vector>

#include "exti_model.h"
#include "gpio_model.h"
#include "ll/ll_cortex.h"
#include "ll/ll_exti.h"
#include "test_util.h"
#include "tovi_hal_bus.h"
#include "tovi_hal_power_rail.h"
#include "tovi_hal_resources.h"
#include "vcpu.h"

using test::run_runtime;

namespace {

// Turns a firmware pin into the simulator's address for it. The cast holds only while sim::Port
// numbers its ports the way pin.port does.
sim::Pin sim_pin(const GpioPin& pin) {
    return {static_cast<sim::Port>(pin.port), tovi_hal_gpio_get_pin_num(&pin)};
}

const sim::Gpio::PinState& state(const GpioPin& pin) {
    return sim::gpio().state(sim_pin(pin));
}

TEST(Resources, EarlySetUpPutsEveryPinInItsResetState) {
    auto run = run_runtime([] {
        tovi_hal_bus_init_early();
        tovi_hal_resources_init_early();
        for(size_t i = 0; i < input_pins_count; i++) {
            const auto& s = state(*input_pins[i].gpio);
            EXPECT_EQ(s.mode, sim::PinMode::Input) << input_pins[i].name;
            // An inverted button idles high, so it needs a pull-up; the others idle low and need a
            // pull-down. With no press the read therefore equals the inverted flag.
            EXPECT_EQ(s.pull, input_pins[i].inverted ? sim::PinPull::Up : sim::PinPull::Down) << input_pins[i].name;
            // Released buttons read as not pressed.
            EXPECT_EQ(tovi_hal_gpio_read(input_pins[i].gpio), input_pins[i].inverted) << input_pins[i].name;
        }
        EXPECT_TRUE(sim::gpio().standby_pull_enabled);
        EXPECT_TRUE(state(gpio_vibro).standby_pull_down);
        EXPECT_TRUE(state(gpio_speaker).standby_pull_down);

        EXPECT_EQ(state(gpio_periph_power).mode, sim::PinMode::Output);
        // Open drain with the latch high means the pin lets go of the line, so early set-up does
        // not pull it low.
        EXPECT_TRUE(state(gpio_periph_power).open_drain);
        EXPECT_TRUE(state(gpio_periph_power).latch);

        EXPECT_EQ(state(gpio_display_rst_n).mode, sim::PinMode::Output);
        EXPECT_FALSE(state(gpio_display_rst_n).open_drain);
        // This checks the level on the line, not just the latch. The pin is low while running but
        // has a standby pull-up, and the two settings are independent.
        EXPECT_FALSE(sim::gpio().level(sim_pin(gpio_display_rst_n)));
        EXPECT_TRUE(state(gpio_display_rst_n).standby_pull_up);
        EXPECT_FALSE(sim::gpio().level(sim_pin(gpio_display_di)));
        EXPECT_TRUE(state(gpio_display_di).standby_pull_down);

        // Both lines end up analog with the latch left low, after the low pulse that the next test
        // times.
        for(const GpioPin* usb : {&gpio_usb_dp, &gpio_usb_dm}) {
            EXPECT_EQ(sim::gpio().state(sim_pin(*usb)).mode, sim::PinMode::Analog);
            EXPECT_FALSE(sim::gpio().state(sim_pin(*usb)).latch);
        }
        for(size_t i = 0; i < gpio_pins_count; i++) {
            const auto& s = state(*gpio_pins[i].pin);
            // Pins marked debug are exempt: nothing is demanded of their mode or pull here.
            if(gpio_pins[i].debug) continue;
            EXPECT_EQ(s.mode, sim::PinMode::Analog) << gpio_pins[i].name;
            EXPECT_EQ(s.pull, sim::PinPull::None) << gpio_pins[i].name;
        }
    });
    EXPECT_RUN_OK(run);
}

TEST(Resources, UsbLinesAreHeldLowForFiveMicroseconds) {
    auto run = run_runtime([] {
        tovi_hal_bus_init_early();
        static std::vector<std::pair<bool, uint64_t>> edges;
        // A host's pull on the line makes the released open-drain output read high.
        sim::gpio().set_board_pull(sim_pin(gpio_usb_dp), true);
        // Watching starts after the board pull is set, so a level change from the pull itself is
        // not recorded as an edge.
        sim::gpio().watch(sim_pin(gpio_usb_dp), [](bool level) { edges.push_back({level, vcpu::now()}); });
        tovi_hal_resources_init_early();
        // ASSERT leaves the lambda on a wrong count, which keeps the indexing below within the
        // vector.
        ASSERT_EQ(edges.size(), 2u);
        EXPECT_FALSE(edges[0].first);
        EXPECT_TRUE(edges[1].first);
        // The clock is taken at 64 counts per microsecond, so the low pulse must last exactly 320
        // counts.
        EXPECT_EQ(edges[1].second - edges[0].second, 5u * 64u);
    });
    EXPECT_RUN_OK(run);
}

TEST(Resources, AfterTheSchedulerButtonsInterruptOnBothEdges) {
    auto run = run_runtime([] {
        tovi_hal_bus_init_early();
        tovi_hal_resources_init_early();
        tovi_hal_resources_init();
        for(int32_t irqn : {6, 7, 8, 9, 10, 23, 40}) {
            EXPECT_TRUE(ll_nvic_is_enabled(irqn)) << irqn;
            EXPECT_EQ(ll_nvic_get_priority(irqn), 5u) << irqn;
        }
        EXPECT_EQ(state(gpio_sdcard_cd).mode, sim::PinMode::Input);
        EXPECT_EQ(state(gpio_sdcard_cd).pull, sim::PinPull::None);
        EXPECT_FALSE(state(gpio_sdcard_cd).latch);
        EXPECT_EQ(state(gpio_ibutton).mode, sim::PinMode::Analog);

        // One counter per input, handed to its callback as the context. The six slots must cover
        // input_pins_count, which PinTableNamesItsPins fixes at 6.
        static int presses[6];
        for(size_t i = 0; i < input_pins_count; i++) {
            // The pulls from the early stage must still be there after the second one.
            EXPECT_EQ(state(*input_pins[i].gpio).pull, input_pins[i].inverted ? sim::PinPull::Up : sim::PinPull::Down);
            tovi_hal_gpio_add_int_callback(input_pins[i].gpio, [](void* ctx) { (*static_cast<int*>(ctx))++; },
                                           &presses[i]);
        }
        // Press and release every button: two edges each.
        for(size_t i = 0; i < input_pins_count; i++) {
            sim::Pin pin = sim_pin(*input_pins[i].gpio);
            // Pressing means driving the pin to the opposite of its idle level: low for an
            // inverted button, high for the others.
            sim::gpio().drive(pin, !input_pins[i].inverted);
            // Settling after each edge means the count does not depend on two edges being pending
            // at once.
            sim::settle();
            sim::gpio().release(pin);
            sim::settle();
        }
        for(size_t i = 0; i < input_pins_count; i++) EXPECT_EQ(presses[i], 2) << input_pins[i].name;
    });
    EXPECT_RUN_OK(run);
    EXPECT_TRUE(contains(run.output, "[I][ToviHalResources] \x1b[0mInit OK"));
}

TEST(Resources, PinTableNamesItsPins) {
    ASSERT_EQ(gpio_pins_count, 28u);
    ASSERT_EQ(input_pins_count, 6u);
    for(size_t i = 0; i < gpio_pins_count; i++) {
        const GpioPin* pin = gpio_pins[i].pin;
        char name[8];
        // The expected name is rebuilt from the port and number: port 2, pin 10 gives "PC10". Port
        // H is named outright instead of being counted from 'A'.
        std::snprintf(name, sizeof name, "P%c%u", pin->port == LlGpioPortH ? 'H' : 'A' + pin->port,
                      tovi_hal_gpio_get_pin_num(pin));
        EXPECT_STREQ(gpio_pins[i].name, name);
    }
    EXPECT_EQ(input_pins[4].key, InputKeyOk);
    // Not inverted, so this key reads high when pressed and gets a pull-down in the tests above.
    EXPECT_FALSE(input_pins[4].inverted);
}

TEST(PowerRail, EnableDrivesPa3HighAndDisableLow) {
    auto run = run_runtime([] {
        tovi_hal_bus_init_early();
        tovi_hal_resources_init_early();
        const sim::Pin pa3{sim::Port::A, 3};
        sim::gpio().set_board_pull(pa3, true); // the regulator's enable pull-up
        // Only the board pull makes the line high at this point, so early set-up must not hold it
        // low. Disabling then has to win against that pull.
        EXPECT_TRUE(sim::gpio().level(pa3));
        tovi_hal_power_disable_external_3_3v();
        EXPECT_FALSE(sim::gpio().level(pa3));
        tovi_hal_power_enable_external_3_3v();
        // With the pull-up present, a released pin and one driven high both pass this check.
        EXPECT_TRUE(sim::gpio().level(pa3));
    });
    EXPECT_RUN_OK(run);
}

} // namespace
