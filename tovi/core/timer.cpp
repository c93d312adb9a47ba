/*
 * Wraps the kernel's software timers in a heap record holding the kernel timer's storage, a
 * callback and its context. Allocation ties them together, and starting supplies the real period.
 * On expiry one shared handler finds the record through the timer's id and calls its callback.
 */
#include "timer.h"

#include <stdlib.h>

#include "check.h"
#include "kernel.h"
#include "rtos/rtos.h"

struct ToviTimer {
    RtosTimer container;
    ToviTimerCallback cb_func;
    void* cb_context;
};

static void tovi_timer_callback(RtosTimer* kernel_timer) {
    ToviTimer* timer = (ToviTimer*)rtos_timer_get_id(kernel_timer);
    tovi_check(timer);
    timer->cb_func(timer->cb_context);
}

ToviTimer* tovi_timer_alloc(ToviTimerCallback func, ToviTimerType type, void* context) {
    tovi_check(!tovi_kernel_is_irq_or_masked());
    tovi_check(func);
    ToviTimer* timer = (ToviTimer*)malloc(sizeof(ToviTimer));
    timer->cb_func = func;
    timer->cb_context = context;
    // The record is its own timer id, which the shared handler reads back. The period is a
    // placeholder until tovi_timer_start replaces it.
    rtos_timer_create_static(NULL, 0xFFFFFFFFu, type != ToviTimerTypeOnce, timer, tovi_timer_callback,
                             &timer->container);
    return timer;
}

ToviStatus tovi_timer_start(ToviTimer* timer, uint32_t ticks) {
    tovi_check(!tovi_kernel_is_irq_or_masked());
    tovi_check(timer);
    tovi_check(ticks != 0xFFFFFFFFu);
    // Changing the period also starts a stopped timer, so no separate start command is needed.
    return rtos_timer_change_period(&timer->container, ticks, RTOS_WAIT_FOREVER) ? ToviStatusOk
                                                                                 : ToviStatusErrorResource;
}

ToviStatus tovi_timer_stop(ToviTimer* timer) {
    tovi_check(!tovi_kernel_is_irq_or_masked());
    tovi_check(timer);
    tovi_check(rtos_timer_stop(&timer->container, RTOS_WAIT_FOREVER));
    return ToviStatusOk;
}

uint32_t tovi_timer_is_running(ToviTimer* timer) {
    tovi_check(!tovi_kernel_is_irq_or_masked());
    tovi_check(timer);
    return rtos_timer_is_active(&timer->container) ? 1u : 0u;
}
