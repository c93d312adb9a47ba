#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void tovi_hal_os_init(void);
void tovi_hal_os_tick(void);

// A span with SysTick held off (a page erase masks it 22 ms) keeps one pending tick of all
// those that fell due in it: the others are taken at its end, from the time it took on the
// cycle counter and the tick counter's phase at its start, so the kernel's time stays true.
// Both calls run with SysTick masked; the span must not sleep.
typedef struct {
    uint32_t start;   // cycle counter
    uint32_t to_tick; // cycles from the start to the first tick
    bool pending;     // a tick was pending already
} ToviHalOsMaskedSpan;
ToviHalOsMaskedSpan tovi_hal_os_masked_span_begin(void);
void tovi_hal_os_masked_span_end(ToviHalOsMaskedSpan span);

#ifdef __cplusplus
}
#endif
