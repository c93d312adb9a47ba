// Register map of the STM32WB55 application core's peripherals, as the reference manual
// gives it: base addresses, register addresses (base + offset) and bit fields. Only what the
// low-level layer touches is here. Addresses are bus addresses; a host test build maps them
// onto memory of its own (LL_REG_HOST_MAP).
#pragma once

#include <stdint.h>

#ifdef LL_REG_HOST_MAP
uintptr_t ll_reg_host_map(uintptr_t address);
#define LL_REG_PTR(address) ll_reg_host_map(address)
#else
#define LL_REG_PTR(address) (address)
#endif

namespace reg {

// 32-bit register access. (C++20 deprecates compound assignment to volatile: spell out the
// read and the write, which is what the bus sees anyway.)
inline volatile uint32_t& at(uintptr_t address) {
    return *reinterpret_cast<volatile uint32_t*>(LL_REG_PTR(address));
}
inline uint32_t read(uintptr_t address) {
    return at(address);
}
inline void write(uintptr_t address, uint32_t value) {
    at(address) = value;
}
inline void modify(uintptr_t address, uint32_t clear, uint32_t set) {
    at(address) = (at(address) & ~clear) | set;
}
inline void set(uintptr_t address, uint32_t bits) {
    modify(address, 0, bits);
}
inline void clear(uintptr_t address, uint32_t bits) {
    modify(address, bits, 0);
}
inline void put(uintptr_t address, uint32_t bits, bool on) {
    modify(address, bits, on ? bits : 0);
}
// A field of `width` bits at `pos`.
inline void field(uintptr_t address, uint32_t pos, uint32_t width, uint32_t value) {
    uint32_t mask = ((1u << width) - 1u) << pos;
    modify(address, mask, (value << pos) & mask);
}
inline uint32_t get(uintptr_t address, uint32_t pos, uint32_t width) {
    return (read(address) >> pos) & ((1u << width) - 1u);
}
inline bool any(uintptr_t address, uint32_t bits) {
    return (read(address) & bits) != 0;
}
// Spins until every bit of `bits` reads as `value` (hardware handshakes that complete
// within a few clock cycles of the slower domain).
inline void wait(uintptr_t address, uint32_t bits, uint32_t value) {
    while((read(address) & bits) != value) {
    }
}

} // namespace reg

// Reset and clock control.
namespace rcc {
constexpr uintptr_t kBase = 0x58000000u;
constexpr uintptr_t CR = kBase + 0x000u;
constexpr uintptr_t CFGR = kBase + 0x008u;
constexpr uintptr_t PLLCFGR = kBase + 0x00Cu;
constexpr uintptr_t PLLSAI1CFGR = kBase + 0x010u;
constexpr uintptr_t CIER = kBase + 0x018u;
constexpr uintptr_t CIFR = kBase + 0x01Cu;
constexpr uintptr_t CICR = kBase + 0x020u;
constexpr uintptr_t SMPSCR = kBase + 0x024u;
// Reset registers AHB1RSTR 0x28, AHB2RSTR 0x2C, AHB3RSTR 0x30, APB1RSTR1 0x38,
// APB1RSTR2 0x3C, APB2RSTR 0x40, APB3RSTR 0x44; each enable register sits 0x20 above its
// reset register (AHB1ENR 0x48 ... APB2ENR 0x60; APB3 has none).
constexpr uintptr_t AHB1RSTR = kBase + 0x028u;
constexpr uintptr_t APB1RSTR1 = kBase + 0x038u;
constexpr uintptr_t APB1RSTR2 = kBase + 0x03Cu;
constexpr uintptr_t APB2RSTR = kBase + 0x040u;
constexpr uintptr_t kEnableOffset = 0x20u;
constexpr uintptr_t APB1ENR1 = kBase + 0x058u;
constexpr uintptr_t APB1ENR2 = kBase + 0x05Cu;
constexpr uintptr_t APB2ENR = kBase + 0x060u;
constexpr uintptr_t APB1SMENR1 = kBase + 0x078u;
constexpr uintptr_t CCIPR = kBase + 0x088u;
constexpr uintptr_t BDCR = kBase + 0x090u;
constexpr uintptr_t CSR = kBase + 0x094u;
constexpr uintptr_t CRRCR = kBase + 0x098u;
constexpr uintptr_t HSECR = kBase + 0x09Cu;
constexpr uintptr_t EXTCFGR = kBase + 0x108u;

// CR
constexpr uint32_t CR_MSION = 1u << 0, CR_MSIRDY = 1u << 1, CR_MSIRANGE_POS = 4, CR_HSION = 1u << 8,
                   CR_HSIRDY = 1u << 10, CR_HSEON = 1u << 16, CR_HSERDY = 1u << 17, CR_HSEBYP = 1u << 18,
                   CR_CSSON = 1u << 19, CR_HSEPRE = 1u << 20, CR_PLLON = 1u << 24, CR_PLLRDY = 1u << 25,
                   CR_PLLSAI1ON = 1u << 26, CR_PLLSAI1RDY = 1u << 27;
// Cleared at reset to defaults: MSIPLLEN, HSION, HSEON, CSSON, PLLON, PLLSAI1ON.
constexpr uint32_t CR_DEFAULTS_KEEP = 0xFAF6FEFBu;
// CFGR: SW[1:0], SWS[3:2], HPRE[7:4], PPRE1[10:8], PPRE2[13:11], STOPWUCK, and the flags that
// tell a new prescaler is in effect.
constexpr uint32_t CFGR_SW_POS = 0, CFGR_SWS_POS = 2, CFGR_HPRE_POS = 4, CFGR_PPRE1_POS = 8, CFGR_PPRE2_POS = 11;
constexpr uint32_t CFGR_STOPWUCK = 1u << 15, CFGR_HPREF = 1u << 16, CFGR_PPRE1F = 1u << 17, CFGR_PPRE2F = 1u << 18;
constexpr uint32_t CFGR_RESET = 0x00070000u;
// PLLCFGR / PLLSAI1CFGR: PLLSRC[1:0] (main PLL only), PLLM[6:4] = M - 1 (main PLL only),
// PLLN[14:8], PLLPEN, PLLP[21:17] = P - 1, PLLQEN, PLLQ[27:25] = Q - 1, PLLREN, PLLR[31:29] = R - 1.
constexpr uint32_t PLL_SRC_POS = 0, PLL_M_POS = 4, PLL_N_POS = 8, PLL_Q_POS = 25, PLL_R_POS = 29;
constexpr uint32_t PLL_QEN = 1u << 24, PLL_REN = 1u << 28;
constexpr uint32_t PLLCFGR_RESET = 0x22041000u;
// CIFR / CICR / CIER
constexpr uint32_t CIFR_HSECSSF = 1u << 8, CIFR_LSECSSF = 1u << 9;
constexpr uint32_t CICR_HSECSSC = 1u << 8, CICR_LSECSSC = 1u << 9;
constexpr uint32_t CIER_LSECSSIE = 1u << 9;
// SMPSCR: SMPSSEL[1:0], SMPSDIV[5:4]
constexpr uint32_t SMPSCR_SEL_POS = 0, SMPSCR_DIV_POS = 4;
// APB1ENR1 / APB1RSTR1 / APB1SMENR1
constexpr uint32_t APB1R1_RTCAPB = 1u << 10, APB1R1_LPTIM1 = 1u << 31;
constexpr uint32_t APB1R2_LPUART1 = 1u << 0;
constexpr uint32_t APB2_USART1 = 1u << 14;
// CCIPR: USART1SEL[1:0], LPUART1SEL[11:10], I2C1SEL[13:12], I2C3SEL[17:16], LPTIM1SEL[19:18],
// CLK48SEL[27:26], ADCSEL[29:28], RNGSEL[31:30]
constexpr uint32_t CCIPR_USART1SEL_POS = 0, CCIPR_LPUART1SEL_POS = 10, CCIPR_I2C1SEL_POS = 12,
                   CCIPR_I2C3SEL_POS = 16, CCIPR_LPTIM1SEL_POS = 18, CCIPR_CLK48SEL_POS = 26,
                   CCIPR_ADCSEL_POS = 28, CCIPR_RNGSEL_POS = 30;
constexpr uint32_t CCIPR_LPTIM1SEL_LSE = 3u;
// BDCR (backup domain: written only with PWR_CR1.DBP set)
constexpr uint32_t BDCR_LSEON = 1u << 0, BDCR_LSERDY = 1u << 1, BDCR_LSEDRV_POS = 3, BDCR_LSECSSON = 1u << 5,
                   BDCR_LSECSSD = 1u << 6, BDCR_RTCSEL_POS = 8, BDCR_RTCEN = 1u << 15, BDCR_BDRST = 1u << 16;
// CSR
constexpr uint32_t CSR_LSI1ON = 1u << 0, CSR_LSI1RDY = 1u << 1, CSR_LSI2ON = 1u << 2, CSR_RFWKPSEL_POS = 14,
                   CSR_RMVF = 1u << 23, CSR_RESET_FLAGS = 0xFE000000u;
// CRRCR
constexpr uint32_t CRRCR_HSI48ON = 1u << 0;
// HSECR: one write after the key; HSETUNE[13:8]
constexpr uint32_t HSECR_HSETUNE_POS = 8;
// EXTCFGR: SHDHPRE[3:0] (AHB4), C2HPRE[7:4], and their in-effect flags
constexpr uint32_t EXTCFGR_SHDHPRE_POS = 0, EXTCFGR_C2HPRE_POS = 4;
constexpr uint32_t EXTCFGR_SHDHPREF = 1u << 16, EXTCFGR_C2HPREF = 1u << 17;

// The system clock's own frequencies.
constexpr uint32_t kHsi16Hz = 16000000u;
constexpr uint32_t kHseHz = 32000000u;

// The peripheral clock of APB1 (false) or APB2 (true), from the clock tree as programmed.
uint32_t pclk_hz(bool apb2);
// Clock on (read back: the device needs the delay) and reset released, or reset pulsed.
void peripheral_enable(uintptr_t enable_register, uint32_t bit);
void peripheral_reset(uintptr_t reset_register, uint32_t bit);
} // namespace rcc

// Power control.
namespace pwr {
constexpr uintptr_t kBase = 0x58000400u;
constexpr uintptr_t CR1 = kBase + 0x00u;
constexpr uintptr_t CR3 = kBase + 0x08u;
constexpr uintptr_t CR4 = kBase + 0x0Cu;
constexpr uintptr_t SR2 = kBase + 0x14u;
constexpr uintptr_t CR5 = kBase + 0x1Cu;
// Standby pull-up / pull-down of port n: PUCRn at 0x20 + 8n, PDCRn at 0x24 + 8n (A-E, H = 7).
constexpr uintptr_t PUCRA = kBase + 0x20u;
constexpr uintptr_t PDCRA = kBase + 0x24u;
constexpr uintptr_t kPullStride = 8u;
constexpr uintptr_t C2CR1 = kBase + 0x80u;
constexpr uintptr_t EXTSCR = kBase + 0x88u;

constexpr uint32_t CR1_LPMS_POS = 0, CR1_DBP = 1u << 8, CR1_VOS_POS = 9;
constexpr uint32_t CR3_APC = 1u << 10;
constexpr uint32_t CR4_C2BOOT = 1u << 15;
constexpr uint32_t SR2_VOSF = 1u << 10;
constexpr uint32_t CR5_SMPSEN = 1u << 15;
constexpr uint32_t EXTSCR_C2SBF = 1u << 10, EXTSCR_C2DS = 1u << 15;
} // namespace pwr

// The core's system control register (sleep depth).
namespace scb {
constexpr uintptr_t SCR = 0xE000ED10u;
constexpr uint32_t SCR_SLEEPDEEP = 1u << 2;
} // namespace scb

// Debug support of the microcontroller.
namespace dbgmcu {
constexpr uintptr_t CR = 0xE0042004u;
constexpr uint32_t CR_DBG_SLEEP = 1u << 0, CR_DBG_STOP = 1u << 1, CR_DBG_STANDBY = 1u << 2;
} // namespace dbgmcu

// GPIO ports: port n at 0x48000000 + 0x400 n (A = 0 ... E = 4, H = 7).
namespace gpio {
constexpr uintptr_t kBase = 0x48000000u;
constexpr uintptr_t kStride = 0x400u;
constexpr uintptr_t MODER = 0x00u, OTYPER = 0x04u, OSPEEDR = 0x08u, PUPDR = 0x0Cu, IDR = 0x10u, ODR = 0x14u,
                    BSRR = 0x18u, AFRL = 0x20u, BRR = 0x28u;
constexpr uintptr_t port(uint32_t index) {
    return kBase + kStride * index;
}
} // namespace gpio

// System configuration: GPIO routing of EXTI lines 0-15, the FPU interrupt sources.
namespace syscfg {
constexpr uintptr_t kBase = 0x40010000u;
constexpr uintptr_t CFGR1 = kBase + 0x04u;
// EXTICR1-4: four lines each, one 4-bit port field per line (PA 0 ... PE 4, PH 7).
constexpr uintptr_t EXTICR1 = kBase + 0x08u;
// CFGR1: FPU_IE[5:0] in bits 31:26 (invalid operation, divide-by-zero, underflow, overflow,
// input denormal, inexact).
constexpr uint32_t CFGR1_FPU_IE = 0x3Fu << 26;
} // namespace syscfg

// Extended interrupts and events: lines 0-31 in the first register set, 32-63 in the second.
namespace exti {
constexpr uintptr_t kBase = 0x58000800u;
constexpr uintptr_t RTSR1 = kBase + 0x000u;
constexpr uintptr_t FTSR1 = kBase + 0x004u;
constexpr uintptr_t PR1 = kBase + 0x00Cu;
constexpr uintptr_t kSet2Offset = 0x20u; // RTSR2 0x20, FTSR2 0x24, PR2 0x2C
constexpr uintptr_t C1IMR1 = kBase + 0x080u;
constexpr uintptr_t C1EMR1 = kBase + 0x084u;
constexpr uintptr_t kMask2Offset = 0x10u; // C1IMR2 0x90, C1EMR2 0x94
constexpr uintptr_t RTSR2 = RTSR1 + kSet2Offset;
constexpr uintptr_t C2EMR2 = kBase + 0x0D4u;
} // namespace exti

// SPI1 and SPI2 (16-bit registers on 32-bit slots; the data register is accessed by byte so
// that one access moves one 8-bit frame).
namespace spi {
constexpr uintptr_t kSpi1 = 0x40013000u;
constexpr uintptr_t kSpi2 = 0x40003800u;
constexpr uintptr_t CR1 = 0x00u, CR2 = 0x04u, SR = 0x08u, DR = 0x0Cu;
constexpr uint32_t CR1_CPHA = 1u << 0, CR1_CPOL = 1u << 1, CR1_MSTR = 1u << 2, CR1_BR_POS = 3, CR1_SPE = 1u << 6,
                   CR1_LSBFIRST = 1u << 7, CR1_SSI = 1u << 8, CR1_SSM = 1u << 9, CR1_RXONLY = 1u << 10,
                   CR1_CRCEN = 1u << 13;
constexpr uint32_t CR2_RXDMAEN = 1u << 0, CR2_TXDMAEN = 1u << 1, CR2_SSOE = 1u << 2, CR2_DS_POS = 8,
                   CR2_FRXTH = 1u << 12;
constexpr uint32_t CR2_RESET = 0x0700u;
constexpr uint32_t SR_RXNE = 1u << 0, SR_TXE = 1u << 1, SR_OVR = 1u << 6, SR_BSY = 1u << 7, SR_FRLVL_POS = 9,
                   SR_FTLVL_POS = 11;
} // namespace spi

// DMA1 / DMA2 (channels 1-7) and the request multiplexer.
namespace dma {
constexpr uintptr_t kDma1 = 0x40020000u;
constexpr uintptr_t kDma2 = 0x40020400u;
constexpr uintptr_t ISR = 0x00u, IFCR = 0x04u;
// Channel n's CCR at 0x08 + 0x14 (n - 1), then CNDTR, CPAR, CMAR.
constexpr uintptr_t CCR = 0x08u, CNDTR = 0x0Cu, CPAR = 0x10u, CMAR = 0x14u, kChannelStride = 0x14u;
constexpr uint32_t CCR_EN = 1u << 0, CCR_TCIE = 1u << 1, CCR_HTIE = 1u << 2, CCR_TEIE = 1u << 3,
                   CCR_DIR = 1u << 4, CCR_CIRC = 1u << 5, CCR_PINC = 1u << 6, CCR_MINC = 1u << 7,
                   CCR_PSIZE_POS = 8, CCR_MSIZE_POS = 10, CCR_PL_POS = 12;
// ISR / IFCR: four flags per channel at 4 (n - 1).
constexpr uint32_t ISR_GIF = 1u << 0, ISR_TCIF = 1u << 1, ISR_TEIF = 1u << 3;
constexpr uint32_t kChannels = 7u;
} // namespace dma

namespace dmamux {
constexpr uintptr_t kBase = 0x40020800u;
// CxCR of multiplexer channel c at 4 c: DMA1 channels 1-7 are c = 0-6, DMA2's c = 7-13.
constexpr uint32_t CCR_DMAREQ_ID_WIDTH = 6;
} // namespace dmamux

// I2C1 and I2C3.
namespace i2c {
constexpr uintptr_t kI2c1 = 0x40005400u;
constexpr uintptr_t kI2c3 = 0x40005C00u;
constexpr uintptr_t CR1 = 0x00u, CR2 = 0x04u, OAR1 = 0x08u, OAR2 = 0x0Cu, TIMINGR = 0x10u, ISR = 0x18u,
                    ICR = 0x1Cu, RXDR = 0x24u, TXDR = 0x28u;
constexpr uint32_t CR1_PE = 1u << 0, CR1_DNF_POS = 8, CR1_ANFOFF = 1u << 12, CR1_NOSTRETCH = 1u << 17,
                   CR1_GCEN = 1u << 19, CR1_SMBHEN = 1u << 20, CR1_SMBDEN = 1u << 21;
constexpr uint32_t CR2_SADD_MASK = 0x3FFu, CR2_RD_WRN = 1u << 10, CR2_ADD10 = 1u << 11, CR2_HEAD10R = 1u << 12,
                   CR2_START = 1u << 13, CR2_STOP = 1u << 14, CR2_NACK = 1u << 15, CR2_NBYTES_POS = 16,
                   CR2_RELOAD = 1u << 24, CR2_AUTOEND = 1u << 25;
constexpr uint32_t CR2_TRANSFER = CR2_SADD_MASK | CR2_RD_WRN | CR2_ADD10 | CR2_HEAD10R | CR2_START | CR2_STOP |
                                  (0xFFu << CR2_NBYTES_POS) | CR2_RELOAD | CR2_AUTOEND;
constexpr uint32_t OAR1_OA1EN = 1u << 15, OAR2_OA2EN = 1u << 15;
constexpr uint32_t ISR_TXIS = 1u << 1, ISR_RXNE = 1u << 2, ISR_NACKF = 1u << 4, ISR_STOPF = 1u << 5,
                   ISR_TC = 1u << 6, ISR_TCR = 1u << 7, ISR_BUSY = 1u << 15;
constexpr uint32_t ICR_NACKCF = 1u << 4, ICR_STOPCF = 1u << 5;
} // namespace i2c

// USART1 and LPUART1 (the same register layout; the LPUART lacks the synchronous, smart-card,
// IrDA and LIN features, whose bits are reserved there).
namespace usart {
constexpr uintptr_t kUsart1 = 0x40013800u;
constexpr uintptr_t kLpuart1 = 0x40008000u;
constexpr uintptr_t CR1 = 0x00u, CR2 = 0x04u, CR3 = 0x08u, BRR = 0x0Cu, ISR = 0x1Cu, TDR = 0x28u, PRESC = 0x2Cu;
constexpr uint32_t CR1_UE = 1u << 0, CR1_RE = 1u << 2, CR1_TE = 1u << 3, CR1_PS = 1u << 9, CR1_PCE = 1u << 10,
                   CR1_M0 = 1u << 12, CR1_OVER8 = 1u << 15, CR1_M1 = 1u << 28, CR1_FIFOEN = 1u << 29;
constexpr uint32_t CR2_CLKEN = 1u << 11, CR2_STOP_MASK = 3u << 12, CR2_LINEN = 1u << 14;
constexpr uint32_t CR3_EIE = 1u << 0, CR3_IREN = 1u << 1, CR3_HDSEL = 1u << 3, CR3_SCEN = 1u << 5,
                   CR3_RTSE = 1u << 8, CR3_CTSE = 1u << 9;
constexpr uint32_t ISR_TC = 1u << 6, ISR_TXE_TXFNF = 1u << 7, ISR_TEACK = 1u << 21, ISR_REACK = 1u << 22;
} // namespace usart

// RTC: calendar, control, the write protection and the 20 backup registers.
namespace rtc {
constexpr uintptr_t kBase = 0x40002800u;
constexpr uintptr_t TR = kBase + 0x00u;
constexpr uintptr_t DR = kBase + 0x04u;
constexpr uintptr_t CR = kBase + 0x08u;
constexpr uintptr_t ISR = kBase + 0x0Cu;
constexpr uintptr_t PRER = kBase + 0x10u;
constexpr uintptr_t WPR = kBase + 0x24u;
constexpr uintptr_t OR = kBase + 0x4Cu;
constexpr uintptr_t BKP0R = kBase + 0x50u;
constexpr uint32_t TR_MASK = 0x007F7F7Fu, DR_MASK = 0x00FFFF3Fu;
constexpr uint32_t CR_BYPSHAD = 1u << 5, CR_FMT = 1u << 6, CR_POL = 1u << 20, CR_OSEL_POS = 21;
// ISR mixes read-only, read/write and write-0-to-clear bits: writes carry ones everywhere but
// in the bit they change, so that no event flag is cleared by accident.
constexpr uint32_t ISR_RSF = 1u << 5, ISR_INITF = 1u << 6, ISR_INIT = 1u << 7;
constexpr uint32_t ISR_W0C_MASK = 0x0003FFFFu; // up to ITSF (bit 17)
constexpr uint32_t PRER_PREDIV_A_POS = 16;
constexpr uint32_t OR_ALARM_TYPE = 1u << 0;
} // namespace rtc

// LPTIM1.
namespace lptim {
constexpr uintptr_t kBase = 0x40007C00u;
constexpr uintptr_t ISR = kBase + 0x00u;
constexpr uintptr_t ICR = kBase + 0x04u;
constexpr uintptr_t IER = kBase + 0x08u;
constexpr uintptr_t CR = kBase + 0x10u;
constexpr uintptr_t CMP = kBase + 0x14u;
constexpr uintptr_t ARR = kBase + 0x18u;
constexpr uintptr_t CNT = kBase + 0x1Cu;
constexpr uint32_t ISR_CMPM = 1u << 0, ISR_ARRM = 1u << 1, ISR_CMPOK = 1u << 3, ISR_ARROK = 1u << 4;
constexpr uint32_t ICR_CMPOKCF = 1u << 3, ICR_ARROKCF = 1u << 4;
constexpr uint32_t IER_CMPMIE = 1u << 0;
constexpr uint32_t CR_ENABLE = 1u << 0, CR_SNGSTRT = 1u << 1;
} // namespace lptim

// TIM16 / TIM17.
namespace tim {
constexpr uintptr_t kTim16 = 0x40014400u;
constexpr uintptr_t kTim17 = 0x40014800u;
constexpr uintptr_t CR1 = 0x00u, CCMR1 = 0x18u, CCER = 0x20u, PSC = 0x28u, ARR = 0x2Cu, CCR1 = 0x34u,
                    BDTR = 0x44u;
constexpr uint32_t CR1_CEN = 1u << 0;
// OC1M is split: bits 6:4 and bit 16.
constexpr uint32_t CCMR1_OC1M_POS = 4, CCMR1_OC1M_MASK = (7u << 4) | (1u << 16);
constexpr uint32_t CCER_CC1E = 1u << 0;
constexpr uint32_t BDTR_MOE = 1u << 15;
} // namespace tim

// Inter-processor communication controller, CPU1's side.
namespace ipcc {
constexpr uintptr_t kBase = 0x58000C00u;
constexpr uintptr_t C1CR = kBase + 0x00u;
constexpr uintptr_t C1MR = kBase + 0x04u;
constexpr uintptr_t C1SCR = kBase + 0x08u;
constexpr uintptr_t C1TOC2SR = kBase + 0x0Cu;
constexpr uintptr_t C2TOC1SR = kBase + 0x1Cu;
constexpr uint32_t C1CR_RXOIE = 1u << 0, C1CR_TXFIE = 1u << 16;
// C1MR: receive-occupied masks in bits 5:0, transmit-free masks in bits 21:16. C1SCR: clear
// (bits 5:0) and set (bits 21:16) of the channels.
constexpr uint32_t kHighHalf = 16u;
constexpr uint32_t kChannelMask = 0x3Fu;
} // namespace ipcc

// Hardware semaphores.
namespace hsem {
constexpr uintptr_t kBase = 0x58001400u;
constexpr uintptr_t R0 = kBase + 0x000u;   // Rn: write to release
constexpr uintptr_t RLR0 = kBase + 0x080u; // RLRn: read to lock in one step
constexpr uint32_t R_LOCK = 1u << 31, R_COREID_POS = 8;
} // namespace hsem

// Flash controller.
namespace flash {
constexpr uintptr_t kBase = 0x58004000u;
constexpr uintptr_t ACR = kBase + 0x00u;
constexpr uintptr_t KEYR = kBase + 0x08u;
constexpr uintptr_t OPTKEYR = kBase + 0x0Cu;
constexpr uintptr_t SR = kBase + 0x10u;
constexpr uintptr_t CR = kBase + 0x14u;
constexpr uintptr_t SFR = kBase + 0x80u;
constexpr uintptr_t SRRVR = kBase + 0x84u;
constexpr uint32_t ACR_LATENCY_POS = 0, ACR_LATENCY_WIDTH = 3;
// SRRVR: SBRSA[22:18], SNBRSA[29:25] (1 KB units).
constexpr uint32_t SRRVR_SBRSA_POS = 18, SRRVR_SNBRSA_POS = 25, SRRVR_SRAM_WIDTH = 5;
} // namespace flash

// Factory data: the unique id (UID64) after the OTP area.
namespace uid64 {
constexpr uintptr_t kBase = 0x1FFF7580u;
// Word 0: the device number; word 1: device id [7:0], company id [31:8].
constexpr uintptr_t UDN = kBase + 0x0u;
constexpr uintptr_t IDS = kBase + 0x4u;
} // namespace uid64
