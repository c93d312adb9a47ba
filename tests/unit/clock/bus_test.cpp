// Peripheral clock and reset gating with its balance checks.
#include <string>
#include <vector>

#include "rcc_model.h"
#include "test_util.h"
#include "tovi_hal_bus.h"

using test::run_runtime;

namespace {

// One bus entry, the register group it lives in and the bits it should own there.
struct GateCase {
    ToviHalBus bus;
    sim::RccBus reg;
    uint32_t mask;
};

class BusGating : public ::testing::TestWithParam<GateCase> {};

TEST_P(BusGating, EnableAndDisableSwitchExactlyTheEntrysBits) {
    // The lambda captures nothing, so the parameter has to be static to be seen inside it. It is
    // assigned on a separate line because a static initialiser runs once and would keep the first
    // parameter for all later ones.
    static GateCase c;
    c = GetParam();
    auto run = run_runtime([] {
        tovi_hal_bus_init_early();
        uint32_t clocks_before = sim::rcc().clocks(c.reg);
        EXPECT_FALSE(tovi_hal_bus_is_enabled(c.bus));
        tovi_hal_bus_enable(c.bus);
        EXPECT_TRUE(tovi_hal_bus_is_enabled(c.bus));
        // The whole register is compared, not just the masked bits, so switching a neighbour's
        // clock by mistake fails too.
        EXPECT_EQ(sim::rcc().clocks(c.reg), clocks_before | c.mask);
        EXPECT_EQ(sim::rcc().resets(c.reg) & c.mask, 0u);
        // A reset is a pulse: the entry must still count as enabled afterwards.
        tovi_hal_bus_reset(c.bus);
        EXPECT_TRUE(tovi_hal_bus_is_enabled(c.bus));
        tovi_hal_bus_disable(c.bus);
        EXPECT_FALSE(tovi_hal_bus_is_enabled(c.bus));
        // Masking the old value also covers bits that were on before the entry was enabled.
        EXPECT_EQ(sim::rcc().clocks(c.reg), clocks_before & ~c.mask);
        tovi_hal_bus_enable(c.bus); // enable, disable, enable is balanced
        EXPECT_TRUE(tovi_hal_bus_is_enabled(c.bus));
    });
    EXPECT_RUN_OK(run);
}

// Most entries own one bit, up to the top one, 0x80000000. The last is a group: 0x265800 is bits
// 11, 12, 14, 17, 18 and 21 switched together, and bit 14 is the 0x4000 that USART1 owns by
// itself.
INSTANTIATE_TEST_SUITE_P(Entries, BusGating,
                         ::testing::Values(GateCase{ToviHalBusDMA2, sim::RccBus::Ahb1, 0x2},
                                           GateCase{ToviHalBusGPIOH, sim::RccBus::Ahb2, 0x80},
                                           GateCase{ToviHalBusRNG, sim::RccBus::Ahb3, 0x40000},
                                           GateCase{ToviHalBusSPI2, sim::RccBus::Apb1R1, 0x4000},
                                           GateCase{ToviHalBusLPTIM1, sim::RccBus::Apb1R1, 0x80000000},
                                           GateCase{ToviHalBusLPUART1, sim::RccBus::Apb1R2, 0x1},
                                           GateCase{ToviHalBusUSART1, sim::RccBus::Apb2, 0x4000},
                                           GateCase{ToviHalBusAPB2_GRP1, sim::RccBus::Apb2, 0x265800}));

// Being enabled shows here only in the reset register: early init holds bit 0, enabling clears it
// to 0 and disabling sets it to 1 again.
TEST(BusGating, RadioHasOnlyAResetToRelease) {
    auto run = run_runtime([] {
        tovi_hal_bus_init_early();
        EXPECT_FALSE(tovi_hal_bus_is_enabled(ToviHalBusRF));
        tovi_hal_bus_enable(ToviHalBusRF);
        EXPECT_TRUE(tovi_hal_bus_is_enabled(ToviHalBusRF));
        EXPECT_EQ(sim::rcc().resets(sim::RccBus::Apb3), 0u);
        tovi_hal_bus_disable(ToviHalBusRF);
        EXPECT_EQ(sim::rcc().resets(sim::RccBus::Apb3), 1u);
    });
    EXPECT_RUN_OK(run);
}

TEST(BusGating, EarlyInitHoldsEveryApbPeripheralInResetAndLeavesAhbAlone) {
    auto run = run_runtime([] {
        // These clocks must be on before the early init runs, to show that it turns off the APB
        // one and keeps the AHB one.
        sim::rcc().clock_enable(sim::RccBus::Apb1R1, 0x4000); // left on by a previous life
        sim::rcc().clock_enable(sim::RccBus::Ahb1, 0x1);
        tovi_hal_bus_init_early();
        // The exact sum of the bits of all entries on this bus, among them 0x4000 of SPI2 and
        // 0x80000000 of LPTIM1. Adding or removing an entry changes this number.
        EXPECT_EQ(sim::rcc().resets(sim::RccBus::Apb1R1), 0x85A04201u);
        EXPECT_EQ(sim::rcc().clocks(sim::RccBus::Apb1R1), sim::kApb1Enr1Reset); // the RTC's bus: no member
        EXPECT_EQ(sim::rcc().resets(sim::RccBus::Apb1R2), 0x21u);
        EXPECT_EQ(sim::rcc().resets(sim::RccBus::Apb2), 0x265800u);
        EXPECT_EQ(sim::rcc().resets(sim::RccBus::Apb3), 0x1u);
        EXPECT_EQ(sim::rcc().clocks(sim::RccBus::Ahb1), 0x1u);
        EXPECT_EQ(sim::rcc().resets(sim::RccBus::Ahb1), 0u);
    });
    EXPECT_RUN_OK(run);
}

// Enabling or disabling twice stops the system for an ordinary entry, but a group with no bits has
// no state to be out of balance, so the doubled calls must pass. It reads as enabled since none of
// its bits can be off.
TEST(BusGating, GroupEntriesWithoutMaskDoNothing) {
    auto run = run_runtime([] {
        tovi_hal_bus_init_early();
        for(ToviHalBus bus : {ToviHalBusAHB1_GRP1, ToviHalBusAHB2_GRP1, ToviHalBusAHB3_GRP1, ToviHalBusAPB3_GRP1}) {
            tovi_hal_bus_enable(bus);
            tovi_hal_bus_enable(bus);
            EXPECT_TRUE(tovi_hal_bus_is_enabled(bus));
            tovi_hal_bus_disable(bus);
            tovi_hal_bus_disable(bus);
            tovi_hal_bus_reset(bus);
        }
        for(sim::RccBus reg : {sim::RccBus::Ahb1, sim::RccBus::Ahb2}) EXPECT_EQ(sim::rcc().clocks(reg), 0u);
        EXPECT_EQ(sim::rcc().clocks(sim::RccBus::Ahb3), sim::kAhb3EnrReset); // as out of reset
        // The radio's reset is still held: enabling the APB3 group did not release it.
        EXPECT_EQ(sim::rcc().resets(sim::RccBus::Apb3), 1u);
    });
    EXPECT_RUN_OK(run);
}

// A sequence of calls on one entry that must end in a failed check.
struct Imbalance {
    const char* name;
    std::vector<char> steps; // e: enable, d: disable, r: reset
    ToviHalBus bus;
};

class BusImbalance : public ::testing::TestWithParam<Imbalance> {};

TEST_P(BusImbalance, StopsTheSystem) {
    static Imbalance c;
    c = GetParam();
    expect_crash(run_runtime([] {
        tovi_hal_bus_init_early();
        // Steps run in order after a fresh early init. In "DisableTwice" the first e and d are
        // balanced and the second d is the one to stop the system.
        for(char step : c.steps) {
            if(step == 'e') tovi_hal_bus_enable(c.bus);
            if(step == 'd') tovi_hal_bus_disable(c.bus);
            if(step == 'r') tovi_hal_bus_reset(c.bus);
        }
    }), "tovi_check failed");
}

// The radio is listed apart because its balance is kept by the reset bit instead of a clock. The
// names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Sequences, BusImbalance,
                         ::testing::Values(Imbalance{"EnableTwice", {'e', 'e'}, ToviHalBusSPI2},
                                           Imbalance{"DisableTwice", {'e', 'd', 'd'}, ToviHalBusSPI2},
                                           Imbalance{"DisableNeverEnabled", {'d'}, ToviHalBusI2C1},
                                           Imbalance{"ResetWhileDisabled", {'r'}, ToviHalBusUSART1},
                                           Imbalance{"RadioReleasedTwice", {'e', 'e'}, ToviHalBusRF},
                                           Imbalance{"IndexOutOfRange", {'e'}, ToviHalBusMAX}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
