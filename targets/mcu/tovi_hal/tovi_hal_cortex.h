/*
 * Microsecond delays and pollable timeouts, counted in core cycles.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A timeout is a start count plus a length, both in cycles, so it can be copied freely and needs
   no release. */
typedef struct {
    uint32_t start;
    uint32_t value;
} ToviHalCortexTimer;

void tovi_hal_cortex_init_early(void);
uint32_t tovi_hal_cortex_instructions_per_microsecond(void);
void tovi_hal_cortex_delay_us(uint32_t microseconds);
ToviHalCortexTimer tovi_hal_cortex_timer_get(uint32_t timeout_us);
bool tovi_hal_cortex_timer_is_expired(ToviHalCortexTimer cortex_timer);
void tovi_hal_cortex_timer_wait(ToviHalCortexTimer cortex_timer);

#ifdef __cplusplus
}
#endif
