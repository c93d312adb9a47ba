// Stores over code that has run: the processor runs what was written, not what it ran before.
#include "test_port.h"

static uint16_t code[4] __attribute__((aligned(4)));

typedef uint32_t (*function)(void);

void reset(void) {
    put("ran:");
    for(uint32_t value = 1; value <= 3; value++) {
        code[0] = (uint16_t)(0x2000u | value); // movs r0, #value
        code[1] = 0x4770u;                     // bx lr
        __asm volatile("dsb; isb" ::: "memory");
        put(" ");
        put_dec(((function)((uintptr_t)code | 1u))());
    }
    put("\n");
    PORT_EXIT = 0;
}

VECTORS(STACK_TOP, reset);
