// The kernel on the real Cortex-M4F port: scheduling, interrupts, critical sections, the FPU
// context, timeouts and the tick's wrap-around, threads, the heap and stack watermarks.
#include <stdlib.h>
#include <string.h>

#include "board.h"
#include "check.h"
#include "core/kernel.h"
#include "core/memmgr.h"
#include "core/thread.h"
#include "ll/ll_cortex.h"
#include "ll/ll_memory.h"
#include "rtos/rtos.h"
#include "tovi.h"

extern "C" void board_runtime_init(void);
extern "C" uint32_t fpu_hold(uint32_t seed, uint32_t spins);
extern "C" void fpu_clobber(void);

namespace {

constexpr uint32_t kSyscallLevel = 6; // below the ceiling: may call the kernel
constexpr uint32_t kHighLevel = 2;    // above it: never masked by the kernel
constexpr uint32_t kSpareLevel = 10;

// Tasks of the tests, each with its own stack; a slot is used once.
struct Slot {
    RtosTask tcb;
    RtosStackWord stack[384];
};
Slot slots[16];
uint32_t slots_used;

RtosTask* spawn(void (*body)(void*), uint32_t priority, void* parameter = nullptr) {
    Slot& s = slots[slots_used++];
    return rtos_task_create_static(body, "t", 384, parameter, priority, s.stack, &s.tcb);
}

// Lets every lower-priority task run to its end.
void settle() {
    rtos_task_delay(3);
}

// Priorities and preemption ------------------------------------------------------------

char trace[16];
uint32_t trace_length;
void note(char c) {
    trace[trace_length++] = c;
}

void note_task(void* c) {
    note(static_cast<char>(reinterpret_cast<uintptr_t>(c)));
}

void test_preemption() {
    test_section("preemption by priority");
    trace_length = 0;
    spawn(note_task, 12, reinterpret_cast<void*>('H')); // above the controller: runs at once
    note('C');
    spawn(note_task, 5, reinterpret_cast<void*>('L')); // below: runs when the controller waits
    note('c');
    settle();
    TEST_EQUAL(trace_length, 4);
    TEST_CHECK(memcmp(trace, "HCcL", 4) == 0);
}

// An interrupt wakes a higher-priority task: it runs as the handler returns, before the
// interrupted task goes on.
RtosQueue isr_semaphore_record;
RtosQueue* isr_semaphore;
volatile uint32_t spin_counter, counter_at_isr, counter_at_wake;
volatile bool woken;

extern "C" void board_timer0_handler(void);
void (*timer0_action)();

void wake_from_isr() {
    board_timer_start(0, 0);
    counter_at_isr = spin_counter;
    bool higher = false;
    rtos_semaphore_give_from_isr(isr_semaphore, &higher);
    rtos_yield_from_isr(higher);
}

void waiter(void*) {
    rtos_semaphore_take(isr_semaphore, RTOS_WAIT_FOREVER);
    counter_at_wake = spin_counter;
    woken = true;
}

void test_preemption_from_interrupt() {
    test_section("preemption from an interrupt");
    isr_semaphore = rtos_semaphore_create_binary_static(&isr_semaphore_record);
    spawn(waiter, 12);
    timer0_action = wake_from_isr;
    board_timer_start(0, 20000);
    for(uint32_t i = 0; i < 2000000 && !woken; i++) spin_counter = spin_counter + 1;
    TEST_CHECK(woken);
    TEST_EQUAL(counter_at_wake, counter_at_isr);
    TEST_CHECK(counter_at_isr > 0);
}

// Time slicing ------------------------------------------------------------------------------

volatile bool stop_slicing;
volatile uint32_t last_runner, turns[2], loops[2];

void slicer(void* id) {
    uint32_t me = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(id));
    while(!stop_slicing) {
        if(last_runner != me) {
            turns[me] = turns[me] + 1;
            last_runner = me;
        }
        loops[me] = loops[me] + 1;
    }
}

void test_time_slicing() {
    test_section("time slicing");
    last_runner = 7;
    spawn(slicer, 8, reinterpret_cast<void*>(0));
    spawn(slicer, 8, reinterpret_cast<void*>(1));
    rtos_task_delay(20);
    stop_slicing = true;
    settle();
    // Neither yields: only the tick shares the processor, one slice each per tick.
    TEST_CHECK(turns[0] >= 8 && turns[0] <= 12);
    TEST_CHECK(turns[1] >= 8 && turns[1] <= 12);
    TEST_CHECK(loops[0] > 1000 && loops[1] > 1000);
}

// Priority inheritance ----------------------------------------------------------------------

RtosQueue mutex_record;
RtosQueue* mutex;
volatile bool go_release, stop_middle, high_acquired;
volatile uint32_t middle_loops, middle_loops_at_acquire;

void low_holder(void*) {
    rtos_semaphore_take(mutex, RTOS_WAIT_FOREVER);
    while(!go_release) {
    }
    rtos_semaphore_give(mutex);
}

void high_taker(void*) {
    rtos_semaphore_take(mutex, RTOS_WAIT_FOREVER);
    middle_loops_at_acquire = middle_loops;
    high_acquired = true;
    rtos_semaphore_give(mutex);
}

void middle_spinner(void*) {
    while(!stop_middle) middle_loops = middle_loops + 1;
}

void test_priority_inheritance() {
    test_section("priority inheritance");
    mutex = rtos_mutex_create_static(&mutex_record);
    RtosTask* low = spawn(low_holder, 4);
    rtos_task_delay(2); // the holder takes the mutex and spins
    TEST_CHECK(rtos_mutex_holder(mutex) == low);
    spawn(high_taker, 9);
    rtos_task_delay(1); // it blocks on the mutex: the holder spins on at its priority
    TEST_EQUAL(rtos_task_priority(low), 9);
    spawn(middle_spinner, 6);
    go_release = true;
    rtos_task_delay(5);
    // The holder ran at the waiter's priority, ahead of the middle task.
    TEST_CHECK(high_acquired);
    TEST_EQUAL(middle_loops_at_acquire, 0);
    TEST_EQUAL(rtos_task_priority(low), 4);
    TEST_CHECK(middle_loops > 0);
    stop_middle = true;
    settle();
}

// Timeouts and the tick's wrap-around --------------------------------------------------------

RtosQueue timeout_semaphore_record, timeout_queue_record;
uint8_t timeout_queue_storage[4];

void test_timeouts() {
    test_section("timeouts");
    RtosQueue* semaphore = rtos_semaphore_create_binary_static(&timeout_semaphore_record);
    RtosQueue* queue = rtos_queue_create_static(1, 4, timeout_queue_storage, &timeout_queue_record);
    rtos_task_delay(1); // at the start of a tick
    RtosTick t0 = rtos_tick_count();
    TEST_CHECK(!rtos_semaphore_take(semaphore, 5));
    TEST_EQUAL(rtos_tick_count() - t0, 5);
    t0 = rtos_tick_count();
    uint32_t item;
    TEST_CHECK(!rtos_queue_receive(queue, &item, 3));
    TEST_EQUAL(rtos_tick_count() - t0, 3);
    t0 = rtos_tick_count();
    TEST_CHECK(!rtos_task_notify_wait(2, 0, 0, nullptr, 2));
    TEST_EQUAL(rtos_tick_count() - t0, 2);
    t0 = rtos_tick_count();
    rtos_task_delay(7);
    TEST_EQUAL(rtos_tick_count() - t0, 7);

    test_section("tick wrap-around");
    // Nothing else waits with a deadline now: the count may jump to just before the wrap.
    rtos_step_tick(0xFFFFFFFFu - rtos_tick_count() - 2);
    t0 = rtos_tick_count();
    TEST_EQUAL(t0, 0xFFFFFFFDu);
    rtos_task_delay(10);
    TEST_EQUAL(rtos_tick_count(), 7);
    TEST_EQUAL(rtos_tick_count() - t0, 10);
    TEST_CHECK(!rtos_semaphore_take(semaphore, 4));
    TEST_EQUAL(rtos_tick_count(), 11);
}

// Critical sections --------------------------------------------------------------------------

volatile uint32_t high_runs, spare_runs;

extern "C" void board_timer1_handler(void) {
    high_runs = high_runs + 1;
}

extern "C" void board_spare_handler(void) {
    spare_runs = spare_runs + 1;
}

void test_critical_sections() {
    test_section("critical sections");
    high_runs = 0;
    spare_runs = 0;
    rtos_enter_critical();
    ll_nvic_set_pending(BOARD_TIMER1_IRQN); // above the ceiling: taken at once
    ll_nvic_set_pending(BOARD_SPARE_IRQN);  // below: held off
    uint32_t high_inside = high_runs, spare_inside = spare_runs;
    rtos_enter_critical(); // nests
    rtos_exit_critical();
    uint32_t spare_nested = spare_runs;
    rtos_exit_critical();
    TEST_EQUAL(high_inside, 1);
    TEST_EQUAL(spare_inside, 0);
    TEST_EQUAL(spare_nested, 0);
    TEST_EQUAL(spare_runs, 1);

    // From a handler: the mask is raised and restored, never lowered.
    uint32_t saved = rtos_enter_critical_from_isr();
    TEST_EQUAL(ll_cortex_get_basepri(), RTOS_MAX_SYSCALL_LEVEL << 4);
    ll_cortex_set_basepri(kHighLevel << 4);
    uint32_t inner = rtos_enter_critical_from_isr();
    TEST_EQUAL(ll_cortex_get_basepri(), kHighLevel << 4);
    rtos_exit_critical_from_isr(inner);
    rtos_exit_critical_from_isr(saved);
    TEST_EQUAL(ll_cortex_get_basepri(), 0);
}

// The FPU context ----------------------------------------------------------------------------

volatile uint32_t fpu_errors[2], fpu_rounds[2], fpu_interrupts;
volatile bool fpu_done[2];

void fpu_task(void* id) {
    uint32_t me = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(id));
    for(uint32_t round = 0; round < 6; round++) {
        fpu_errors[me] = fpu_errors[me] + fpu_hold(0x3F800000u + me * 0x100000u + round * 64, 40000);
        fpu_rounds[me] = fpu_rounds[me] + 1;
    }
    fpu_done[me] = true;
}

void clobber_fpu_in_isr() {
    fpu_clobber();
    fpu_interrupts = fpu_interrupts + 1;
}

void test_fpu_context() {
    test_section("FPU registers across switches and interrupts");
    timer0_action = clobber_fpu_in_isr;
    board_timer_start(0, 3001);
    spawn(fpu_task, 8, reinterpret_cast<void*>(0));
    spawn(fpu_task, 8, reinterpret_cast<void*>(1));
    for(uint32_t i = 0; i < 200 && !(fpu_done[0] && fpu_done[1]); i++) rtos_task_delay(2);
    board_timer_start(0, 0);
    TEST_CHECK(fpu_done[0] && fpu_done[1]);
    TEST_EQUAL(fpu_errors[0], 0);
    TEST_EQUAL(fpu_errors[1], 0);
    TEST_CHECK(fpu_interrupts > 20);
    // The controller's own registers survive too.
    TEST_EQUAL(fpu_hold(0x40490FDBu, 1000), 0);
}

// Threads: start, exit, join -----------------------------------------------------------------

int32_t worker_body(void* context) {
    *static_cast<uint32_t*>(context) = rtos_tick_count();
    tovi_delay_tick(3);
    return 42;
}

void returning_task(void*) {
}

// The MPU's thread-stack region as the running task finds it: read-only 32 bytes at the first
// 64-byte boundary of its own stack.
volatile uint32_t guard_mismatches;
void guard_checker(void* stack) {
    const uint32_t expected = (static_cast<uint32_t>(reinterpret_cast<uintptr_t>(stack)) + 63u) & ~63u;
    for(int i = 0; i < 5; i++) {
        *reinterpret_cast<volatile uint32_t*>(0xE000ED98u) = 2; // MPU_RNR: the thread-stack region
        if((*reinterpret_cast<volatile uint32_t*>(0xE000ED9Cu) & ~0x1Fu) != expected) guard_mismatches = guard_mismatches + 1;
        rtos_task_delay(1);
    }
}

void test_threads() {
    test_section("threads start, exit and join");
    uint32_t started_at = 0;
    ToviThread* worker = tovi_thread_alloc_ex("Worker", 1024, worker_body, &started_at);
    RtosTick t0 = rtos_tick_count();
    tovi_thread_start(worker);
    TEST_EQUAL(tovi_thread_get_state(worker), ToviThreadStateRunning); // higher than the controller
    TEST_CHECK(tovi_thread_join(worker));
    TEST_EQUAL(tovi_thread_get_state(worker), ToviThreadStateStopped);
    TEST_EQUAL(tovi_thread_get_return_code(worker), 42);
    TEST_CHECK(started_at - t0 <= 1);
    TEST_CHECK(rtos_tick_count() - t0 >= 3);
    tovi_thread_free(worker);

    RtosTask* task = spawn(returning_task, 3);
    settle();
    TEST_EQUAL(rtos_task_state(task), RtosTaskDeleted);

    test_section("the stack guard moves with every switch");
    guard_mismatches = 0;
    for(int i = 0; i < 2; i++) spawn(guard_checker, 3, slots[slots_used].stack);
    rtos_task_delay(10);
    TEST_EQUAL(guard_mismatches, 0);
}

// The heap -----------------------------------------------------------------------------------

void test_heap() {
    test_section("heap");
    TEST_EQUAL(memmgr_get_total_heap(), ll_memory_heap_size());
    size_t free_before = memmgr_get_free_heap();
    uint8_t* a = static_cast<uint8_t*>(malloc(1000));
    uint8_t* b = static_cast<uint8_t*>(malloc(3000));
    TEST_CHECK(a && b && a != b);
    TEST_CHECK(a >= ll_memory_heap_start() && b + 3000 <= ll_memory_heap_start() + ll_memory_heap_size());
    const volatile uint8_t* va = a;
    const volatile uint8_t* vb = b;
    TEST_CHECK(va[0] == 0 && va[999] == 0 && vb[2999] == 0); // zero-filled
    TEST_CHECK(free_before - memmgr_get_free_heap() >= 4000);
    memset(a, 0x11, 1000);
    a = static_cast<uint8_t*>(realloc(a, 2000));
    TEST_CHECK(a[0] == 0x11 && a[999] == 0x11);
    free(a);
    free(b);
    TEST_EQUAL(memmgr_get_free_heap(), free_before);
    TEST_CHECK(memmgr_get_minimum_free_heap() <= free_before - 4000);
}

// Stack watermarks on the tasks' real stacks -------------------------------------------------

volatile uint32_t watermark_seen;

__attribute__((noinline)) void use_stack(uint32_t bytes) {
    volatile uint8_t buffer[1024];
    for(uint32_t i = 0; i < bytes && i < sizeof(buffer); i++) buffer[i] = static_cast<uint8_t>(i);
}

void stack_user(void* bytes) {
    use_stack(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(bytes)));
    watermark_seen = rtos_task_stack_high_water_mark(nullptr);
}

void test_stack_watermark() {
    test_section("stack watermark");
    RtosTask* idle_like = spawn(stack_user, 3, reinterpret_cast<void*>(0));
    settle();
    uint32_t light = watermark_seen;
    RtosTask* heavy = spawn(stack_user, 3, reinterpret_cast<void*>(1024));
    settle();
    uint32_t deep = watermark_seen;
    (void)idle_like;
    (void)heavy;
    // Of 384 words the light task used no more than its first context (17 words, the frame
    // the port built); the heavy one 1 KiB of buffer and its calls' frames.
    TEST_CHECK(384 - light >= 17 && 384 - light <= 24);
    TEST_CHECK((384 - deep) * 4 >= 1024 && (384 - deep) * 4 < 1024 + 64);
    TEST_CHECK(tovi_thread_get_stack_space(rtos_task_current()) > 0);
}

int32_t controller(void*) {
    test_preemption();
    test_preemption_from_interrupt();
    test_time_slicing();
    test_priority_inheritance();
    test_timeouts();
    test_critical_sections();
    test_fpu_context();
    test_threads();
    test_heap();
    test_stack_watermark();
    board_exit(test_summary());
}

int32_t scrubber(void*) {
    tovi_background();
}

} // namespace

extern "C" void board_timer0_handler(void) {
    if(timer0_action) timer0_action();
}

extern "C" int test_main(void) {
    board_runtime_init();
    ll_nvic_set_priority(BOARD_TIMER0_IRQN, kSyscallLevel);
    ll_nvic_enable(BOARD_TIMER0_IRQN);
    ll_nvic_set_priority(BOARD_TIMER1_IRQN, kHighLevel);
    ll_nvic_enable(BOARD_TIMER1_IRQN);
    ll_nvic_set_priority(BOARD_SPARE_IRQN, kSpareLevel);
    ll_nvic_enable(BOARD_SPARE_IRQN);
    ToviThread* scrub = tovi_thread_alloc_ex("Scrubber", 1024, scrubber, nullptr);
    tovi_thread_set_priority(scrub, ToviThreadPriorityInit);
    tovi_thread_start(scrub);
    ToviThread* tests = tovi_thread_alloc_ex("Tests", 2048, controller, nullptr);
    tovi_thread_set_priority(tests, static_cast<ToviThreadPriority>(10));
    tovi_thread_start(tests);
    tovi_run();
    return 1;
}

// Fills s0-s31 with seed, seed + 1, ..., spins (preemptible), then counts the registers that
// changed. s16-s31 are the caller's: kept on the stack.
asm(R"(
    .syntax unified
    .thumb
    .fpu fpv4-sp-d16
    .section .text.fpu_hold,"ax",%progbits
    .global fpu_hold
    .type fpu_hold,%function
    .thumb_func
fpu_hold:
    push {r4, lr}
    vpush {s16-s31}
    mov r2, r0
    .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    vmov s\n, r2
    adds r2, r2, #1
    .endr
1:  subs r1, r1, #1
    bne 1b
    movs r3, #0
    mov r2, r0
    .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    vmov r4, s\n
    cmp r4, r2
    it ne
    addne r3, r3, #1
    adds r2, r2, #1
    .endr
    mov r0, r3
    vpop {s16-s31}
    pop {r4, pc}
    .size fpu_hold, .-fpu_hold

    .section .text.fpu_clobber,"ax",%progbits
    .global fpu_clobber
    .type fpu_clobber,%function
    .thumb_func
fpu_clobber:
    vpush {s16-s31}
    movw r0, #0xdead
    .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    vmov s\n, r0
    .endr
    vmsr fpscr, r0
    vpop {s16-s31}
    bx lr
    .size fpu_clobber, .-fpu_clobber
)");
