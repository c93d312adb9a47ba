// Interrupt priorities and preemption, masking by PRIMASK, BASEPRI and FAULTMASK, SVC,
// PendSV, SysTick and WFI idle.
#include "test_port.h"

static volatile uint32_t order[16];
static volatile uint32_t order_n;
static volatile uint32_t ticks;

static void note(uint32_t what) {
    order[order_n++] = what;
}

static void irq0(void) {
    note(10);
    PORT_RAISE = 1; // IRQ 1 at once: it preempts (higher priority)
    __asm volatile("dsb; isb");
    note(11);
}

static void irq1(void) {
    note(20);
}

static void irq2(void) {
    note(30);
    PORT_RAISE = 3; // IRQ 3: same priority, waits until this handler returns
    __asm volatile("dsb; isb");
    note(31);
}

static void irq3(void) {
    note(40);
}

static void svc(void) {
    note(50);
    SCB_ICSR = 1u << 28; // PendSV: lower priority, runs after SVC returns
    __asm volatile("dsb; isb");
    note(51);
}

static void pendsv(void) {
    note(60);
}

static void systick(void) {
    ticks++;
}

static void print_order(const char* what) {
    put(what);
    for(uint32_t i = 0; i < order_n; i++) {
        put(" ");
        put_dec(order[i]);
    }
    put("\n");
    order_n = 0;
}

static void default_handler(void) {
    line("unexpected exception");
    PORT_EXIT = 1;
}

VECTORS(STACK_TOP, reset, default_handler, default_handler, default_handler, default_handler, default_handler, 0, 0,
        0, 0, svc, default_handler, 0, pendsv, systick, irq0, irq1, irq2, irq3);

void reset(void) {
    SCB_VTOR = (uint32_t)vectors;
    NVIC_IPR[0] = 0x80;
    NVIC_IPR[1] = 0x40;
    NVIC_IPR[2] = 0x60;
    NVIC_IPR[3] = 0x60;
    SCB_SHPR2 = 0x20u << 24; // SVC
    SCB_SHPR3 = 0xF0u << 16; // PendSV lowest
    NVIC_ISER0 = 0xF;

    PORT_RAISE = 0;
    __asm volatile("dsb; isb");
    print_order("nested:");

    PORT_RAISE = 2;
    __asm volatile("dsb; isb");
    print_order("tail:");

    __asm volatile("svc #0");
    print_order("svc:");

    // Masked by PRIMASK, taken when it clears.
    __asm volatile("cpsid i");
    PORT_RAISE = 1;
    __asm volatile("dsb; isb");
    note(1);
    __asm volatile("cpsie i");
    note(2);
    print_order("primask:");

    // BASEPRI 0x50 masks priority 0x60 (IRQ 2) but not 0x40 (IRQ 1).
    __asm volatile("msr basepri, %0" ::"r"(0x50));
    PORT_RAISE = 2;
    PORT_RAISE = 1;
    __asm volatile("dsb; isb");
    note(1);
    __asm volatile("msr basepri, %0" ::"r"(0));
    note(2);
    print_order("basepri:");

    // BASEPRI masks its own priority too (IRQ 1 at 0x40), and FAULTMASK masks them all.
    __asm volatile("msr basepri, %0" ::"r"(0x40));
    PORT_RAISE = 1;
    __asm volatile("dsb; isb");
    note(1);
    __asm volatile("msr basepri, %0" ::"r"(0));
    note(2);
    print_order("basepri at the priority:");
    __asm volatile("cpsid f");
    PORT_RAISE = 1;
    __asm volatile("dsb; isb");
    note(1);
    __asm volatile("cpsie f");
    note(2);
    print_order("faultmask:");

    // An interrupt from a model later in time wakes the idle processor.
    uint32_t before = PORT_CYCLES;
    PORT_RAISE = (100000u << 8) | 1;
    __asm volatile("wfi");
    uint32_t slept = PORT_CYCLES - before;
    print_order("wfi:");
    put(slept >= 100000 && slept < 100100 ? "slept 100000 cycles\n" : "slept wrong\n");

    // SysTick every 64000 cycles: ten ticks in ten waits.
    SYST_RVR = 64000 - 1;
    SYST_CVR = 0;
    SYST_CSR = 7;
    before = PORT_CYCLES;
    while(ticks < 10) __asm volatile("wfi");
    uint32_t took = PORT_CYCLES - before;
    SYST_CSR = 0;
    put("ticks ");
    put_dec(ticks);
    put(took >= 640000 && took < 640200 ? " in 10 ms\n" : " in the wrong time\n");

    // The cycle counter counts core cycles once enabled.
    DEMCR |= 1u << 24;
    DWT_CYCCNT = 0;
    DWT_CTRL |= 1;
    uint32_t c0 = DWT_CYCCNT;
    for(volatile int i = 0; i < 100; i++) {
    }
    uint32_t c1 = DWT_CYCCNT;
    put(c1 > c0 + 300 && c1 < c0 + 3000 ? "cyccnt counts\n" : "cyccnt wrong\n");
    PORT_EXIT = 0;
}
