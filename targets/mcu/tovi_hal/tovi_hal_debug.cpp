#include "tovi_hal_debug.h"

#include "ll/ll_debug.h"

void tovi_hal_debug_enable(void) {
    ll_debug_low_power_keep_alive(true);
}

void tovi_hal_debug_disable(void) {
    ll_debug_low_power_keep_alive(false);
}
