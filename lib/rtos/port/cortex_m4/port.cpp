// The kernel port to the Cortex-M4F. Tasks run in thread mode on their own stacks (PSP);
// interrupts and the kernel's exceptions on the main stack. PendSV, at the lowest level,
// switches contexts; an SVC starts the first task; critical sections raise BASEPRI to the
// syscall ceiling, so interrupts above it stay live.
//
// A task's saved context, from its saved stack pointer up: r4-r11, its EXC_RETURN, s16-s31
// when it had the FPU in use (EXC_RETURN bit 4 clear), then the frame the processor stacked
// (r0-r3, r12, lr, pc, xPSR, and s0-s15 with FPSCR for an FPU frame).
#include "rtos/rtos.h"
#include "rtos/rtos_port.h"

#include "ll/ll_cortex.h"

namespace {

constexpr uint32_t kLowestLevel = 15;
constexpr uint32_t kCeiling = RTOS_MAX_SYSCALL_LEVEL << 4;
constexpr int32_t kPendSvIrqn = -2;
constexpr int32_t kSysTickIrqn = -1;
constexpr int32_t kSvcIrqn = -5;

constexpr uint32_t kInitialXpsr = 1u << 24;       // Thumb state
constexpr uint32_t kExcReturnThreadPsp = 0xFFFFFFFDu; // thread mode, process stack, no FPU frame
constexpr uint32_t kHardwareFrameWords = 8;
constexpr uint32_t kSoftwareFrameWords = 9;         // r4-r11, EXC_RETURN

inline void set_basepri(uint32_t value) {
    __asm volatile("msr basepri, %0\n isb" ::"r"(value) : "memory");
}

inline uint32_t basepri() {
    uint32_t value;
    __asm volatile("mrs %0, basepri" : "=r"(value));
    return value;
}

// Where a task function that returned would go: the core ends such tasks before that.
[[noreturn]] void task_exit_trap() {
    for(;;) rtos_port_idle_wait();
}

} // namespace

extern "C" {

// Called from the exception handlers below, on the main stack.
[[gnu::used]] uint32_t* rtos_port_first_stack(void) {
    return static_cast<uint32_t*>(rtos_task_current()->port);
}

[[gnu::used]] uint32_t* rtos_port_switch_stack(uint32_t* saved) {
    rtos_task_current()->port = saved;
    set_basepri(kCeiling);
    rtos_switch_context();
    set_basepri(0);
    return static_cast<uint32_t*>(rtos_task_current()->port);
}

void rtos_port_task_context_init(RtosTask* task) {
    uintptr_t top = reinterpret_cast<uintptr_t>(task->stack + task->stack_depth);
    uint32_t* sp = reinterpret_cast<uint32_t*>(top & ~static_cast<uintptr_t>(7)); // AAPCS: 8-byte aligned
    sp -= kHardwareFrameWords;
    sp[0] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(task)); // r0
    for(uint32_t i = 1; i < 5; i++) sp[i] = 0;                         // r1-r3, r12
    sp[5] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&task_exit_trap));        // lr
    sp[6] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&rtos_port_task_entry)) & ~1u; // pc
    sp[7] = kInitialXpsr;
    sp -= kSoftwareFrameWords;
    for(uint32_t i = 0; i < 8; i++) sp[i] = 0; // r4-r11
    sp[8] = kExcReturnThreadPsp;
    task->port = sp;
}

void rtos_port_task_context_free(RtosTask* task) {
    // The stack belongs to whoever created the task.
    task->port = nullptr;
}

uint32_t rtos_port_task_stack_unused(const RtosTask* task) {
    // The task runs on its declared buffer, painted at creation.
    return rtos_stack_untouched_bytes(task->stack, task->stack_depth * sizeof(RtosStackWord));
}

void rtos_port_prepare_start(void) {
    ll_nvic_set_priority(kPendSvIrqn, kLowestLevel);
    ll_nvic_set_priority(kSysTickIrqn, kLowestLevel);
    ll_nvic_set_priority(kSvcIrqn, 0);
    // Until the SVC handler opens it for the first task.
    set_basepri(kCeiling);
}

void rtos_port_start_scheduler(void) {
    // The first task starts without an FPU context; nothing of main's is kept.
    __asm volatile(
        "mrs r0, control\n"
        "bic r0, r0, #4\n"
        "msr control, r0\n"
        "isb\n"
        "cpsie i\n"
        "cpsie f\n"
        "dsb\n"
        "isb\n"
        "svc 0\n" ::: "r0", "memory");
    for(;;) {
    }
}

void rtos_port_end_scheduler(void) {
    // The device's scheduler never ends.
}

void rtos_port_pend_switch(void) {
    ll_cortex_pend_sv();
}

bool rtos_port_in_isr(void) {
    uint32_t ipsr;
    __asm volatile("mrs %0, ipsr" : "=r"(ipsr));
    return ipsr != 0;
}

void rtos_port_mask_syscall_interrupts(void) {
    set_basepri(kCeiling);
}

void rtos_port_unmask_interrupts(void) {
    set_basepri(0);
}

uint32_t rtos_port_mask_syscall_interrupts_from_isr(void) {
    uint32_t saved = basepri();
    // Raises the mask only: a handler that runs with a stricter one keeps it.
    __asm volatile("msr basepri_max, %0\n isb" ::"r"(kCeiling) : "memory");
    return saved;
}

void rtos_port_restore_interrupt_mask(uint32_t saved) {
    set_basepri(saved);
}

void rtos_port_idle_wait(void) {
    ll_cortex_wfi();
}

void rtos_port_tick_handler(void) {
    uint32_t saved = rtos_port_mask_syscall_interrupts_from_isr();
    bool switch_needed = rtos_tick_increment();
    rtos_port_restore_interrupt_mask(saved);
    if(switch_needed) rtos_port_pend_switch();
}

} // extern "C"

// The exception handlers, naked: nothing but what they say may touch the registers or the
// stack. PendSV saves r4-r11 and EXC_RETURN on the outgoing task's stack, and s16-s31 only
// when that task had the FPU in use; the processor's lazy stacking saves s0-s15 then. SVC
// loads the first task and gives the main stack back to the interrupts.
extern "C" [[gnu::naked]] void rtos_port_switch_handler(void) {
    __asm volatile(
        ".fpu fpv4-sp-d16\n"
        "mrs r0, psp\n"
        "isb\n"
        "tst lr, #0x10\n"
        "it eq\n"
        "vstmdbeq r0!, {s16-s31}\n"
        "stmdb r0!, {r4-r11, lr}\n"
        "bl rtos_port_switch_stack\n"
        "ldmia r0!, {r4-r11, lr}\n"
        "tst lr, #0x10\n"
        "it eq\n"
        "vldmiaeq r0!, {s16-s31}\n"
        "msr psp, r0\n"
        "isb\n"
        "bx lr\n");
}

extern "C" [[gnu::naked]] void rtos_port_svc_handler(void) {
    __asm volatile(
        "bl rtos_port_first_stack\n"
        "ldmia r0!, {r4-r11, lr}\n"
        "msr psp, r0\n"
        "ldr r1, =0xE000ED08\n" // VTOR: the table's first word is the main stack's top
        "ldr r1, [r1]\n"
        "ldr r1, [r1]\n"
        "msr msp, r1\n"
        "movs r1, #0\n"
        "msr basepri, r1\n"
        "isb\n"
        "bx lr\n"
        ".ltorg\n");
}
