// Speaks through the board's own registers: the console on USART1, then a system reset.
// Built with BROKEN, it writes a register the USART model does not have (GTPR). Built with
// SECURE_READ, it reads the last byte below the radio core's secure area, then the first one
// in it, which the flash refuses with a bus fault.
#include <stdint.h>
#define REG(a) (*(volatile uint32_t*)(a))
void reset(void);
void fault(void);
__attribute__((section(".vectors"), used)) const void* vectors[16 + 64] = {
    (void*)0x20030000u, reset, 0, fault, 0, fault,
};

static void put(const char* s) {
    for(; *s; s++) {
        while(!(REG(0x40013800 + 0x1C) & (1u << 7))) {}
        *(volatile uint8_t*)(0x40013800 + 0x28) = (uint8_t)*s;
    }
}

static void reset_device(void) {
    while(!(REG(0x40013800 + 0x1C) & (1u << 6))) {}
    REG(0xE000ED0C) = (0x05FAu << 16) | 4u; // reset
    for(;;) {}
}

// The first byte of the secure area: SFSA, the low byte of FLASH SFR, in pages.
static uint32_t secure_start(void) {
    return 0x08000000u + (REG(0x58004080) & 0xFFu) * 4096u;
}

void fault(void) {
    // CFSR BFARVALID with BFAR at the address read.
    int at_start = (REG(0xE000ED28) & (1u << 15)) && REG(0xE000ED38) == secure_start();
    put(at_start ? "bus fault at the secure start\r\n" : "another fault\r\n");
    reset_device();
}

void reset(void) {
    REG(0xE000ED08) = 0x20000000u;
    REG(0x58000060) |= 1u << 14;          // RCC APB2ENR: USART1
    REG(0x40013800 + 0x0C) = 64000000u / 230400u; // BRR
    REG(0x40013800 + 0x00) = (1u << 3) | (1u << 29); // TE, FIFO
    REG(0x40013800 + 0x00) |= 1u;          // UE
    while(!(REG(0x40013800 + 0x1C) & (1u << 21))) {}
#ifdef BROKEN
    REG(0x40013800 + 0x10) = 0x12;
#endif
#ifdef SECURE_READ
    REG(0xE000ED24) |= 1u << 17; // SHCSR: bus faults to their own handler
    if(*(volatile uint8_t*)(secure_start() - 1) == 0xFF) put("below the secure area: erased\r\n");
    (void)*(volatile uint8_t*)secure_start();
    put("read the secure area\r\n");
#else
    put("hello from the image\r\n");
#endif
    reset_device();
}
