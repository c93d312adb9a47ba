// Faults the processor raises, one case per run (the test picks it), and the ways a run
// stops: a halt, a deadlock, a reset request, an access to something not modelled.
#include "test_port.h"

#define GUARD 0x20020000u

static uint32_t thread_stack[64] __attribute__((aligned(8)));
extern char faulting_load[], undefined_insn[];

void fault_c(uint32_t* frame, uint32_t ipsr) {
    put("fault ");
    put_dec(ipsr);
    put(" cfsr ");
    put_hex(SCB_CFSR);
    put(" hfsr ");
    put_hex(SCB_HFSR);
    if(SCB_CFSR & 0x80u) {
        put(" mmfar ");
        put_hex(SCB_MMFAR);
    }
    if(SCB_CFSR & 0x8000u) {
        put(" bfar ");
        put_hex(SCB_BFAR);
    }
    if(frame) {
        uint32_t pc = frame[6];
        if(pc == (uint32_t)faulting_load) put(" at the load");
        else if(pc == (uint32_t)undefined_insn) put(" at the undefined instruction");
    }
    put("\n");
    PORT_EXIT = 0;
}

__attribute__((naked)) void fault_entry(void) {
    __asm volatile("tst lr, #4\n"
                   "ite eq\n"
                   "mrseq r0, msp\n"
                   "mrsne r0, psp\n"
                   "mrs r1, ipsr\n"
                   "b fault_c\n");
}

// Entered after a failed stacking: no frame to look at.
static void stacking_fault(void) {
    uint32_t ipsr;
    __asm volatile("mrs %0, ipsr" : "=r"(ipsr));
    fault_c(0, ipsr);
}

static void irq0(void) {
    line("interrupt taken");
    PORT_EXIT = 1;
}

static void default_handler(void) {
    line("unexpected exception");
    PORT_EXIT = 1;
}

VECTORS(STACK_TOP, reset, default_handler, fault_entry, fault_entry, fault_entry, fault_entry, 0, 0, 0, 0,
        default_handler, default_handler, 0, default_handler, default_handler, irq0);

static void mpu_region(uint32_t region, uint32_t base, uint32_t size_code, uint32_t ap) {
    MPU_RNR = region;
    MPU_RBAR = base;
    MPU_RASR = (ap << 24) | (size_code << 1) | 1u;
}

void reset(void) {
    SCB_VTOR = (uint32_t)vectors;
    const uint32_t which = PORT_CASE;
    if(which != 3) SCB_SHCSR = 7u << 16; // MemManage, BusFault, UsageFault enabled
    switch(which) {
    case 0:
        // No access to the first MB: a null pointer write.
        mpu_region(0, 0, 19, 0);
        MPU_CTRL = 5; // enabled, default map for privileged code
        *(volatile uint32_t*)0x10 = 1;
        break;
    case 1: __asm volatile(".global undefined_insn\nundefined_insn: udf #0"); break;
    case 2:
    case 3:
        __asm volatile("ldr r0, =0x30000000\n"
                       "movs r1, #1\n"
                       ".global faulting_load\nfaulting_load: ldr r2, [r0]\n"
                       "movs r1, #2\n" ::: "r0", "r1", "r2");
        break;
    case 4:
        // A read-only guard: reading works, writing faults.
        mpu_region(1, GUARD, 4, 6);
        MPU_CTRL = 5;
        (void)*(volatile uint32_t*)GUARD;
        line("guard read");
        *(volatile uint32_t*)(GUARD + 8) = 1;
        line("guard written");
        break;
    case 5: {
        // An interrupt whose frame would overlap the guard below the thread's stack.
        SCB_VTOR = (uint32_t)vectors;
        mpu_region(1, GUARD, 4, 6);
        MPU_CTRL = 5;
        uint32_t psp = GUARD + 32 + 16;
        NVIC_IPR[0] = 0x80;
        NVIC_ISER0 = 1;
        __asm volatile("msr psp, %0\n movs r0, #2\n msr control, r0\n isb" ::"r"(psp) : "r0");
        PORT_RAISE = 0;
        __asm volatile("dsb; isb");
        line("no fault");
        break;
    }
    case 6: __asm volatile("bkpt #3"); break;
    case 7: __asm volatile("cpsid i\n1: b 1b"); break;
    case 8: PORT_UNMODELLED = 0x1234; break;
    case 9: __asm volatile("wfi"); break;
    case 10: SCB_AIRCR = (0x05FAu << 16) | (1u << 2); break;
    case 11: (void)*(volatile uint32_t*)0x50000000u; break;
    // The crash report's halt: with nothing pending nor ever to come, still a halt.
    case 12: __asm volatile("cpsid i\n1: wfi\n b 1b"); break;
    case 13:
        // A no-access guard: the memory beside it on the same page works, reading it faults.
        mpu_region(1, GUARD, 4, 0);
        MPU_CTRL = 5;
        *(volatile uint32_t*)(GUARD + 32) = 7;
        if(*(volatile uint32_t*)(GUARD + 32) == 7 && *(volatile uint32_t*)(GUARD - 4) == 0) line("beside the guard");
        (void)*(volatile uint32_t*)(GUARD + 4);
        line("guard read");
        break;
    case 14:
    case 15:
        // FAULTMASK lifts the MPU unless HFNMIENA keeps it; then the fault cannot be taken.
        mpu_region(1, GUARD, 4, 6);
        MPU_CTRL = which == 14 ? 5 : 7;
        __asm volatile("cpsid f");
        *(volatile uint32_t*)(GUARD + 8) = 1;
        __asm volatile("cpsie f");
        line("guard written with faultmask");
        *(volatile uint32_t*)(GUARD + 8) = 2;
        line("guard written");
        break;
    }
    (void)thread_stack;
    (void)stacking_fault;
    line("no fault");
    PORT_EXIT = 2;
}
