// Fault status registers read by the fault handlers, and the clock-security flags.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "ll/ll_rcc.h" // the clock-security flags

#ifdef __cplusplus
extern "C" {
#endif

bool ll_fault_mmfar_valid(void);
uint32_t ll_fault_mmfar(void);
bool ll_fault_memmanage_stacking_error(void);

#ifdef __cplusplus
}
#endif
