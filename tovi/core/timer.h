/*
 * Declares one-shot and periodic software timers, allocated with a callback and then started with
 * a period in ticks.
 */
#pragma once

#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint32_t {
    ToviTimerTypeOnce = 0,
    ToviTimerTypePeriodic = 1,
} ToviTimerType;

typedef void (*ToviTimerCallback)(void* context);
typedef struct ToviTimer ToviTimer;

// Timer callbacks run in the kernel's timer service thread "TimersSrv".
ToviTimer* tovi_timer_alloc(ToviTimerCallback func, ToviTimerType type, void* context);
// The value 0xFFFFFFFF is refused by a check, and ToviStatusErrorResource means the kernel did not
// accept the command.
ToviStatus tovi_timer_start(ToviTimer* timer, uint32_t ticks);
ToviStatus tovi_timer_stop(ToviTimer* timer);
uint32_t tovi_timer_is_running(ToviTimer* timer);

#ifdef __cplusplus
}
#endif
