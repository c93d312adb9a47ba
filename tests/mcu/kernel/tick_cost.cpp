// What the kernel's tick costs on the Cortex-M4F: instructions per tick interrupt's work
// (QEMU counts instructions exactly under -icount; the board's 25 MHz timer reads virtual
// time), with nothing to wake, with tasks waiting on deadlines, and with a time slice to
// rotate; and the bytes of the kernel's lists. Figures only: the image checks nothing.
#include "board.h"
#include "check.h"
#include "ll/ll_cortex.h"
#include "ll/ll_rcc.h"
#include "rtos/rtos.h"
#include "rtos/rtos_port.h"

namespace {

constexpr uint32_t kCalls = 1000;
// -icount shift=4: one instruction is 16 ns of virtual time, a timer count 40 ns.
constexpr uint32_t kInstructionsPer100Counts = 250;

RtosTask tasks[8];
RtosStackWord stacks[8][128];
RtosTask controller_tcb, idle_tcb, timer_tcb;
RtosStackWord controller_stack[512], idle_stack[128], timer_stack[256];

__attribute__((noinline)) void nothing() {
    __asm volatile("" ::: "memory");
}

// Hundredths of an instruction per call of `work`, the loop's own cost taken off.
uint32_t cost(void (*work)()) {
    auto measure = [](void (*f)()) {
        board_timer_start(0, 0xFFFFFFFFu);
        ll_cortex_disable_irq();
        uint32_t start = board_timer_value(0);
        for(uint32_t i = 0; i < kCalls; i++) f();
        uint32_t end = board_timer_value(0);
        ll_cortex_enable_irq();
        return (start - end) * kInstructionsPer100Counts / kCalls;
    };
    return measure(work) - measure(nothing);
}

void print(const char* what, uint32_t hundredths) {
    board_puts(what);
    board_put_dec(hundredths / 100);
    board_puts(".");
    board_put_dec(hundredths % 100 / 10);
    board_put_dec(hundredths % 10);
    board_puts(" instructions\n");
}

void sleeper(void*) {
    for(;;) rtos_task_delay(1000000);
}

void spinner(void*) {
    for(;;) {
    }
}

void controller(void*) {
    print("tick, nothing due:             ", cost(rtos_port_tick_handler));
    for(uint32_t i = 0; i < 8; i++)
        rtos_task_create_static(sleeper, "sleeper", 128, nullptr, 20, stacks[i], &tasks[i]);
    print("tick, 8 tasks with deadlines:  ", cost(rtos_port_tick_handler));
    static RtosTask peer;
    static RtosStackWord peer_stack[128];
    rtos_task_create_static(spinner, "peer", 128, nullptr, rtos_task_priority(nullptr), peer_stack, &peer);
    print("tick, a time slice to rotate:  ", cost(rtos_port_tick_handler));
    board_puts("bytes: list item ");
    board_put_dec(sizeof(RtosListItem));
    board_puts(", list ");
    board_put_dec(sizeof(RtosList));
    board_puts(", task ");
    board_put_dec(sizeof(RtosTask));
    board_puts(", ready lists ");
    board_put_dec(sizeof(RtosList) * RTOS_MAX_PRIORITIES);
    board_puts("\n");
    board_exit(test_summary());
}

} // namespace

extern "C" {

void vApplicationGetIdleTaskMemory(RtosTask** tcb, RtosStackWord** stack, uint32_t* depth) {
    *tcb = &idle_tcb;
    *stack = idle_stack;
    *depth = 128;
}
void vApplicationGetTimerTaskMemory(RtosTask** tcb, RtosStackWord** stack, uint32_t* depth) {
    *tcb = &timer_tcb;
    *stack = timer_stack;
    *depth = 256;
}
void vApplicationIdleHook(void) {}
void board_systick_handler(void) {
    rtos_port_tick_handler();
}
void vApplicationTaskSwitchedIn(RtosStackWord*) {}
void vApplicationKernelMisuseHook(const char* message) {
    board_puts(message);
    board_exit(1);
}
void vPortSuppressTicksAndSleep(RtosTick) {
    rtos_port_idle_wait();
}

int test_main(void) {
    rtos_task_create_static(controller, "controller", 512, nullptr, 30, controller_stack, &controller_tcb);
    ll_systick_config(BOARD_TIMER_HZ / RTOS_TICK_RATE_HZ);
    rtos_scheduler_start();
    return 1;
}

} // extern "C"
