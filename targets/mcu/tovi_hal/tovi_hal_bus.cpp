/*
 * Switches peripheral clocks and resets on and off through one table of bit masks. A ToviHalBus
 * value indexes the table for its mask, and its position between the group entries selects the RCC
 * register. The early init puts the APB peripherals in reset, the state that the first enable of
 * each one demands. From then on enable and disable must alternate for APB peripherals, while AHB
 * ones may be enabled or disabled repeatedly. Each change runs in a critical section, so its
 * checks and register writes are not interleaved with other code on this core.
 */
#include "tovi_hal_bus.h"

#include <stdint.h>

#include "core/check.h"
#include "core/critical.h"
#include "ll/ll_rcc.h"

// Each mask is the OR of the single-peripheral masks of its group in the table below; for example
// 0x1 | 0x20 = 0x21 for the second APB1 group. A peripheral added to the table must be added here
// too, or the early init will not put it in reset.
#define TOVI_HAL_BUS_APB1_GRP1_MASK 0x85A04201u
#define TOVI_HAL_BUS_APB1_GRP2_MASK 0x00000021u
#define TOVI_HAL_BUS_APB2_GRP1_MASK 0x00265800u
#define TOVI_HAL_BUS_APB3_GRP1_MASK 0x00000001u

// In the order of ToviHalBus.
static const uint32_t tovi_hal_bus[] = {
    0,
    0x1,
    0x2,
    0x4,
    0x1000,
    0x10000,

    0,
    0x1,
    0x2,
    0x4,
    0x8,
    0x10,
    0x80,
    0x2000,
    0x10000,

    0,
    0x100,
    0x10000,
    0x20000,
    0x40000,
    0x80000,
    0x100000,
    0x2000000,

    TOVI_HAL_BUS_APB1_GRP1_MASK,
    0x1,
    0x200,
    0x4000,
    0x200000,
    0x800000,
    0x1000000,
    0x4000000,
    0x80000000,

    TOVI_HAL_BUS_APB1_GRP2_MASK,
    0x1,
    0x20,

    TOVI_HAL_BUS_APB2_GRP1_MASK,
    0x800,
    0x1000,
    0x4000,
    0x20000,
    0x40000,
    0x200000,

    0,
    0x1,
};

// A missing entry would shift the later masks onto the wrong peripherals; this catches a wrong
// count but not a wrong order.
static_assert(sizeof(tovi_hal_bus) / sizeof(tovi_hal_bus[0]) == ToviHalBusMAX, "one mask per entry");

// Finds the register by comparing with the first entry of each following group, so it depends on
// the enum order. ToviHalBusSPI2 is not below the AHB2, AHB3 or APB1_GRP1 entries but is below
// APB1_GRP2, which gives LlRccBusApb1R1.
static LlRccBus tovi_hal_bus_register(ToviHalBus bus) {
    if(bus < ToviHalBusAHB2_GRP1) return LlRccBusAhb1;
    if(bus < ToviHalBusAHB3_GRP1) return LlRccBusAhb2;
    if(bus < ToviHalBusAPB1_GRP1) return LlRccBusAhb3;
    if(bus < ToviHalBusAPB1_GRP2) return LlRccBusApb1R1;
    if(bus < ToviHalBusAPB2_GRP1) return LlRccBusApb1R2;
    if(bus < ToviHalBusAPB3_GRP1) return LlRccBusApb2;
    return LlRccBusApb3;
}

static bool tovi_hal_bus_is_ahb(LlRccBus reg) {
    return reg == LlRccBusAhb1 || reg == LlRccBusAhb2 || reg == LlRccBusAhb3;
}

static bool tovi_hal_bus_clock_all_on(LlRccBus reg, uint32_t mask) {
    // The radio's register has no clock bits: only its reset counts.
    if(reg == LlRccBusApb3) return true;
    return (ll_rcc_clock_read(reg) & mask) == mask;
}

// For a group mask this demands that every member is off, not just one of them.
static bool tovi_hal_bus_clock_all_off(LlRccBus reg, uint32_t mask) {
    if(reg == LlRccBusApb3) return true;
    return (ll_rcc_clock_read(reg) & mask) == 0;
}

void tovi_hal_bus_init_early(void) {
    TOVI_CRITICAL_ENTER();

    ll_rcc_reset_assert(LlRccBusApb1R1, TOVI_HAL_BUS_APB1_GRP1_MASK);
    ll_rcc_clock_disable(LlRccBusApb1R1, TOVI_HAL_BUS_APB1_GRP1_MASK);
    ll_rcc_reset_assert(LlRccBusApb1R2, TOVI_HAL_BUS_APB1_GRP2_MASK);
    ll_rcc_clock_disable(LlRccBusApb1R2, TOVI_HAL_BUS_APB1_GRP2_MASK);
    ll_rcc_reset_assert(LlRccBusApb2, TOVI_HAL_BUS_APB2_GRP1_MASK);
    ll_rcc_clock_disable(LlRccBusApb2, TOVI_HAL_BUS_APB2_GRP1_MASK);
    ll_rcc_reset_assert(LlRccBusApb3, TOVI_HAL_BUS_APB3_GRP1_MASK);

    TOVI_CRITICAL_EXIT();
}

void tovi_hal_bus_enable(ToviHalBus bus) {
    tovi_check(bus < ToviHalBusMAX);
    const uint32_t mask = tovi_hal_bus[bus];
    // The AHB group entries and ToviHalBusAPB3_GRP1 have a zero mask, so calls on them do nothing.
    if(!mask) return;
    LlRccBus reg = tovi_hal_bus_register(bus);

    TOVI_CRITICAL_ENTER();
    if(tovi_hal_bus_is_ahb(reg)) {
        ll_rcc_clock_enable(reg, mask);
        (void)ll_rcc_clock_read(reg); // the read-back is the delay the clock needs
        ll_rcc_reset_release(reg, mask);
    } else {
        // Enabling twice is a programming error: the peripheral must be off and held in reset.
        tovi_check(tovi_hal_bus_clock_all_off(reg, mask));
        tovi_check((ll_rcc_reset_read(reg) & mask) == mask);
        if(reg != LlRccBusApb3) {
            ll_rcc_clock_enable(reg, mask);
            (void)ll_rcc_clock_read(reg);
        }
        // The reset is released last, when the clock is already running.
        ll_rcc_reset_release(reg, mask);
    }
    TOVI_CRITICAL_EXIT();
}

// Resetting or disabling what is not enabled is the other half of an imbalance.
static void tovi_hal_bus_check_enabled(LlRccBus reg, uint32_t mask) {
    if(tovi_hal_bus_is_ahb(reg)) return;
    tovi_check(tovi_hal_bus_clock_all_on(reg, mask));
    tovi_check((ll_rcc_reset_read(reg) & mask) == 0);
}

void tovi_hal_bus_reset(ToviHalBus bus) {
    tovi_check(bus < ToviHalBusMAX);
    const uint32_t mask = tovi_hal_bus[bus];
    if(!mask) return;
    LlRccBus reg = tovi_hal_bus_register(bus);

    TOVI_CRITICAL_ENTER();
    tovi_hal_bus_check_enabled(reg, mask);
    ll_rcc_reset_assert(reg, mask);
    ll_rcc_reset_release(reg, mask);
    TOVI_CRITICAL_EXIT();
}

void tovi_hal_bus_disable(ToviHalBus bus) {
    tovi_check(bus < ToviHalBusMAX);
    const uint32_t mask = tovi_hal_bus[bus];
    if(!mask) return;
    LlRccBus reg = tovi_hal_bus_register(bus);

    TOVI_CRITICAL_ENTER();
    tovi_hal_bus_check_enabled(reg, mask);
    // Reset goes on before the clock stops, which leaves the peripheral in exactly the state that
    // the next enable checks for.
    ll_rcc_reset_assert(reg, mask);
    ll_rcc_clock_disable(reg, mask);
    TOVI_CRITICAL_EXIT();
}

// Enabled means out of reset and clocked, for every bit of the mask: ToviHalBusAPB1_GRP1 reports
// true just when all eight of its peripherals are on. An entry with a zero mask reports true.
bool tovi_hal_bus_is_enabled(ToviHalBus bus) {
    tovi_check(bus < ToviHalBusMAX);
    const uint32_t mask = tovi_hal_bus[bus];
    if(!mask) return true;
    LlRccBus reg = tovi_hal_bus_register(bus);

    TOVI_CRITICAL_ENTER();
    bool enabled = (ll_rcc_reset_read(reg) & mask) == 0 && tovi_hal_bus_clock_all_on(reg, mask);
    TOVI_CRITICAL_EXIT();
    return enabled;
}
