// The system clock tree: start-up, the switches the power manager's sleep uses, and the tick.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void tovi_hal_clock_init_early(void);
void tovi_hal_clock_init(void);
void tovi_hal_clock_switch_hse2hsi(void);
void tovi_hal_clock_switch_hsi2hse(void);
bool tovi_hal_clock_switch_hse2pll(void);
bool tovi_hal_clock_switch_pll2hse(void);
void tovi_hal_clock_suspend_tick(void);
void tovi_hal_clock_resume_tick(void);
// The core clock as last recorded (Hz).
uint32_t tovi_hal_clock_get_core_hz(void);
// The reset flags this boot started with (RCC_CSR bits 25-31), read and removed by the clock's
// initialisation.
uint32_t tovi_hal_clock_get_reset_flags(void);

#ifdef __cplusplus
}
#endif
