// Pin configuration and pin interrupts through the EXTI lines of the simulated device.
#include <string>

#include "core/kernel.h"
#include "exti_model.h"
#include "gpio_model.h"
#include "ll/ll_cortex.h"
#include "ll/ll_exti.h"
#include "test_util.h"
#include "tovi_hal_bus.h"
#include "tovi_hal_gpio.h"
#include "tovi_hal_resources.h"

using test::run_runtime;

namespace {

// Makes the pins usable and has to run first in a test body. After the first call alone the GPIO
// clocks are still off, which PortWithoutClockDoesNotRespond relies on.
void board_up() {
    tovi_hal_bus_init_early();
    tovi_hal_resources_init_early();
    tovi_hal_resources_init();
}

// A GpioPin holds a bit mask while the model wants a number: mask 0x0010 becomes 4. The cast needs
// both port enums to number the ports alike.
sim::Pin sim_pin(const GpioPin& pin) {
    return {static_cast<sim::Port>(pin.port), tovi_hal_gpio_get_pin_num(&pin)};
}

struct Counter {
    int calls = 0;
    // Starts true and can only turn false, so one call outside an interrupt is remembered. It also
    // stays true with no calls at all, so it means something only together with the call count.
    bool in_isr = true;
};

// One callback serves all tests; the context pointer selects the counter, which tells two pins
// apart.
void count(void* context) {
    auto* c = static_cast<Counter*>(context);
    c->calls++;
    c->in_isr = c->in_isr && tovi_kernel_is_isr();
}

// Settling lets the simulated device react before the caller looks at the counters. Tests that
// want an edge to stay pending call the model's drive directly instead.
void drive(const GpioPin& pin, bool level) {
    sim::gpio().drive(sim_pin(pin), level);
    sim::settle();
}

struct EdgeCase {
    const GpioPin* pin;
    GpioMode mode;
    // The sequence has two rising and two falling edges: 2 calls for a single edge type, 4 for
    // both.
    int calls; // for low-high-low-high-low
};

class PinInterrupts : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(PinInterrupts, EveryConfiguredEdgeCallsTheCallbackOnceInInterruptContext) {
    // The body given to run_runtime captures nothing, so it can reach a static but not a local.
    // The parameter is assigned separately because a static's initializer would run for the first
    // case only.
    static EdgeCase c;
    c = GetParam();
    auto run = run_runtime([] {
        board_up();
        static Counter counter;
        // The pull-down gives the line a low start, so the first drive to high is a real rising
        // edge.
        tovi_hal_gpio_init(c.pin, c.mode, GpioPullDown, GpioSpeedLow);
        tovi_hal_gpio_add_int_callback(c.pin, count, &counter);
        for(bool level : {true, false, true, false}) drive(*c.pin, level);
        EXPECT_EQ(counter.calls, c.calls);
        EXPECT_TRUE(counter.in_isr);
        EXPECT_FALSE(ll_exti_is_pending(tovi_hal_gpio_get_pin_num(c.pin))); // cleared by the handler
    });
    EXPECT_RUN_OK(run);
}

// Lines 0-4 have a handler each, 5-9 and 10-15 share theirs.
INSTANTIATE_TEST_SUITE_P(Lines, PinInterrupts,
                         ::testing::Values(EdgeCase{&gpio_ext_pa0, GpioModeInterruptRiseFall, 4},
                                           EdgeCase{&gpio_ext_pa0, GpioModeInterruptRise, 2},
                                           EdgeCase{&gpio_ext_pa0, GpioModeInterruptFall, 2},
                                           EdgeCase{&gpio_ext_pc4, GpioModeInterruptRiseFall, 4},
                                           EdgeCase{&gpio_ext_pb9, GpioModeInterruptFall, 2},
                                           EdgeCase{&gpio_ext_pa15, GpioModeInterruptRise, 2},
                                           EdgeCase{&gpio_ext_pb13, GpioModeInterruptRiseFall, 4}));

TEST(PinInterrupts, SharedHandlerServesEveryPendingLineOfItsGroup) {
    auto run = run_runtime([] {
        board_up();
        // Static for the same reason as above, and so that the counters outlive the registration
        // that points to them.
        static Counter a, b;
        tovi_hal_gpio_init(&gpio_ext_pa15, GpioModeInterruptRise, GpioPullDown, GpioSpeedLow);
        tovi_hal_gpio_init(&gpio_ext_pb13, GpioModeInterruptRise, GpioPullDown, GpioSpeedLow);
        tovi_hal_gpio_add_int_callback(&gpio_ext_pa15, count, &a);
        tovi_hal_gpio_add_int_callback(&gpio_ext_pb13, count, &b);
        // Both edges while interrupts are masked: one handler entry must serve both lines.
        ll_cortex_disable_irq();
        sim::gpio().drive(sim_pin(gpio_ext_pa15), true);
        sim::gpio().drive(sim_pin(gpio_ext_pb13), true);
        // The pending interrupt is taken as soon as interrupts are unmasked, so the counters can
        // be read straight away.
        ll_cortex_enable_irq();
        EXPECT_EQ(a.calls, 1);
        EXPECT_EQ(b.calls, 1);
    });
    EXPECT_RUN_OK(run);
}

TEST(PinInterrupts, RemovedCallbackIsNotCalledAndFreesTheSlot) {
    auto run = run_runtime([] {
        board_up();
        static Counter first, second;
        tovi_hal_gpio_init(&gpio_ext_pc4, GpioModeInterruptRiseFall, GpioPullDown, GpioSpeedLow);
        tovi_hal_gpio_add_int_callback(&gpio_ext_pc4, count, &first);
        drive(gpio_ext_pc4, true);
        // Removal masks the line but leaves its edge triggers set, which is why the next falling
        // edge can still be latched.
        tovi_hal_gpio_remove_int_callback(&gpio_ext_pc4);
        EXPECT_FALSE(ll_exti_is_enabled_it(4));
        drive(gpio_ext_pc4, false);
        EXPECT_EQ(first.calls, 1);
        // The edge seen while nobody listened stays latched, as on the device, and reaches
        // the next owner of the line when it unmasks it; then the new edge does.
        EXPECT_TRUE(ll_exti_is_pending(4));
        // Adding a callback to a line that is still taken stops the system, so getting past this
        // call shows that the slot was freed.
        tovi_hal_gpio_add_int_callback(&gpio_ext_pc4, count, &second);
        // The latched falling edge arrives during registration, before any new edge is driven.
        EXPECT_EQ(second.calls, 1);
        drive(gpio_ext_pc4, true);
        EXPECT_EQ(second.calls, 2);
        EXPECT_EQ(first.calls, 1);
    });
    EXPECT_RUN_OK(run);
}

TEST(PinInterrupts, ReconfiguringAsPlainInputMasksTheLineAndClearsItsTriggers) {
    auto run = run_runtime([] {
        board_up();
        static Counter counter;
        tovi_hal_gpio_init(&gpio_ext_pa0, GpioModeInterruptRiseFall, GpioPullDown, GpioSpeedLow);
        tovi_hal_gpio_add_int_callback(&gpio_ext_pa0, count, &counter);
        // An edge that is pending but not yet taken must not survive the reconfiguration.
        ll_cortex_disable_irq();
        sim::gpio().drive(sim_pin(gpio_ext_pa0), true);
        // Runs while the rising edge is still pending behind the interrupt mask, so the edge has
        // to be dropped here or it would fire on the next line.
        tovi_hal_gpio_init(&gpio_ext_pa0, GpioModeInput, GpioPullDown, GpioSpeedLow);
        ll_cortex_enable_irq();
        EXPECT_FALSE(ll_exti_is_enabled_it(0));
        EXPECT_FALSE(ll_exti_is_pending(0));
        EXPECT_EQ(sim::exti().rtsr & 1, 0u);
        EXPECT_EQ(sim::exti().ftsr & 1, 0u);
        // The callback is still registered, so these two edges show that the line itself is
        // silent. The second leaves the pin high for the read below.
        drive(gpio_ext_pa0, false);
        drive(gpio_ext_pa0, true);
        EXPECT_EQ(counter.calls, 0);
        EXPECT_TRUE(tovi_hal_gpio_read(&gpio_ext_pa0));
    });
    EXPECT_RUN_OK(run);
}

TEST(PinInterrupts, EventModesSetTheEventMaskWithTheirTriggers) {
    auto run = run_runtime([] {
        board_up();
        tovi_hal_gpio_init(&gpio_ext_pb2, GpioModeEventFall, GpioPullUp, GpioSpeedLow);
        EXPECT_TRUE(sim::exti().emr & (1u << 2));
        EXPECT_TRUE(sim::exti().ftsr & (1u << 2));
        EXPECT_FALSE(sim::exti().rtsr & (1u << 2));
        // An event line sets its bit in the event mask and not in the interrupt mask, so no
        // handler runs.
        EXPECT_FALSE(ll_exti_is_enabled_it(2));
        EXPECT_EQ(ll_exti_get_source(2), LlGpioPortB);
    });
    EXPECT_RUN_OK(run);
}

struct MisuseCase {
    const char* name;
    // A plain function pointer, so the bodies in the table have to be lambdas without captures.
    void (*body)();
    const char* message;
};

class GpioMisuse : public ::testing::TestWithParam<MisuseCase> {};

TEST_P(GpioMisuse, StopsTheSystem) {
    // Static for the captureless body below, and assigned on its own line so that every case gets
    // its own value.
    static MisuseCase c;
    c = GetParam();
    expect_crash(run_runtime([] {
        board_up();
        c.body();
    }), c.message);
}

// The first three descriptors each break one rule: the port, an empty mask, and a mask with more
// than one bit.
const GpioPin port_f_pin = {.port = static_cast<LlGpioPort>(5), .pin = 1};
const GpioPin no_pin = {.port = LlGpioPortA, .pin = 0};
const GpioPin two_pins = {.port = LlGpioPortA, .pin = 0x3};
const GpioPin pb0 = {.port = LlGpioPortB, .pin = 1};

INSTANTIATE_TEST_SUITE_P(
    Cases, GpioMisuse,
    ::testing::Values(
        MisuseCase{"PortWithoutPins", [] { tovi_hal_gpio_init_simple(&port_f_pin, GpioModeInput); }, "Invalid argument"},
        MisuseCase{"EmptyMask", [] { tovi_hal_gpio_init_simple(&no_pin, GpioModeInput); }, "Invalid argument"},
        MisuseCase{"TwoPins", [] { tovi_hal_gpio_init_simple(&two_pins, GpioModeInput); }, "Invalid argument"},
        MisuseCase{"BadPull",
                   [] { tovi_hal_gpio_init(&gpio_ext_pa0, GpioModeInput, static_cast<GpioPull>(3), GpioSpeedLow); },
                   "Incorrect GpioPull"},
        MisuseCase{"AlternateThroughPlainInit",
                   [] { tovi_hal_gpio_init(&gpio_ext_pa0, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedLow); },
                   "tovi_check failed"},
        // Line 0 is one slot whatever the port.
        MisuseCase{"SlotTakenFromAnotherPort",
                   [] {
                       tovi_hal_gpio_add_int_callback(&gpio_ext_pa0, count, nullptr);
                       tovi_hal_gpio_add_int_callback(&pb0, count, nullptr);
                   },
                   "tovi_check failed"},
        MisuseCase{"NoCallback", [] { tovi_hal_gpio_add_int_callback(&gpio_ext_pa0, nullptr, nullptr); },
                   "tovi_check failed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Gpio, PinNumberIsTheLowestSetBit) {
    // 0x0110 has bits 4 and 8 set and gives 4. An empty mask gives 16, one past the last pin
    // number, so callers can tell it from a real pin.
    const GpioPin pins[] = {{LlGpioPortA, 0x0001}, {LlGpioPortA, 0x8000}, {LlGpioPortA, 0x0110}, {LlGpioPortA, 0}};
    const uint8_t numbers[] = {0, 15, 4, 16};
    for(size_t i = 0; i < 4; i++) EXPECT_EQ(tovi_hal_gpio_get_pin_num(&pins[i]), numbers[i]);
}

TEST(Gpio, PullsAreMirroredIntoTheStandbyPulls) {
    auto run = run_runtime([] {
        board_up();
        const sim::Pin pin = sim_pin(gpio_ext_pa1);
        tovi_hal_gpio_init(&gpio_ext_pa1, GpioModeInput, GpioPullUp, GpioSpeedLow);
        EXPECT_TRUE(sim::gpio().state(pin).standby_pull_up);
        EXPECT_FALSE(sim::gpio().state(pin).standby_pull_down);
        EXPECT_TRUE(tovi_hal_gpio_read(&gpio_ext_pa1));
        // Each new pull has to replace the one before: setting pull-down must also clear the
        // standby pull-up, and no pull must clear both.
        tovi_hal_gpio_init(&gpio_ext_pa1, GpioModeInput, GpioPullDown, GpioSpeedLow);
        EXPECT_FALSE(sim::gpio().state(pin).standby_pull_up);
        EXPECT_TRUE(sim::gpio().state(pin).standby_pull_down);
        EXPECT_FALSE(tovi_hal_gpio_read(&gpio_ext_pa1));
        tovi_hal_gpio_init(&gpio_ext_pa1, GpioModeInput, GpioPullNo, GpioSpeedLow);
        EXPECT_FALSE(sim::gpio().state(pin).standby_pull_up);
        EXPECT_FALSE(sim::gpio().state(pin).standby_pull_down);
    });
    EXPECT_RUN_OK(run);
}

TEST(Gpio, OpenDrainOutputOnlyPullsLow) {
    auto run = run_runtime([] {
        board_up();
        const sim::Pin pin = sim_pin(gpio_ext_pa2);
        // An open-drain output can only let go of the line, so the high level has to come from
        // this pull-up on the board.
        sim::gpio().set_board_pull(pin, true);
        tovi_hal_gpio_init_simple(&gpio_ext_pa2, GpioModeOutputOpenDrain);
        tovi_hal_gpio_write(&gpio_ext_pa2, false);
        EXPECT_FALSE(sim::gpio().level(pin));
        tovi_hal_gpio_write(&gpio_ext_pa2, true);
        EXPECT_TRUE(sim::gpio().level(pin));
        sim::gpio().drive(pin, false); // another chip holds the line low
        // The output was last written high, so reading low shows that the read returns the level
        // on the pin and not the value written.
        EXPECT_FALSE(tovi_hal_gpio_read(&gpio_ext_pa2));
    });
    EXPECT_RUN_OK(run);
}

TEST(Gpio, PortWithoutClockDoesNotRespond) {
    auto run = run_runtime([] {
        tovi_hal_bus_init_early(); // GPIO clocks still off
        tovi_hal_gpio_init_simple(&gpio_ext_pc4, GpioModeOutputPushPull);
        tovi_hal_gpio_write(&gpio_ext_pc4, true);
        // With the clock off the configuration is lost: the pin keeps the analog mode it had.
        EXPECT_EQ(sim::gpio().state(sim_pin(gpio_ext_pc4)).mode, sim::PinMode::Analog);
        EXPECT_FALSE(sim::gpio().level(sim_pin(gpio_ext_pc4)));
        tovi_hal_bus_enable(ToviHalBusGPIOC);
        // The set-up has to be repeated once the clock runs, because the first attempt left
        // nothing behind.
        tovi_hal_gpio_init_simple(&gpio_ext_pc4, GpioModeOutputPushPull);
        tovi_hal_gpio_write(&gpio_ext_pc4, true);
        EXPECT_TRUE(sim::gpio().level(sim_pin(gpio_ext_pc4)));
    });
    EXPECT_RUN_OK(run);
    // The model reports the access in the run's output, so the early use of the port is noticed
    // and not just ignored.
    EXPECT_TRUE(contains(run.output, "GPIOC accessed while its clock is off"));
}

} // namespace
