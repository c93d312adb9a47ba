#include "tovi.h"

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/record.h"
#include "core/thread.h"
#include "rtos/rtos.h"

// 512 bytes at worst on the device (scripts/stack-report), and up to 92 under the MPU's guard.
#define IDLE_STACK_SIZE 704u
#define TIMER_STACK_SIZE 1024u
// Any constant serves: it only has to stay the same for the life of the heap.
#define HEAP_CANARY 0x7E5A9C31u

static void check_startup_context(void) {
    tovi_check(!tovi_kernel_is_irq_or_masked());
    tovi_check(rtos_scheduler_state() == RtosSchedulerNotStarted);
}

void tovi_init(void) {
    check_startup_context();
    tovi_thread_init();
    tovi_log_init();
    tovi_record_init();
}

void tovi_run(void) {
    check_startup_context();
    rtos_scheduler_start();
}

// The scrubber loop must not end, because finished threads depend on it to be reported stopped.
void tovi_background(void) {
    tovi_thread_scrub();
    tovi_crash("Scrubber returned");
}

extern "C" void vApplicationGetIdleTaskMemory(RtosTask** tcb, RtosStackWord** stack, uint32_t* depth) {
    *tcb = (RtosTask*)memmgr_alloc_from_pool(sizeof(RtosTask));
    *stack = (RtosStackWord*)memmgr_alloc_from_pool(IDLE_STACK_SIZE);
    *depth = IDLE_STACK_SIZE / sizeof(RtosStackWord);
}

extern "C" void vApplicationGetTimerTaskMemory(RtosTask** tcb, RtosStackWord** stack, uint32_t* depth) {
    *tcb = (RtosTask*)memmgr_alloc_from_pool(sizeof(RtosTask));
    *stack = (RtosStackWord*)memmgr_alloc_from_pool(TIMER_STACK_SIZE);
    *depth = TIMER_STACK_SIZE / sizeof(RtosStackWord);
}

extern "C" void vApplicationKernelMisuseHook(const char* message) {
    tovi_crash(message);
}

extern "C" void vApplicationGetRandomHeapCanary(uint32_t* canary) {
    *canary = HEAP_CANARY;
}
