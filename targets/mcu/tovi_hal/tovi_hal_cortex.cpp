/*
 * Measures short times with the core's cycle counter, as blocking delays or as timers that the
 * caller polls. The counter must be enabled by the early init first, since with a counter that
 * stands still no wait would end.
 */
#include "tovi_hal_cortex.h"

#include "core/check.h"
#include "ll/ll_cortex.h"

#define CYCLES_PER_US (LL_CORE_CLOCK_HZ / 1000000u)

void tovi_hal_cortex_init_early(void) {
    ll_cortex_cycle_counter_enable();
}

uint32_t tovi_hal_cortex_instructions_per_microsecond(void) {
    return CYCLES_PER_US;
}

void tovi_hal_cortex_delay_us(uint32_t microseconds) {
    // Keeps the product below from overflowing 32 bits, which would make the wait far too short.
    tovi_check(microseconds < (0xFFFFFFFFu / CYCLES_PER_US));
    uint32_t start = ll_cortex_cycle_count();
    uint32_t wait = microseconds * CYCLES_PER_US;
    for(uint32_t spent; (spent = ll_cortex_cycle_count() - start) < wait;) ll_cortex_spin(wait - spent);
}

ToviHalCortexTimer tovi_hal_cortex_timer_get(uint32_t timeout_us) {
    tovi_check(timeout_us < (0xFFFFFFFFu / CYCLES_PER_US));
    ToviHalCortexTimer timer;
    timer.start = ll_cortex_cycle_count();
    timer.value = timeout_us * CYCLES_PER_US;
    return timer;
}

bool tovi_hal_cortex_timer_is_expired(ToviHalCortexTimer cortex_timer) {
    // Unsigned subtraction survives a counter wrap: from 0xFFFFFFF0 to 0x10 it gives 0x20, or 32
    // cycles.
    uint32_t spent = ll_cortex_cycle_count() - cortex_timer.start;
    if(spent >= cortex_timer.value) return true;
    // A polling loop spends time between its looks at the hardware.
    ll_cortex_poll_wait(cortex_timer.value - spent);
    return false;
}

void tovi_hal_cortex_timer_wait(ToviHalCortexTimer cortex_timer) {
    while(!tovi_hal_cortex_timer_is_expired(cortex_timer)) {
    }
}
