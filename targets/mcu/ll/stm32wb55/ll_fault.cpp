// Fault status of the memory management fault (the low byte of CFSR) and its address.
#include "ll/ll_fault.h"

#include "cortex_m4_regs.h"

using namespace cortex;

extern "C" {

bool ll_fault_mmfar_valid(void) {
    return reg(kScbCfsr) & kCfsrMmarValid;
}

uint32_t ll_fault_mmfar(void) {
    return reg(kScbMmfar);
}

bool ll_fault_memmanage_stacking_error(void) {
    return reg(kScbCfsr) & kCfsrMStkErr;
}

} // extern "C"
