// LPTIM1 (32.768 kHz, runs in sleep) for tickless idle, the SysTick and the EXTI pending
// registers it looks at.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LL_LPTIM1_IRQN 47

void ll_lptim_enable_clock(void);
// Single shot: enables the timer (waiting until it reports enabled), the compare interrupt,
// sets compare and auto-reload and starts it.
void ll_lptim_start_single(uint32_t compare, uint32_t autoreload);
// The counter, read until two consecutive reads agree.
uint32_t ll_lptim_read_counter(void);
// Both auto-reload match and compare match reported.
bool ll_lptim_expired(void);
// Bus reset of the timer.
void ll_lptim_reset(void);

void ll_systick_suspend(void);
void ll_systick_resume(void);
// Core clock cycles until the counter next reaches zero (and pends its exception), and the
// counter's period in cycles.
uint32_t ll_systick_cycles_to_tick(void);
uint32_t ll_systick_period(void);

uint32_t ll_exti_pending_word(uint32_t index);

#ifdef __cplusplus
}
#endif
