// Exception frames: the basic frame on MSP, the extended (FPU) frame on PSP with the
// caller's FPU registers kept across a handler that uses them, stack realignment, nesting.
#include "test_port.h"

static volatile uint32_t seen_lr[4];
static volatile uint32_t seen_control[4];
static volatile uint32_t seen_realigned[4];
static volatile uint32_t seen_n;
static uint32_t thread_stack[256] __attribute__((aligned(8)));

void irq_c(uint32_t lr, uint32_t* frame) {
    seen_lr[seen_n] = lr;
    uint32_t control;
    __asm volatile("mrs %0, control" : "=r"(control));
    seen_control[seen_n] = control;
    seen_realigned[seen_n] = (frame[7] >> 9) & 1;
    seen_n++;
    // The handler uses the FPU registers the interrupted code had.
    __asm volatile("mov r1, #0\n"
                   "vmov s0, r1\n vmov s1, r1\n vmov s2, r1\n vmov s3, r1\n"
                   "vmov s4, r1\n vmov s5, r1\n vmov s6, r1\n vmov s7, r1\n"
                   "vmov s8, r1\n vmov s9, r1\n vmov s10, r1\n vmov s11, r1\n"
                   "vmov s12, r1\n vmov s13, r1\n vmov s14, r1\n vmov s15, r1\n" ::
                       : "r1", "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10", "s11", "s12",
                         "s13", "s14", "s15");
    if(lr & 8u) {
        // First level: a higher interrupt nests on the main stack.
        PORT_RAISE = 1;
        __asm volatile("dsb; isb");
    }
}

__attribute__((naked)) void irq0(void) {
    __asm volatile("mov r0, lr\n"
                   "tst lr, #4\n"
                   "ite eq\n"
                   "mrseq r1, msp\n"
                   "mrsne r1, psp\n"
                   "push {r4, lr}\n"
                   "bl irq_c\n"
                   "pop {r4, pc}\n");
}

__attribute__((naked)) void irq1(void) {
    __asm volatile("mov r0, lr\n"
                   "mrs r1, msp\n"
                   "push {r4, lr}\n"
                   "bl irq_c\n"
                   "pop {r4, pc}\n");
}

static void default_handler(void) {
    line("unexpected exception");
    PORT_EXIT = 1;
}

VECTORS(STACK_TOP, reset, default_handler, default_handler, default_handler, default_handler, default_handler, 0, 0,
        0, 0, default_handler, default_handler, 0, default_handler, default_handler, irq0, irq1);

static void report(const char* what) {
    put(what);
    for(uint32_t i = 0; i < seen_n; i++) {
        put(" ");
        put_hex(seen_lr[i]);
        put("/");
        put_dec(seen_control[i]);
        if(seen_realigned[i]) put(" realigned");
    }
    put("\n");
    seen_n = 0;
}

void reset(void) {
    SCB_VTOR = (uint32_t)vectors;
    NVIC_IPR[0] = 0x80;
    NVIC_IPR[1] = 0x40;
    NVIC_ISER0 = 3;

    // Thread mode on MSP without FPU state: the basic frame.
    __asm volatile("mrs r0, control\n bic r0, r0, #4\n msr control, r0\n isb" ::: "r0");
    PORT_RAISE = 0;
    __asm volatile("dsb; isb");
    report("msp:");

    // Thread mode on PSP, 4 bytes off 8-byte alignment, with FPU registers in use.
    uint32_t top = (uint32_t)&thread_stack[256] - 4;
    __asm volatile("msr psp, %0\n movs r0, #2\n msr control, r0\n isb" ::"r"(top) : "r0");
    uint32_t values[16], back[16];
    for(int i = 0; i < 16; i++) values[i] = 0x3F800000u + (uint32_t)i;
    __asm volatile("vldmia %0, {s0-s15}" ::"r"(values) : "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9",
                   "s10", "s11", "s12", "s13", "s14", "s15", "memory");
    PORT_RAISE = 0;
    __asm volatile("dsb; isb");
    __asm volatile("vstmia %0, {s0-s15}" ::"r"(back) : "memory");
    uint32_t psp;
    __asm volatile("mrs %0, psp" : "=r"(psp));
    report("psp:");
    int kept = 1;
    for(int i = 0; i < 16; i++) kept &= back[i] == values[i];
    line(kept ? "fpu registers kept" : "fpu registers lost");
    line(psp == top ? "psp restored" : "psp wrong");
    PORT_EXIT = 0;
}
