// Fault status registers read by the fault handlers, and the clock-security flags.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

bool ll_fault_mmfar_valid(void);
uint32_t ll_fault_mmfar(void);
bool ll_fault_memmanage_stacking_error(void);

bool ll_rcc_hse_css_fired(void);
void ll_rcc_hse_css_clear(void);
bool ll_rcc_lse_css_fired(void);
void ll_rcc_lse_css_clear(void);
bool ll_rcc_lse_ready(void);

#ifdef __cplusplus
}
#endif
