// Busy waits on the cycle counter: a short one, a long one, and one an interrupt falls inside.
#include "test_port.h"

static volatile uint32_t irq_at;

static void irq0(void) {
    irq_at = DWT_CYCCNT;
}

static void default_handler(void) {
    PORT_EXIT = 1;
}

static void wait(uint32_t cycles) {
    const uint32_t start = DWT_CYCCNT;
    while(DWT_CYCCNT - start < cycles) {
    }
}

void reset(void) {
    DEMCR |= 1u << 24;
    DWT_CYCCNT = 0;
    DWT_CTRL |= 1u;
    NVIC_ISER0 = 1u;
    // Short ones, ending at every phase of an iteration.
    for(uint32_t cycles = 1; cycles < 40; cycles += 3) {
        wait(cycles);
        put_dec(DWT_CYCCNT);
        put(" ");
    }
    wait(100000);
    put_dec(DWT_CYCCNT);
    put("\n");
    PORT_RAISE = 5000u << 8; // IRQ 0 inside the next wait
    wait(20000);
    put_dec(irq_at);
    put(" ");
    put_dec(DWT_CYCCNT);
    put("\n");
    PORT_EXIT = 0;
}

VECTORS(STACK_TOP, reset, default_handler, default_handler, default_handler, default_handler, default_handler, 0, 0,
        0, 0, default_handler, default_handler, 0, default_handler, default_handler, irq0);
