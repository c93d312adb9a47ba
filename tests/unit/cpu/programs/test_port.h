// What the test programs share: the test's port (a register block the test maps at
// 0x40000000), output helpers and the vector table layout.
#pragma once

#include <stdint.h>

#define PORT_PUT (*(volatile uint32_t*)0x40000000u)       // a character of output
#define PORT_EXIT (*(volatile uint32_t*)0x40000004u)      // ends the run
#define PORT_CYCLES (*(volatile uint32_t*)0x40000008u)    // the virtual clock, low word
#define PORT_RAISE (*(volatile uint32_t*)0x4000000Cu)     // IRQ (bits 7-0) after (bits 31-8) cycles
#define PORT_CASE (*(volatile uint32_t*)0x40000014u)      // which case the test wants
#define PORT_UNMODELLED (*(volatile uint32_t*)0x40000010u) // a register the port does not have

#define SCB_ICSR (*(volatile uint32_t*)0xE000ED04u)
#define SCB_VTOR (*(volatile uint32_t*)0xE000ED08u)
#define SCB_AIRCR (*(volatile uint32_t*)0xE000ED0Cu)
#define SCB_SHPR2 (*(volatile uint32_t*)0xE000ED1Cu)
#define SCB_SHPR3 (*(volatile uint32_t*)0xE000ED20u)
#define SCB_SHCSR (*(volatile uint32_t*)0xE000ED24u)
#define SCB_CFSR (*(volatile uint32_t*)0xE000ED28u)
#define SCB_HFSR (*(volatile uint32_t*)0xE000ED2Cu)
#define SCB_MMFAR (*(volatile uint32_t*)0xE000ED34u)
#define SCB_BFAR (*(volatile uint32_t*)0xE000ED38u)
#define NVIC_ISER0 (*(volatile uint32_t*)0xE000E100u)
#define NVIC_IPR ((volatile uint8_t*)0xE000E400u)
#define SYST_CSR (*(volatile uint32_t*)0xE000E010u)
#define SYST_RVR (*(volatile uint32_t*)0xE000E014u)
#define SYST_CVR (*(volatile uint32_t*)0xE000E018u)
#define MPU_CTRL (*(volatile uint32_t*)0xE000ED94u)
#define MPU_RNR (*(volatile uint32_t*)0xE000ED98u)
#define MPU_RBAR (*(volatile uint32_t*)0xE000ED9Cu)
#define MPU_RASR (*(volatile uint32_t*)0xE000EDA0u)
#define DEMCR (*(volatile uint32_t*)0xE000EDFCu)
#define DWT_CTRL (*(volatile uint32_t*)0xE0001000u)
#define DWT_CYCCNT (*(volatile uint32_t*)0xE0001004u)

static inline void put(const char* s) {
    while(*s) PORT_PUT = (uint8_t)*s++;
}

static inline void put_hex(uint32_t v) {
    put("0x");
    for(int i = 7; i >= 0; i--) PORT_PUT = (uint8_t)"0123456789abcdef"[(v >> (4 * i)) & 15];
}

static inline void put_dec(uint32_t v) {
    char b[12];
    int n = 0;
    do {
        b[n++] = (char)('0' + v % 10);
        v /= 10;
    } while(v);
    while(n) PORT_PUT = (uint8_t)b[--n];
}

static inline void line(const char* s) {
    put(s);
    put("\n");
}

void reset(void);
typedef void (*vector)(void);
#define VECTORS(...) __attribute__((section(".vectors"), used)) const vector vectors[16 + 64] = {__VA_ARGS__}
#define STACK_TOP ((vector)0x20030000u)
