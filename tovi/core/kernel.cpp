#include "kernel.h"

#include "check.h"
#include "ll/ll_cortex.h"
#include "platform.h"
#include "rtos/rtos.h"

extern "C" {

bool tovi_kernel_is_isr(void) {
    return ll_cortex_get_ipsr() != 0;
}

bool tovi_kernel_is_irq_or_masked(void) {
    if(ll_cortex_get_ipsr() != 0) return true;
    // Before the scheduler has started, masked interrupts alone do not count.
    if(rtos_scheduler_state() != RtosSchedulerNotStarted) return ll_cortex_get_primask();
    return false;
}

bool tovi_kernel_is_running(void) {
    return rtos_scheduler_state() == RtosSchedulerRunning;
}

// Returns the earlier state: 0 if this call suspended the scheduler, 1 if it was suspended
// already.
int32_t tovi_kernel_lock(void) {
    tovi_check(!tovi_kernel_is_irq_or_masked());
    switch(rtos_scheduler_state()) {
    case RtosSchedulerSuspended: return 1;
    case RtosSchedulerRunning: rtos_suspend_all(); return 0;
    default: return ToviStatusError;
    }
}

// Returns 1 once the scheduler runs again and 0 if it was not locked.
int32_t tovi_kernel_unlock(void) {
    tovi_check(!tovi_kernel_is_irq_or_masked());
    switch(rtos_scheduler_state()) {
    case RtosSchedulerSuspended:
        rtos_resume_all();
        // Still suspended: an outer lock is held.
        return rtos_scheduler_state() == RtosSchedulerSuspended ? ToviStatusError : 1;
    case RtosSchedulerRunning: return 0;
    default: return ToviStatusError;
    }
}

uint32_t tovi_kernel_get_tick_frequency(void) {
    return RTOS_TICK_RATE_HZ;
}

uint32_t tovi_get_tick(void) {
    return tovi_kernel_is_irq_or_masked() ? rtos_tick_count_from_isr() : rtos_tick_count();
}

void tovi_delay_tick(uint32_t ticks) {
    tovi_check(!tovi_kernel_is_irq_or_masked());
    tovi_check(rtos_task_current() != rtos_task_idle_handle());
    // A zero delay gives other tasks a turn without sleeping.
    if(ticks == 0) {
        rtos_yield();
        ll_cortex_barrier();
        return;
    }
    rtos_task_delay(ticks);
}

void tovi_delay_ms(uint32_t ms) {
    if(!tovi_kernel_is_irq_or_masked() && rtos_scheduler_state() == RtosSchedulerRunning) {
        // One more tick, so that at least `ms` whole milliseconds pass.
        if(ms > 0 && ms < 0xFFFFFFFEu) ms++;
        tovi_delay_tick(ms);
    } else if(ms > 0) {
        tovi_platform_delay_us(ms * 1000u);
    }
}

void tovi_delay_us(uint32_t us) {
    tovi_platform_delay_us(us);
}

} // extern "C"
