#include "../core/test_util.h"
#include "../power/power_bus_setup.h"
#include "bq25896.h"
#include "bq25896_model.h"
#include "i2c_model.h"

using test::run_runtime;

namespace {

bq25896_model::Charger& chip() {
    return bq25896_model::charger();
}

} // namespace

TEST(Charger, InitResetsAndConfiguresTheChip) {
    auto run = run_runtime([] {
        // Settings from before the reset must not survive it.
        chip().registers()[0x0A] = 0xFF;
        chip().registers()[0x02] = 0x00;
        power_bus_setup();
        tovi_hal_i2c_acquire(&tovi_hal_i2c_handle_power);
        EXPECT_TRUE(bq25896_init(&tovi_hal_i2c_handle_power));
        tovi_hal_i2c_release(&tovi_hal_i2c_handle_power);
        auto& r = chip().registers();
        EXPECT_EQ(chip().resets(), 1u);
        EXPECT_EQ(r[0x02], bq25896_model::kPowerOn[0x02] | 0xC0); // ADC started, continuous
        EXPECT_EQ(r[0x07] & 0x30, 0);                             // watchdog off
        EXPECT_EQ(r[0x07] & ~0x30, bq25896_model::kPowerOn[0x07] & ~0x30);
        // Boost 8 in bits 7-4, PFM bit kept from the power-on value, 1.4 A limit.
        EXPECT_EQ(r[0x0A], 0x80 | (bq25896_model::kPowerOn[0x0A] & 0x08) | 0x03);
        EXPECT_EQ(r[0x14] & 0x80, 0);
    });
    EXPECT_RUN_OK(run);
}

TEST(Charger, SilentChipFailsWithoutWaitingForTimeouts) {
    auto run = run_runtime([] {
        chip().set_responding(false);
        power_bus_setup();
        tovi_hal_i2c_acquire(&tovi_hal_i2c_handle_power);
        uint64_t start = vcpu::now();
        EXPECT_FALSE(bq25896_init(&tovi_hal_i2c_handle_power));
        // Six refused transfers (two of them trx with their read skipped), well under one timeout.
        EXPECT_LT(vcpu::now() - start, 50 * vcpu::kCyclesPerTick);
        tovi_hal_i2c_release(&tovi_hal_i2c_handle_power);
        EXPECT_EQ(chip().writes(), 0u);
    });
    EXPECT_RUN_OK(run);
}
