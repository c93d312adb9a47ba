// The kernel tick and the tickless-idle hook.
#include "tovi_hal_os.h"

#include "ll/ll_cortex.h"
#include "ll/ll_lptim.h"
#include "core/log.h"
#include "rtos/rtos.h"
#include "rtos/rtos_port.h"
#include "tovi_hal_mpu.h"
#include "tovi_hal_power.h"

#define TAG "ToviHalOs"

#define LPTIM_HZ 32768u
#define TICK_HZ 1000u
// The longest single sleep before the kernel re-evaluates its timeouts.
#define MAX_SUPPRESSED_TICKS 1998u
#define LPTIM_LEVEL 15u
#define SYSTICK_IRQN (-1)

// Timer counts left over after rounding to whole ticks; they carry into the next sleep so the
// error does not build up.
static uint32_t tovi_hal_os_skew = 0;

void tovi_hal_os_init(void) {
    ll_lptim_enable_clock();
    ll_nvic_set_priority(LL_LPTIM1_IRQN, LPTIM_LEVEL);
    ll_nvic_enable(LL_LPTIM1_IRQN);
    TOVI_LOG_I(TAG, "Init OK");
}

void tovi_hal_os_tick(void) {
    // SysTick may fire before the scheduler runs; the kernel's tick handler is skipped then.
    if(rtos_scheduler_state() != RtosSchedulerNotStarted) rtos_port_tick_handler();
}

// Spans nest (a row's inside an erase's handshake): the outermost one counts.
static uint32_t tovi_hal_os_masked_depth = 0;

ToviHalOsMaskedSpan tovi_hal_os_masked_span_begin(void) {
    ToviHalOsMaskedSpan span;
    tovi_hal_os_masked_depth++;
    span.start = ll_cortex_cycle_count();
    span.to_tick = ll_systick_cycles_to_tick();
    span.pending = ll_nvic_is_pending(SYSTICK_IRQN);
    return span;
}

void tovi_hal_os_masked_span_end(ToviHalOsMaskedSpan span) {
    if(--tovi_hal_os_masked_depth) return;
    uint32_t elapsed = ll_cortex_cycle_count() - span.start;
    if(elapsed < span.to_tick) return;
    uint32_t due = 1 + (elapsed - span.to_tick) / ll_systick_period();
    // The pending one is the handler's once the mask comes off, unless it was an earlier one's.
    for(uint32_t i = span.pending ? 0 : 1; i < due; i++) tovi_hal_os_tick();
}

// Line 41 is the radio core's wake-up from the mailbox: every message to it latches the line's
// pending bit, which this core neither takes nor clears, and which would end every sleep.
#define EXTI_LINE_C2_WAKEUP (41u - 32u)

static bool wake_pending(void) {
    // Pending interrupts, and external lines other than 26/27 of the first register and
    // outside 0x17FF2 of the second (but for the radio core's wake-up).
    if(ll_nvic_pending_word(0) || ll_nvic_pending_word(1)) return true;
    if(ll_exti_pending_word(0) & ~((1u << 26) | (1u << 27))) return true;
    if(ll_exti_pending_word(1) & 0x17FF2u & ~(1u << EXTI_LINE_C2_WAKEUP)) return true;
    return false;
}

extern "C" void vPortSuppressTicksAndSleep(RtosTick expected_idle_ticks) {
    if(!tovi_hal_power_sleep_available()) {
        ll_cortex_wfi();
        return;
    }
    // Interrupts stay masked until the ticks are corrected; a pending one still ends the WFI, and
    // its handler runs after the final enable.
    ll_cortex_disable_irq();
    if(rtos_sleep_must_abort() || wake_pending()) {
        ll_cortex_enable_irq();
        return;
    }
    uint32_t ticks = expected_idle_ticks - 1;
    if(ticks > MAX_SUPPRESSED_TICKS) ticks = MAX_SUPPRESSED_TICKS;
    ll_systick_suspend();

    // At the limit, 1998 ticks make 65470 counts, still within a 16-bit timer.
    uint32_t counts = ticks * LPTIM_HZ / TICK_HZ;
    ll_lptim_start_single(counts - 4, counts - 1);
    tovi_hal_power_sleep();

    uint32_t counter = ll_lptim_read_counter();
    uint32_t sum = counter + 3 + tovi_hal_os_skew;
    uint32_t elapsed = sum * TICK_HZ / LPTIM_HZ;
    // Counter 100 with no skew: the sum 103 is 3 ticks, which are worth 98 counts, so 5 carry
    // over.
    tovi_hal_os_skew = sum - elapsed * LPTIM_HZ / TICK_HZ;
    if(ll_lptim_expired()) elapsed += ticks;

    ll_lptim_reset();
    // Cleared before interrupts return, so the wake-up timer's handler does not run for this
    // sleep.
    ll_nvic_clear_pending(LL_LPTIM1_IRQN);
    ll_systick_resume();
    // The kernel is not stepped past the idle time it allowed.
    if(elapsed) rtos_step_tick(elapsed < expected_idle_ticks ? elapsed : expected_idle_ticks);
    ll_cortex_enable_irq();
}

extern "C" void SysTick_Handler(void) {
    tovi_hal_os_tick();
}

extern "C" void vApplicationIdleHook(void) {
}

extern "C" void vApplicationTaskSwitchedIn(RtosStackWord* stack) {
    // Moves the one thread guard region to the stack of the task switched in.
    tovi_hal_mpu_set_stack_protection(stack);
}
