// What the Cortex-M4F port must hold, each a fault that the kernel's behaviour alone would
// hide: the kernel's lists touched only with the syscall interrupts masked (the context
// switch's choice, the tick), no tick between the scheduler's start and its first task,
// no FPU state of main's carried into the first task, the main stack given back to the
// interrupts, the stack guard moved to each task switched in, and interrupt context told
// from thread context. The kernel alone on the board (its own hooks).
#include "board.h"
#include "check.h"
#include "ll/ll_cortex.h"
#include "ll/ll_rcc.h"
#include "rtos/rtos.h"
#include "rtos/rtos_port.h"

namespace {

constexpr uint32_t kCeiling = RTOS_MAX_SYSCALL_LEVEL << 4;
constexpr uint32_t kTimerLevel = 6; // may call the kernel
constexpr uintptr_t kIcsr = 0xE000ED04u, kVtor = 0xE000ED08u, kFpccr = 0xE000EF34u;
constexpr uint32_t kIcsrPendStSet = 1u << 26, kFpccrLspact = 1u << 0;

volatile uint32_t& reg(uintptr_t address) {
    return *reinterpret_cast<volatile uint32_t*>(address);
}

uint32_t msp() {
    uint32_t value;
    __asm volatile("mrs %0, msp" : "=r"(value));
    return value;
}

RtosTask peer_tcb[2], controller_tcb, idle_tcb, timer_tcb;
RtosStackWord peer_stack[2][256], controller_stack[512], idle_stack[128], timer_stack[256];

// Seen by the hooks and wraps below.
volatile uint32_t switches, switches_unmasked, ticks_seen, ticks_unmasked;
RtosStackWord* volatile guarded; // the stack the guard was last moved to
volatile bool first_switch_done, isr_said_isr, isr_ran;
volatile uint32_t lspact_at_start, msp_in_task, peer_turns[2], peer_wrong_guard;

void peer(void* id) {
    const uintptr_t i = reinterpret_cast<uintptr_t>(id);
    for(;;) {
        if(guarded != peer_stack[i]) peer_wrong_guard = peer_wrong_guard + 1;
        peer_turns[i] = peer_turns[i] + 1;
        rtos_task_delay(1);
    }
}

void controller(void*) {
    // Nothing has used the FPU in this task yet: a lazy save still pending is main's.
    lspact_at_start = reg(kFpccr) & kFpccrLspact;
    msp_in_task = msp();

    test_section("no tick before the first task, no FPU state of main's in it");
    TEST_EQUAL(lspact_at_start, 0);
    test_section("the main stack is the interrupts' again");
    TEST_EQUAL(msp_in_task, reg(reg(kVtor)));

    test_section("the stack guard follows every switch");
    rtos_task_create_static(peer, "peer0", 256, reinterpret_cast<void*>(0), 10, peer_stack[0], &peer_tcb[0]);
    rtos_task_create_static(peer, "peer1", 256, reinterpret_cast<void*>(1), 10, peer_stack[1], &peer_tcb[1]);
    rtos_task_delay(20);
    TEST_CHECK(peer_turns[0] > 10 && peer_turns[1] > 10);
    TEST_EQUAL(peer_wrong_guard, 0);
    TEST_CHECK(guarded == controller_stack);

    test_section("the kernel's lists change only with the syscall interrupts masked");
    TEST_CHECK(switches > 10);
    TEST_EQUAL(switches_unmasked, 0);
    TEST_CHECK(ticks_seen > 10);
    TEST_EQUAL(ticks_unmasked, 0);

    test_section("interrupt context is told from thread context");
    TEST_CHECK(!rtos_port_in_isr());
    board_timer_start(0, BOARD_TIMER_HZ / 1000);
    rtos_task_delay(3);
    board_timer_start(0, 0);
    TEST_CHECK(isr_ran);
    TEST_CHECK(isr_said_isr);
    board_exit(test_summary());
}

} // namespace

extern "C" {

bool __real_rtos_tick_increment(void);
void __real_rtos_switch_context(void);

bool __wrap_rtos_tick_increment(void) {
    ticks_seen = ticks_seen + 1;
    if(ll_cortex_get_basepri() < kCeiling) ticks_unmasked = ticks_unmasked + 1;
    return __real_rtos_tick_increment();
}

void __wrap_rtos_switch_context(void) {
    switches = switches + 1;
    if(ll_cortex_get_basepri() < kCeiling) switches_unmasked = switches_unmasked + 1;
    __real_rtos_switch_context();
}

void vApplicationTaskSwitchedIn(RtosStackWord* stack) {
    guarded = stack;
    if(first_switch_done) return;
    first_switch_done = true;
    // The scheduler has started but no task runs yet: a tick now (two tasks of one priority
    // ready, so it rotates them and asks for a switch) must wait for the first task.
    reg(kIcsr) = kIcsrPendStSet;
    ll_cortex_enable_irq();
    ll_cortex_barrier();
}

void board_timer0_handler(void) {
    board_timer_clear(0);
    isr_ran = true;
    isr_said_isr = rtos_port_in_isr();
}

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
void vApplicationKernelMisuseHook(const char* message) {
    board_puts(message);
    board_exit(1);
}
void vPortSuppressTicksAndSleep(RtosTick) {
    rtos_port_idle_wait();
}

int test_main(void) {
    // Two tasks of one priority: the controller first, and a sleeper with a timeout.
    rtos_task_create_static(controller, "controller", 512, nullptr, 20, controller_stack, &controller_tcb);
    static RtosTask sleeper_tcb;
    static RtosStackWord sleeper_stack[128];
    rtos_task_create_static([](void*) {
        for(;;) rtos_task_delay(5);
    }, "sleeper", 128, nullptr, 20, sleeper_stack, &sleeper_tcb);
    ll_nvic_set_priority(BOARD_TIMER0_IRQN, kTimerLevel);
    ll_nvic_enable(BOARD_TIMER0_IRQN);
    // main has used the FPU: its context is active when the scheduler starts.
    __asm volatile(".fpu fpv4-sp-d16\n vmov s0, %0\n vadd.f32 s0, s0, s0" ::"r"(1u) : "s0");
    ll_systick_config(BOARD_TIMER_HZ / RTOS_TICK_RATE_HZ);
    rtos_scheduler_start();
    return 1;
}

} // extern "C"
