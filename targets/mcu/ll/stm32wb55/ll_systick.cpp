// The core's tick counter, clocked by the core clock.
#include "ll/ll_lptim.h"
#include "ll/ll_rcc.h"

#include "cortex_m4_regs.h"

using namespace cortex;

extern "C" {

void ll_systick_config(uint32_t reload) {
    reg(kSysTickRvr) = reload - 1;
    reg(kSysTickCvr) = 0;
    reg(kSysTickCsr) = kSysTickClkSourceCore | kSysTickTickInt | kSysTickEnable;
}

void ll_systick_suspend(void) {
    reg(kSysTickCsr) &= ~kSysTickEnable;
}

void ll_systick_resume(void) {
    reg(kSysTickCsr) |= kSysTickEnable;
}

uint32_t ll_systick_cycles_to_tick(void) {
    return reg(kSysTickCvr);
}

uint32_t ll_systick_period(void) {
    return reg(kSysTickRvr) + 1;
}

} // extern "C"
