/*
 * Picks one of three ways to mask interrupts, by context and scheduler state, and records the
 * choice in the info struct. Exit follows that record instead of testing again, so each pair stays
 * matched.
 */
#include "critical.h"

#include "ll/ll_cortex.h"
#include "rtos/rtos.h"

extern "C" __ToviCriticalInfo __tovi_critical_enter(void) {
    __ToviCriticalInfo info = {0, false, false};
    if(ll_cortex_get_ipsr() != 0 || ll_cortex_get_primask()) {
        info.kernel_running = rtos_scheduler_state() == RtosSchedulerRunning;
        info.isrm = rtos_enter_critical_from_isr();
        ll_cortex_barrier();
        info.from_isr = true;
    } else if(rtos_scheduler_state() == RtosSchedulerRunning) {
        rtos_enter_critical();
        info.kernel_running = true;
    } else {
        // A nested enter now sees PRIMASK set and takes the first branch, so its exit does not
        // enable interrupts early.
        ll_cortex_disable_irq();
    }
    return info;
}

extern "C" void __tovi_critical_exit(__ToviCriticalInfo info) {
    if(info.from_isr) {
        rtos_exit_critical_from_isr(info.isrm);
    } else if(info.kernel_running) {
        rtos_exit_critical();
    } else {
        ll_cortex_enable_irq();
    }
}
