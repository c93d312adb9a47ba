#include "core/check.h"
#include "core/thread.h"
#include "tovi.h"
#include "tovi_hal.h"
#include "tovi_hal_power.h"
#include "vantrel.h"

// 912 bytes at worst on the device (scripts/stack-report) and up to 92 under the MPU's guard:
// 1024 left 20, under the report's margin.
#define INIT_STACK_SIZE 1152

int32_t init_task(void* context) {
    (void)context;
    tovi_hal_init();
    vantrel_init();
    // Must not return: the task has no return value after it.
    tovi_background();
}

int main(void) {
    tovi_init();
    tovi_hal_init_early();
    ToviThread* init = tovi_thread_alloc_ex("InitSrv", INIT_STACK_SIZE, init_task, NULL);
    tovi_thread_set_priority(init, ToviThreadPriorityInit);
    tovi_hal_power_insomnia_enter();
    tovi_thread_start(init);
    tovi_run();
    tovi_crash("Kernel is Dead");
}
