// A real fault in a thread ends in the crash report with the registers of the moment: the
// memory protection unit's null region, the guard below a thread's stack, an undefined
// instruction. FAULT_KIND picks the fault (one image each: the report halts the system).
#include "board.h"
#include "core/check.h"
#include "core/thread.h"
#include "ll/ll_cortex.h"
#include "tovi.h"
#include "tovi_hal_interrupt.h"

extern "C" void board_runtime_init(void);

#define FAULT_NULL_WRITE 1
#define FAULT_STACK_OVERFLOW 2
#define FAULT_UNDEFINED_INSTRUCTION 3
#define FAULT_FAILED_CHECK 4

extern "C" {

// The crash report halts; on the board that ends the run.
[[noreturn]] void __wrap_ll_cortex_halt(void) {
    board_exit(3);
}

// r4-r11 hold a known pattern when the fault strikes, so the report's registers can be
// told from whatever the handlers left.
[[gnu::naked]] void fault_with_pattern(void) {
    __asm volatile(
        "ldr r4, =0x44444444\n"
        "ldr r5, =0x55555555\n"
        "ldr r6, =0x66666666\n"
        "ldr r7, =0x77777777\n"
        "ldr r8, =0x88888888\n"
        "ldr r9, =0x99999999\n"
        "ldr r10, =0xaaaaaaaa\n"
        "ldr r11, =0xbbbbbbbb\n"
#if FAULT_KIND == FAULT_NULL_WRITE
        "movs r0, #0x10\n"
        "str r0, [r0]\n"
#elif FAULT_KIND == FAULT_FAILED_CHECK
        "bl __tovi_check_failed\n" // what a failing tovi_check calls
#else
        "udf #0\n"
#endif
        "b .\n"
        ".ltorg\n");
}

} // extern "C"

namespace {

// Writes down from its frame, as a runaway recursion would.
[[maybe_unused]] __attribute__((noinline)) void overflow(volatile uint8_t* from, uint32_t bytes) {
    for(uint32_t i = 0; i < bytes; i++) from[-static_cast<int32_t>(i)] = 0x5A;
}

int32_t faulty(void*) {
#if FAULT_KIND == FAULT_STACK_OVERFLOW
    volatile uint8_t here = 0;
    overflow(&here, 4096);
#else
    fault_with_pattern();
#endif
    return 0;
}

} // namespace

extern "C" int test_main(void) {
    board_runtime_init();
    tovi_hal_interrupt_init();
    ToviThread* thread = tovi_thread_alloc_ex("Faulty", 1024, faulty, nullptr);
    tovi_thread_start(thread);
    tovi_run();
    return 1;
}
