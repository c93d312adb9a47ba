// Speaks through the board's own registers: the console on USART1, then a system reset.
// Built with BROKEN, it writes a register the USART model does not have (GTPR).
#include <stdint.h>
#define REG(a) (*(volatile uint32_t*)(a))
void reset(void);
__attribute__((section(".vectors"), used)) const void* vectors[16 + 64] = {(void*)0x20030000u, reset};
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
    for(const char* s = "hello from the image\r\n"; *s; s++) {
        while(!(REG(0x40013800 + 0x1C) & (1u << 7))) {}
        *(volatile uint8_t*)(0x40013800 + 0x28) = (uint8_t)*s;
    }
    while(!(REG(0x40013800 + 0x1C) & (1u << 6))) {}
    REG(0xE000ED0C) = (0x05FAu << 16) | 4u; // reset
    for(;;) {}
}
