#pragma once

#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

// True in an exception handler, or with interrupts masked once the scheduler has started.
bool tovi_kernel_is_irq_or_masked(void);
// True in an exception handler (IPSR non-zero).
bool tovi_kernel_is_isr(void);
bool tovi_kernel_is_running(void);
int32_t tovi_kernel_lock(void);
int32_t tovi_kernel_unlock(void);
uint32_t tovi_kernel_get_tick_frequency(void);
uint32_t tovi_get_tick(void);
void tovi_delay_tick(uint32_t ticks);
void tovi_delay_ms(uint32_t ms);
void tovi_delay_us(uint32_t us);

#ifdef __cplusplus
}
#endif
