// The reset and clock controller, the power controller and the MCU debug block.
#pragma once

#include "registers.h"

namespace chip::rcc {
inline constexpr uint32_t kBase = 0x58000000u;

inline constexpr Field kCr[] = {{"MSION", 0, 1},     {"MSIRDY", 1, 1},     {"MSIRANGE", 4, 4},   {"HSION", 8, 1},
                                {"HSIRDY", 10, 1},   {"HSEON", 16, 1},     {"HSERDY", 17, 1},    {"HSEBYP", 18, 1},
                                {"CSSON", 19, 1},    {"HSEPRE", 20, 1},    {"PLLON", 24, 1},     {"PLLRDY", 25, 1},
                                {"PLLSAI1ON", 26, 1}, {"PLLSAI1RDY", 27, 1}};
inline constexpr Field kCfgr[] = {{"SW", 0, 2},       {"SWS", 2, 2},     {"HPRE", 4, 4},    {"PPRE1", 8, 3},
                                  {"PPRE2", 11, 3},   {"STOPWUCK", 15, 1}, {"HPREF", 16, 1}, {"PPRE1F", 17, 1},
                                  {"PPRE2F", 18, 1}};
inline constexpr Field kPllcfgr[] = {{"PLLSRC", 0, 2},  {"PLLM", 4, 3},  {"PLLN", 8, 7},    {"PLLQEN", 24, 1},
                                     {"PLLQ", 25, 3},   {"PLLREN", 28, 1}, {"PLLR", 29, 3}};
inline constexpr Field kPllsai1cfgr[] = {{"PLLN", 8, 7}, {"PLLQEN", 24, 1}, {"PLLQ", 25, 3}, {"PLLREN", 28, 1},
                                         {"PLLR", 29, 3}};
inline constexpr Field kCier[] = {{"LSECSSIE", 9, 1}};
inline constexpr Field kCifr[] = {{"HSECSSF", 8, 1}, {"LSECSSF", 9, 1}};
inline constexpr Field kCicr[] = {{"HSECSSC", 8, 1}, {"LSECSSC", 9, 1}};
inline constexpr Field kSmpscr[] = {{"SMPSSEL", 0, 2}, {"SMPSDIV", 4, 2}, {"SMPSSWS", 8, 2}};
inline constexpr Field kApb1enr1[] = {{"RTCAPBEN", 10, 1}, {"SPI2EN", 14, 1}, {"I2C1EN", 21, 1}, {"I2C3EN", 23, 1},
                                      {"LPTIM1EN", 31, 1}};
inline constexpr Field kApb1enr2[] = {{"LPUART1EN", 0, 1}};
inline constexpr Field kApb2enr[] = {{"SPI1EN", 12, 1}, {"USART1EN", 14, 1}, {"TIM16EN", 17, 1}};
inline constexpr Field kCcipr[] = {{"USART1SEL", 0, 2}, {"LPUART1SEL", 10, 2}, {"I2C1SEL", 12, 2},
                                   {"I2C3SEL", 16, 2},  {"LPTIM1SEL", 18, 2},  {"CLK48SEL", 26, 2},
                                   {"ADCSEL", 28, 2},   {"RNGSEL", 30, 2}};
inline constexpr Field kBdcr[] = {{"LSEON", 0, 1},  {"LSERDY", 1, 1},   {"LSEDRV", 3, 2}, {"LSECSSON", 5, 1},
                                  {"LSECSSD", 6, 1}, {"RTCSEL", 8, 2},  {"RTCEN", 15, 1}, {"BDRST", 16, 1}};
inline constexpr Field kCsr[] = {{"LSI1ON", 0, 1},   {"LSI1RDY", 1, 1}, {"LSI2ON", 2, 1},  {"RFWKPSEL", 14, 2},
                                 {"RMVF", 23, 1},    {"OBLRSTF", 25, 1}, {"PINRSTF", 26, 1}, {"BORRSTF", 27, 1},
                                 {"SFTRSTF", 28, 1}, {"IWDGRSTF", 29, 1}, {"WWDGRSTF", 30, 1}, {"LPWRRSTF", 31, 1}};
inline constexpr Field kCrrcr[] = {{"HSI48ON", 0, 1}};
inline constexpr Field kHsecr[] = {{"UNLOCKED", 0, 1}, {"HSES", 3, 1}, {"HSEGMC", 4, 3}, {"HSETUNE", 8, 6}};
inline constexpr Field kExtcfgr[] = {{"SHDHPRE", 0, 4}, {"C2HPRE", 4, 4}, {"SHDHPREF", 16, 1}, {"C2HPREF", 17, 1}};

inline constexpr Register CR{"CR", 0x000, 0x00000061u, ~0u, kCr};
inline constexpr Register CFGR{"CFGR", 0x008, 0x00070000u, ~0u, kCfgr};
inline constexpr Register PLLCFGR{"PLLCFGR", 0x00C, 0x22041000u, ~0u, kPllcfgr};
inline constexpr Register PLLSAI1CFGR{"PLLSAI1CFGR", 0x010, 0x22041000u, ~0u, kPllsai1cfgr};
inline constexpr Register CIER{"CIER", 0x018, 0, ~0u, kCier};
inline constexpr Register CIFR{"CIFR", 0x01C, 0, 0, kCifr};
inline constexpr Register CICR{"CICR", 0x020, 0, ~0u, kCicr};
inline constexpr Register SMPSCR{"SMPSCR", 0x024, 0x00000301u, 0x33u, kSmpscr};
inline constexpr Register AHB1RSTR{"AHB1RSTR", 0x028};
inline constexpr Register AHB2RSTR{"AHB2RSTR", 0x02C};
inline constexpr Register AHB3RSTR{"AHB3RSTR", 0x030};
inline constexpr Register APB1RSTR1{"APB1RSTR1", 0x038};
inline constexpr Register APB1RSTR2{"APB1RSTR2", 0x03C};
inline constexpr Register APB2RSTR{"APB2RSTR", 0x040};
inline constexpr Register APB3RSTR{"APB3RSTR", 0x044};
// Clocked out of reset: the flash interface and the hardware semaphores (AHB3), the RTC's
// bus interface (APB1).
inline constexpr Register AHB1ENR{"AHB1ENR", 0x048};
inline constexpr Register AHB2ENR{"AHB2ENR", 0x04C};
inline constexpr Register AHB3ENR{"AHB3ENR", 0x050, 0x02080000u};
inline constexpr Register APB1ENR1{"APB1ENR1", 0x058, 0x00000400u, ~0u, kApb1enr1};
inline constexpr Register APB1ENR2{"APB1ENR2", 0x05C, 0, ~0u, kApb1enr2};
inline constexpr Register APB2ENR{"APB2ENR", 0x060, 0, ~0u, kApb2enr};
inline constexpr Register APB1SMENR1{"APB1SMENR1", 0x078, 0x85A04E01u};
inline constexpr Register CCIPR{"CCIPR", 0x088, 0, ~0u, kCcipr};
inline constexpr Register BDCR{"BDCR", 0x090, 0, ~0u, kBdcr};
inline constexpr Register CSR{"CSR", 0x094, 0x0C000000u, ~0u, kCsr};
inline constexpr Register CRRCR{"CRRCR", 0x098, 0, 0x1u, kCrrcr};
inline constexpr Register HSECR{"HSECR", 0x09C, 0x00000030u, 0x3F79u, kHsecr};
inline constexpr Register EXTCFGR{"EXTCFGR", 0x108, 0x00030000u, 0xFFu, kExtcfgr};

inline constexpr const Register* kRegisters[] = {
    &CR,        &CFGR,      &PLLCFGR,  &PLLSAI1CFGR, &CIER,    &CIFR,     &CICR,       &SMPSCR,   &AHB1RSTR,
    &AHB2RSTR,  &AHB3RSTR,  &APB1RSTR1, &APB1RSTR2,  &APB2RSTR, &APB3RSTR, &AHB1ENR,   &AHB2ENR,  &AHB3ENR,
    &APB1ENR1,  &APB1ENR2,  &APB2ENR,  &APB1SMENR1,  &CCIPR,   &BDCR,     &CSR,        &CRRCR,    &HSECR,
    &EXTCFGR};
inline constexpr Block kBlock{"RCC", kBase, 0x400, kRegisters};
} // namespace chip::rcc

namespace chip::pwr {
inline constexpr uint32_t kBase = 0x58000400u;

inline constexpr Field kCr1[] = {{"LPMS", 0, 3}, {"DBP", 8, 1}, {"VOS", 9, 2}};
inline constexpr Field kCr3[] = {{"APC", 10, 1}};
inline constexpr Field kCr4[] = {{"C2BOOT", 15, 1}};
inline constexpr Field kSr2[] = {{"VOSF", 10, 1}};
inline constexpr Field kCr5[] = {{"SMPSEN", 15, 1}};
inline constexpr Field kC2cr1[] = {{"LPMS", 0, 3}};
inline constexpr Field kExtscr[] = {{"C2SBF", 10, 1}, {"C2DS", 15, 1}};

inline constexpr Register CR1{"CR1", 0x00, 0x00000200u, ~0u, kCr1};
inline constexpr Register CR2{"CR2", 0x04};
inline constexpr Register CR3{"CR3", 0x08, 0x00008000u, ~0u, kCr3};
inline constexpr Register CR4{"CR4", 0x0C, 0, ~0u, kCr4};
inline constexpr Register SR1{"SR1", 0x10, 0, 0};
inline constexpr Register SR2{"SR2", 0x14, 0x00000002u, 0, kSr2};
inline constexpr Register SCR{"SCR", 0x18};
inline constexpr Register CR5{"CR5", 0x1C, 0x00004270u, ~0u, kCr5};
// Standby pull-ups and pull-downs: ports A to E in pairs, then H (0x58).
inline constexpr Register PUCRA{"PUCRA", 0x20}, PDCRA{"PDCRA", 0x24}, PUCRB{"PUCRB", 0x28}, PDCRB{"PDCRB", 0x2C},
                          PUCRC{"PUCRC", 0x30}, PDCRC{"PDCRC", 0x34}, PUCRD{"PUCRD", 0x38}, PDCRD{"PDCRD", 0x3C},
                          PUCRE{"PUCRE", 0x40}, PDCRE{"PDCRE", 0x44}, PUCRH{"PUCRH", 0x58}, PDCRH{"PDCRH", 0x5C};
inline constexpr Register C2CR1{"C2CR1", 0x80, 0, ~0u, kC2cr1};
inline constexpr Register EXTSCR{"EXTSCR", 0x88, 0, ~0u, kExtscr};

inline constexpr const Register* kRegisters[] = {&CR1,   &CR2,   &CR3,   &CR4,   &SR1,   &SR2,   &SCR,
                                                 &CR5,   &PUCRA, &PDCRA, &PUCRB, &PDCRB, &PUCRC, &PDCRC,
                                                 &PUCRD, &PDCRD, &PUCRE, &PDCRE, &PUCRH, &PDCRH, &C2CR1,
                                                 &EXTSCR};
inline constexpr Block kBlock{"PWR", kBase, 0x400, kRegisters};
} // namespace chip::pwr

namespace chip::dbgmcu {
inline constexpr uint32_t kBase = 0xE0042000u;

inline constexpr Field kCr[] = {{"DBG_SLEEP", 0, 1}, {"DBG_STOP", 1, 1}, {"DBG_STANDBY", 2, 1}};

// The id of an STM32WB55 of revision Y.
inline constexpr Register IDCODE{"IDCODE", 0x000, 0x20016495u, 0};
inline constexpr Register CR{"CR", 0x004, 0, 0x7u, kCr};
inline constexpr Register APB1FZR1{"APB1FZR1", 0x03C};
inline constexpr Register C2APB1FZR1{"C2APB1FZR1", 0x040};
inline constexpr Register APB2FZR{"APB2FZR", 0x04C};

inline constexpr const Register* kRegisters[] = {&IDCODE, &CR, &APB1FZR1, &C2APB1FZR1, &APB2FZR};
inline constexpr Block kBlock{"DBGMCU", kBase, 0x400, kRegisters};
} // namespace chip::dbgmcu
