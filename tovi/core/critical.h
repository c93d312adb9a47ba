// Critical sections usable from threads and interrupts alike; they nest.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    // Mask returned by the from-ISR enter; exit uses it only when from_isr is set.
    uint32_t isrm;
    bool from_isr;
    bool kernel_running;
} __ToviCriticalInfo;

__ToviCriticalInfo __tovi_critical_enter(void);
void __tovi_critical_exit(__ToviCriticalInfo info);

// Declares a local variable, so enter and exit belong in the same scope, with one enter per scope.
#define TOVI_CRITICAL_ENTER() __ToviCriticalInfo __tovi_critical_info = __tovi_critical_enter()
#define TOVI_CRITICAL_EXIT() __tovi_critical_exit(__tovi_critical_info)

#ifdef __cplusplus
}
#endif
