// The simulated processor raises no FPU exceptions: nothing to switch off.
#include "ll/ll_syscfg.h"

extern "C" void ll_syscfg_fpu_interrupts_disable(void) {
}
