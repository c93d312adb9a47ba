/*
 * Enables the random number generator's bus, then selects its clock source.
 */
#include "tovi_hal_random.h"

#include "ll/ll_rcc.h"
#include "tovi_hal_bus.h"

void tovi_hal_random_init(void) {
    tovi_hal_bus_enable(ToviHalBusRNG);
    ll_rcc_set_rng_source(LlRccRngClk48);
}
