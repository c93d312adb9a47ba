// Registers out of reset as the chip's register description gives them, then the EXTI's
// second register set (lines 32-63) and line 41, which a message to the radio core raises.
// Prints on USART1, then a system reset.
#include <stdint.h>
#define REG(a) (*(volatile uint32_t*)(a))
#define USART1 0x40013800u
#define RCC 0x58000000u
#define EXTI 0x58000800u
#define IPCC 0x58000C00u

void reset(void);
__attribute__((section(".vectors"), used)) const void* vectors[16] = {(void*)0x20030000u, reset};

static void put(const char* s) {
    for(; *s; s++) {
        while(!(REG(USART1 + 0x1C) & (1u << 7))) {}
        *(volatile uint8_t*)(USART1 + 0x28) = (uint8_t)*s;
    }
}

static void put_hex(uint32_t v) {
    char text[12] = " 0x";
    for(int i = 0; i < 8; i++) text[3 + i] = "0123456789abcdef"[(v >> (28 - 4 * i)) & 0xF];
    text[11] = 0;
    put(text);
}

static void line(const char* what, const uint32_t* addresses, int n) {
    put(what);
    for(int i = 0; i < n; i++) put_hex(REG(addresses[i]));
    put("\r\n");
}

void reset(void) {
    // Read before anything is written.
    const uint32_t rcc[] = {RCC + 0x50, RCC + 0x58, RCC + 0x9C, RCC + 0x94};
    const uint32_t pwr[] = {0x5800041Cu};
    const uint32_t exti_masks[] = {EXTI + 0x80, EXTI + 0x90, EXTI + 0xC0, EXTI + 0xD0};
    const uint32_t gpioa[] = {0x48000000u, 0x48000008u, 0x4800000Cu};
    const uint32_t gpiob[] = {0x48000400u, 0x48000408u, 0x4800040Cu};
    const uint32_t triggers[] = {EXTI + 0x00, EXTI + 0x20};
    const uint32_t pending[] = {EXTI + 0x0C, EXTI + 0x2C};
    uint32_t before[4];
    for(int i = 0; i < 4; i++) before[i] = REG(rcc[i]);

    REG(0xE000ED08) = 0x20000000u;
    REG(RCC + 0x60) |= 1u << 14; // APB2ENR: USART1
    REG(USART1 + 0x0C) = 64000000u / 230400u;
    REG(USART1 + 0x00) = (1u << 3) | (1u << 29);
    REG(USART1 + 0x00) |= 1u;
    while(!(REG(USART1 + 0x1C) & (1u << 21))) {}

    put("rcc");
    for(int i = 0; i < 4; i++) put_hex(before[i]);
    put("\r\n");
    line("pwr", pwr, 1);
    line("exti masks", exti_masks, 4);
    REG(RCC + 0x4C) |= 3u; // AHB2ENR: GPIOA, GPIOB
    line("gpioa", gpioa, 3);
    line("gpiob", gpiob, 3);

    REG(EXTI + 0x20) = 1u << 9; // RTSR2: line 41 on its rising edge
    line("triggers", triggers, 2);
    REG(EXTI + 0x28) = 1u << 9; // SWIER2
    line("software", pending, 2);
    REG(EXTI + 0x2C) = 1u << 9; // PR2: cleared
    line("cleared", pending, 2);
    REG(RCC + 0x50) |= 1u << 20; // AHB3ENR: IPCC
    REG(IPCC + 0x08) = 1u << 16; // C1SCR: occupies channel 1 for the radio core
    line("message", pending, 2);

    REG(0xE000ED0C) = (0x05FAu << 16) | (1u << 2);
    for(;;) {}
}
