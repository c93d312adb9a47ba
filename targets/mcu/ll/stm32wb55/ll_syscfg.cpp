// The system configuration controller: FPU interrupt sources (SYSCFG_CFGR1.FPU_IE[5:0]).
#include "ll/ll_syscfg.h"
#include "ll_regs.h"

extern "C" void ll_syscfg_fpu_interrupts_disable(void) {
    reg::clear(syscfg::CFGR1, syscfg::CFGR1_FPU_IE);
}
