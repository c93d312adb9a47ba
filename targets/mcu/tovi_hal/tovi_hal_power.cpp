// Insomnia, sleep and reset.
#include "tovi_hal_power.h"

#include <stdint.h>

#include "core/check.h"
#include "core/critical.h"
#include "ll/ll_cortex.h"

static volatile uint8_t tovi_hal_power_insomnia = 0;

void tovi_hal_power_insomnia_enter(void) {
    TOVI_CRITICAL_ENTER();
    tovi_assert(tovi_hal_power_insomnia < UINT8_MAX);
    tovi_hal_power_insomnia = tovi_hal_power_insomnia + 1;
    TOVI_CRITICAL_EXIT();
}

void tovi_hal_power_insomnia_exit(void) {
    TOVI_CRITICAL_ENTER();
    tovi_assert(tovi_hal_power_insomnia > 0);
    tovi_hal_power_insomnia = tovi_hal_power_insomnia - 1;
    TOVI_CRITICAL_EXIT();
}

bool tovi_hal_power_sleep_available(void) {
    return tovi_hal_power_insomnia == 0;
}

void tovi_hal_power_sleep(void) {
    ll_cortex_wfi();
}

void tovi_hal_power_reset(void) {
    ll_cortex_barrier();
    ll_cortex_system_reset();
}
