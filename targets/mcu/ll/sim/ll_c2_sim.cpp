// CPU2's boot control, backed by the radio-core model.
#include "ll/ll_c2.h"
#include "exti_model.h"
#include "radio.h"

extern "C" {

void ll_c2_enable_ipcc_wakeup_event(void) {
    sim::exti().rtsr |= 1ull << 41;
    sim::radio::arm_wakeup_event();
}

void ll_c2_boot(void) {
    sim::radio::boot();
}

} // extern "C"
