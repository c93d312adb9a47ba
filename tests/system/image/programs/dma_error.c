// DMA1 channel 1 feeds SPI1's transmit register: first from an address where nothing
// answers on the bus, then from the flash array and from RAM. Prints the channel's flags and
// control register after each, and whether its interrupt came, on USART1; then a system reset.
#include <stdint.h>
#define REG(a) (*(volatile uint32_t*)(a))
#define USART1 0x40013800u
#define SPI1 0x40013000u
#define DMA1 0x40020000u
#define CCR1 (DMA1 + 0x08)
#define CNDTR1 (DMA1 + 0x0C)
#define CPAR1 (DMA1 + 0x10)
#define CMAR1 (DMA1 + 0x14)
#define CCR_EN 1u
#define CCR_TEIE (1u << 3)
#define CCR_DIR (1u << 4)
#define CCR_MINC (1u << 7)

void reset(void);
void dma1_channel1(void);
volatile uint32_t irq_isr;
__attribute__((section(".vectors"), used)) const void* vectors[16 + 64] = {
    (void*)0x20030000u, reset, [16 + 11] = dma1_channel1};

void dma1_channel1(void) {
    irq_isr = REG(DMA1);
    REG(DMA1 + 0x04) = 0xFu; // IFCR: channel 1's flags
}

static void put(const char* s) {
    for(; *s; s++) {
        while(!(REG(USART1 + 0x1C) & (1u << 7))) {}
        *(volatile uint8_t*)(USART1 + 0x28) = (uint8_t)*s;
    }
}

static void put_hex(uint32_t v) {
    char text[11] = "0x";
    for(int i = 0; i < 8; i++) text[2 + i] = "0123456789abcdef"[(v >> (28 - 4 * i)) & 0xF];
    text[10] = 0;
    put(text);
}

static const uint8_t from_ram[4] = {1, 2, 3, 4};

static void transfer(const char* what, uint32_t address, uint32_t extra) {
    irq_isr = 0;
    REG(CMAR1) = address;
    REG(CNDTR1) = 4;
    REG(CCR1) = CCR_DIR | CCR_MINC | extra | CCR_EN;
    for(int i = 0; i < 1000 && REG(CNDTR1) != 0 && (REG(CCR1) & CCR_EN) && !irq_isr; i++) {}
    put(what);
    put(": isr ");
    put_hex(REG(DMA1));
    put(" ccr ");
    put_hex(REG(CCR1));
    put(" left ");
    put_hex(REG(CNDTR1));
    put(" irq ");
    put_hex(irq_isr);
    put("\r\n");
    REG(CCR1) = 0;
    REG(DMA1 + 0x04) = 0xFu;
}

void reset(void) {
    REG(0xE000ED08) = 0x20000000u;
    REG(0x58000048) |= (1u << 0) | (1u << 2); // RCC AHB1ENR: DMA1, DMAMUX1
    REG(0x58000060) |= (1u << 12) | (1u << 14); // RCC APB2ENR: SPI1, USART1
    REG(USART1 + 0x0C) = 64000000u / 230400u;
    REG(USART1 + 0x00) = (1u << 3) | (1u << 29);
    REG(USART1 + 0x00) |= 1u;
    while(!(REG(USART1 + 0x1C) & (1u << 21))) {}
    REG(SPI1 + 0x04) = (1u << 1) | (7u << 8) | (1u << 12); // CR2: TXDMAEN, 8-bit frames
    REG(SPI1 + 0x00) = (1u << 2) | (7u << 3) | (1u << 8) | (1u << 9) | (1u << 6); // master, SPE
    REG(0x40020800) = 7; // DMAMUX1 C0CR: SPI1_TX
    REG(CPAR1) = SPI1 + 0x0C;
    REG(0xE000E100) = 1u << 11; // NVIC: DMA1 channel 1
    __asm volatile("cpsie i");
    transfer("nothing there", 0x09000000u, CCR_TEIE);
    transfer("flash", 0x08000000u, 0);
    transfer("ram", (uint32_t)from_ram, 0);
    while(!(REG(USART1 + 0x1C) & (1u << 6))) {}
    REG(0xE000ED0C) = (0x05FAu << 16) | 4u;
    for(;;) {}
}
