// The firmware's own register map (ll_regs.h) against the chip's register description, which
// its own check holds to the vendor's SVD: every address, bit and field position the backend
// uses. The two are written apart on purpose; this keeps them in step.
#include <gtest/gtest.h>

#include "ll_regs.h"
#include "registers.h"

namespace {

// The kind picks which fact of the description a row is held against, and so how the firmware
// value is read. Take a one-bit field at position 5: a Bit row must hold 0x20, its mask, while a
// Pos row must hold 5. Address and Reset describe a whole register and need no field. A new kind
// needs its own case in the switch of the test, which has no default branch.
enum class Kind { Address, Bit, Pos, Reset };

// One row of the table: a value from ll_regs.h and the names under which the description holds its
// counterpart. The helpers below fill it by position, so the order of the members matters to them.
struct Case {
    Kind kind;
    // Holds an address, a mask, a bit position or a reset value, depending on the kind. 64 bits
    // take the uintptr_t of a 64-bit host without narrowing, which the braces in address() would
    // refuse.
    uint64_t firmware;
    const char* block;
    const char* reg;
    // Null for Address and Reset rows. Bit and Pos rows must name a field, because the test reads
    // the field's mask or position through the pointer it looks up from this name.
    const char* field = nullptr;
};

// Takes the full address, so registers given as offsets are added to their base by the caller, as
// in spi::kSpi1 + spi::CR1. The number is only compared; nothing here reads or writes the
// register.
Case address(uintptr_t a, const char* block, const char* reg) {
    return {Kind::Address, a, block, reg};
}
// The mask must cover the whole field, however wide it is. That lets multi-bit masks such as
// i2c::CR2_SADD_MASK use this helper too. For a field given by width, the row builds the mask
// itself: (1u << 6) - 1 would be 0x3F, which also fixes the field's start at bit 0.
Case bit(uint32_t mask, const char* block, const char* reg, const char* field) {
    return {Kind::Bit, mask, block, reg, field};
}
// Holds only the field's lowest bit number to the description. The width is not compared, so a
// firmware mask built on this position needs a bit() row of its own if its extent matters.
Case pos(uint32_t p, const char* block, const char* reg, const char* field) {
    return {Kind::Pos, p, block, reg, field};
}
// Compares the complete register value after reset, not one field of it. It suits constants that
// the firmware keeps as a whole word, such as rcc::CFGR_RESET.
Case reset(uint32_t value, const char* block, const char* reg) {
    return {Kind::Reset, value, block, reg};
}

// Rows with arithmetic check a stride or offset as well as a register. PUCRA + kPullStride must
// land on PUCRB and PUCRA + 7 * kPullStride on PUCRH, so a wrong stride cannot pass. In the same
// way kEnableOffset must lead from a reset register to its enable register on three buses.
// Constants shared by two registers, such as the PLL_ positions, have a row for each. Names with
// {n} are the description's own for repeated registers and are paired with the address of the
// first one. A constant added to ll_regs.h is checked only once it has a row here.
const Case kCases[] = {
    // RCC
    address(rcc::CR, "RCC", "CR"), address(rcc::CFGR, "RCC", "CFGR"), address(rcc::PLLCFGR, "RCC", "PLLCFGR"),
    address(rcc::PLLSAI1CFGR, "RCC", "PLLSAI1CFGR"), address(rcc::CIER, "RCC", "CIER"),
    address(rcc::CIFR, "RCC", "CIFR"), address(rcc::CICR, "RCC", "CICR"), address(rcc::SMPSCR, "RCC", "SMPSCR"),
    address(rcc::AHB1RSTR, "RCC", "AHB1RSTR"), address(rcc::AHB1RSTR + rcc::kEnableOffset, "RCC", "AHB1ENR"),
    address(rcc::APB1RSTR1, "RCC", "APB1RSTR1"), address(rcc::APB1RSTR1 + rcc::kEnableOffset, "RCC", "APB1ENR1"),
    address(rcc::APB1RSTR2, "RCC", "APB1RSTR2"), address(rcc::APB2RSTR, "RCC", "APB2RSTR"),
    address(rcc::APB2RSTR + rcc::kEnableOffset, "RCC", "APB2ENR"), address(rcc::APB1ENR1, "RCC", "APB1ENR1"),
    address(rcc::APB1ENR2, "RCC", "APB1ENR2"), address(rcc::APB2ENR, "RCC", "APB2ENR"),
    address(rcc::APB1SMENR1, "RCC", "APB1SMENR1"), address(rcc::CCIPR, "RCC", "CCIPR"),
    address(rcc::BDCR, "RCC", "BDCR"), address(rcc::CSR, "RCC", "CSR"), address(rcc::CRRCR, "RCC", "CRRCR"),
    address(rcc::HSECR, "RCC", "HSECR"), address(rcc::EXTCFGR, "RCC", "EXTCFGR"),
    bit(rcc::CR_MSION, "RCC", "CR", "MSION"), bit(rcc::CR_MSIRDY, "RCC", "CR", "MSIRDY"),
    pos(rcc::CR_MSIRANGE_POS, "RCC", "CR", "MSIRANGE"), bit(rcc::CR_HSION, "RCC", "CR", "HSION"),
    bit(rcc::CR_HSIRDY, "RCC", "CR", "HSIRDY"), bit(rcc::CR_HSEON, "RCC", "CR", "HSEON"),
    bit(rcc::CR_HSERDY, "RCC", "CR", "HSERDY"), bit(rcc::CR_HSEBYP, "RCC", "CR", "HSEBYP"),
    bit(rcc::CR_CSSON, "RCC", "CR", "CSSON"), bit(rcc::CR_HSEPRE, "RCC", "CR", "HSEPRE"),
    bit(rcc::CR_PLLON, "RCC", "CR", "PLLON"), bit(rcc::CR_PLLRDY, "RCC", "CR", "PLLRDY"),
    bit(rcc::CR_PLLSAI1ON, "RCC", "CR", "PLLSAI1ON"), bit(rcc::CR_PLLSAI1RDY, "RCC", "CR", "PLLSAI1RDY"),
    pos(rcc::CFGR_SW_POS, "RCC", "CFGR", "SW"), pos(rcc::CFGR_SWS_POS, "RCC", "CFGR", "SWS"),
    pos(rcc::CFGR_HPRE_POS, "RCC", "CFGR", "HPRE"), pos(rcc::CFGR_PPRE1_POS, "RCC", "CFGR", "PPRE1"),
    pos(rcc::CFGR_PPRE2_POS, "RCC", "CFGR", "PPRE2"), bit(rcc::CFGR_STOPWUCK, "RCC", "CFGR", "STOPWUCK"),
    bit(rcc::CFGR_HPREF, "RCC", "CFGR", "HPREF"), bit(rcc::CFGR_PPRE1F, "RCC", "CFGR", "PPRE1F"),
    bit(rcc::CFGR_PPRE2F, "RCC", "CFGR", "PPRE2F"), reset(rcc::CFGR_RESET, "RCC", "CFGR"),
    pos(rcc::PLL_SRC_POS, "RCC", "PLLCFGR", "PLLSRC"), pos(rcc::PLL_M_POS, "RCC", "PLLCFGR", "PLLM"),
    pos(rcc::PLL_N_POS, "RCC", "PLLCFGR", "PLLN"), pos(rcc::PLL_Q_POS, "RCC", "PLLCFGR", "PLLQ"),
    pos(rcc::PLL_R_POS, "RCC", "PLLCFGR", "PLLR"), bit(rcc::PLL_QEN, "RCC", "PLLCFGR", "PLLQEN"),
    bit(rcc::PLL_REN, "RCC", "PLLCFGR", "PLLREN"), pos(rcc::PLL_N_POS, "RCC", "PLLSAI1CFGR", "PLLN"),
    pos(rcc::PLL_Q_POS, "RCC", "PLLSAI1CFGR", "PLLQ"), pos(rcc::PLL_R_POS, "RCC", "PLLSAI1CFGR", "PLLR"),
    bit(rcc::PLL_QEN, "RCC", "PLLSAI1CFGR", "PLLQEN"), bit(rcc::PLL_REN, "RCC", "PLLSAI1CFGR", "PLLREN"),
    reset(rcc::PLLCFGR_RESET, "RCC", "PLLCFGR"), reset(rcc::PLLCFGR_RESET, "RCC", "PLLSAI1CFGR"),
    bit(rcc::CIFR_HSECSSF, "RCC", "CIFR", "HSECSSF"), bit(rcc::CIFR_LSECSSF, "RCC", "CIFR", "LSECSSF"),
    bit(rcc::CICR_HSECSSC, "RCC", "CICR", "HSECSSC"), bit(rcc::CICR_LSECSSC, "RCC", "CICR", "LSECSSC"),
    bit(rcc::CIER_LSECSSIE, "RCC", "CIER", "LSECSSIE"), pos(rcc::SMPSCR_SEL_POS, "RCC", "SMPSCR", "SMPSSEL"),
    pos(rcc::SMPSCR_DIV_POS, "RCC", "SMPSCR", "SMPSDIV"), bit(rcc::APB1R1_RTCAPB, "RCC", "APB1ENR1", "RTCAPBEN"),
    bit(rcc::APB1R1_LPTIM1, "RCC", "APB1ENR1", "LPTIM1EN"), bit(rcc::APB1R2_LPUART1, "RCC", "APB1ENR2", "LPUART1EN"),
    bit(rcc::APB2_USART1, "RCC", "APB2ENR", "USART1EN"),
    pos(rcc::CCIPR_USART1SEL_POS, "RCC", "CCIPR", "USART1SEL"), pos(rcc::CCIPR_LPUART1SEL_POS, "RCC", "CCIPR", "LPUART1SEL"),
    pos(rcc::CCIPR_I2C1SEL_POS, "RCC", "CCIPR", "I2C1SEL"), pos(rcc::CCIPR_I2C3SEL_POS, "RCC", "CCIPR", "I2C3SEL"),
    pos(rcc::CCIPR_LPTIM1SEL_POS, "RCC", "CCIPR", "LPTIM1SEL"), pos(rcc::CCIPR_CLK48SEL_POS, "RCC", "CCIPR", "CLK48SEL"),
    pos(rcc::CCIPR_ADCSEL_POS, "RCC", "CCIPR", "ADCSEL"), pos(rcc::CCIPR_RNGSEL_POS, "RCC", "CCIPR", "RNGSEL"),
    bit(rcc::BDCR_LSEON, "RCC", "BDCR", "LSEON"), bit(rcc::BDCR_LSERDY, "RCC", "BDCR", "LSERDY"),
    pos(rcc::BDCR_LSEDRV_POS, "RCC", "BDCR", "LSEDRV"), bit(rcc::BDCR_LSECSSON, "RCC", "BDCR", "LSECSSON"),
    bit(rcc::BDCR_LSECSSD, "RCC", "BDCR", "LSECSSD"), pos(rcc::BDCR_RTCSEL_POS, "RCC", "BDCR", "RTCSEL"),
    bit(rcc::BDCR_RTCEN, "RCC", "BDCR", "RTCEN"), bit(rcc::BDCR_BDRST, "RCC", "BDCR", "BDRST"),
    bit(rcc::CSR_LSI1ON, "RCC", "CSR", "LSI1ON"), bit(rcc::CSR_LSI1RDY, "RCC", "CSR", "LSI1RDY"),
    bit(rcc::CSR_LSI2ON, "RCC", "CSR", "LSI2ON"), pos(rcc::CSR_RFWKPSEL_POS, "RCC", "CSR", "RFWKPSEL"),
    bit(rcc::CSR_RMVF, "RCC", "CSR", "RMVF"), bit(rcc::CRRCR_HSI48ON, "RCC", "CRRCR", "HSI48ON"),
    pos(rcc::HSECR_HSETUNE_POS, "RCC", "HSECR", "HSETUNE"), pos(rcc::EXTCFGR_SHDHPRE_POS, "RCC", "EXTCFGR", "SHDHPRE"),
    pos(rcc::EXTCFGR_C2HPRE_POS, "RCC", "EXTCFGR", "C2HPRE"), bit(rcc::EXTCFGR_SHDHPREF, "RCC", "EXTCFGR", "SHDHPREF"),
    bit(rcc::EXTCFGR_C2HPREF, "RCC", "EXTCFGR", "C2HPREF"),
    // PWR
    address(pwr::CR1, "PWR", "CR1"), address(pwr::CR3, "PWR", "CR3"), address(pwr::CR4, "PWR", "CR4"),
    address(pwr::SR2, "PWR", "SR2"), address(pwr::CR5, "PWR", "CR5"), address(pwr::PUCRA, "PWR", "PUCRA"),
    address(pwr::PDCRA, "PWR", "PDCRA"), address(pwr::PUCRA + pwr::kPullStride, "PWR", "PUCRB"),
    address(pwr::PDCRA + 4 * pwr::kPullStride, "PWR", "PDCRE"), address(pwr::PUCRA + 7 * pwr::kPullStride, "PWR", "PUCRH"),
    address(pwr::PDCRA + 7 * pwr::kPullStride, "PWR", "PDCRH"), address(pwr::C2CR1, "PWR", "C2CR1"),
    address(pwr::EXTSCR, "PWR", "EXTSCR"), pos(pwr::CR1_LPMS_POS, "PWR", "CR1", "LPMS"),
    bit(pwr::CR1_DBP, "PWR", "CR1", "DBP"), pos(pwr::CR1_VOS_POS, "PWR", "CR1", "VOS"),
    bit(pwr::CR3_APC, "PWR", "CR3", "APC"), bit(pwr::CR4_C2BOOT, "PWR", "CR4", "C2BOOT"),
    bit(pwr::SR2_VOSF, "PWR", "SR2", "VOSF"), bit(pwr::CR5_SMPSEN, "PWR", "CR5", "SMPSEN"),
    bit(pwr::EXTSCR_C2SBF, "PWR", "EXTSCR", "C2SBF"), bit(pwr::EXTSCR_C2DS, "PWR", "EXTSCR", "C2DS"),
    // SPI1 / SPI2
    address(spi::kSpi1 + spi::CR1, "SPI1", "CR1"), address(spi::kSpi1 + spi::CR2, "SPI1", "CR2"),
    address(spi::kSpi1 + spi::SR, "SPI1", "SR"), address(spi::kSpi1 + spi::DR, "SPI1", "DR"),
    address(spi::kSpi2 + spi::CR1, "SPI2", "CR1"), address(spi::kSpi2 + spi::DR, "SPI2", "DR"),
    bit(spi::CR1_CPHA, "SPI1", "CR1", "CPHA"), bit(spi::CR1_CPOL, "SPI1", "CR1", "CPOL"),
    bit(spi::CR1_MSTR, "SPI1", "CR1", "MSTR"), pos(spi::CR1_BR_POS, "SPI1", "CR1", "BR"),
    bit(spi::CR1_SPE, "SPI1", "CR1", "SPE"), bit(spi::CR1_LSBFIRST, "SPI1", "CR1", "LSBFIRST"),
    bit(spi::CR1_SSI, "SPI1", "CR1", "SSI"), bit(spi::CR1_SSM, "SPI1", "CR1", "SSM"),
    bit(spi::CR1_RXONLY, "SPI1", "CR1", "RXONLY"), bit(spi::CR1_CRCEN, "SPI1", "CR1", "CRCEN"),
    bit(spi::CR2_RXDMAEN, "SPI1", "CR2", "RXDMAEN"), bit(spi::CR2_TXDMAEN, "SPI1", "CR2", "TXDMAEN"),
    bit(spi::CR2_SSOE, "SPI1", "CR2", "SSOE"), pos(spi::CR2_DS_POS, "SPI1", "CR2", "DS"),
    bit(spi::CR2_FRXTH, "SPI1", "CR2", "FRXTH"), reset(spi::CR2_RESET, "SPI1", "CR2"),
    bit(spi::SR_RXNE, "SPI1", "SR", "RXNE"), bit(spi::SR_TXE, "SPI1", "SR", "TXE"), bit(spi::SR_OVR, "SPI1", "SR", "OVR"),
    bit(spi::SR_BSY, "SPI1", "SR", "BSY"), pos(spi::SR_FRLVL_POS, "SPI1", "SR", "FRLVL"),
    pos(spi::SR_FTLVL_POS, "SPI1", "SR", "FTLVL"),
    // GPIO, SYSCFG, EXTI
    address(gpio::port(0) + gpio::MODER, "GPIOA", "MODER"), address(gpio::port(1) + gpio::OTYPER, "GPIOB", "OTYPER"),
    address(gpio::port(2) + gpio::OSPEEDR, "GPIOC", "OSPEEDR"), address(gpio::port(3) + gpio::PUPDR, "GPIOD", "PUPDR"),
    address(gpio::port(4) + gpio::IDR, "GPIOE", "IDR"), address(gpio::port(7) + gpio::ODR, "GPIOH", "ODR"),
    address(gpio::port(0) + gpio::BSRR, "GPIOA", "BSRR"), address(gpio::port(0) + gpio::AFRL, "GPIOA", "AFRL"),
    address(gpio::port(0) + gpio::BRR, "GPIOA", "BRR"), address(syscfg::CFGR1, "SYSCFG", "CFGR1"),
    bit(syscfg::CFGR1_FPU_IE, "SYSCFG", "CFGR1", "FPU_IE"), address(syscfg::EXTICR1, "SYSCFG", "EXTICR{n}"),
    address(exti::RTSR1, "EXTI", "RTSR1"), address(exti::FTSR1, "EXTI", "FTSR1"), address(exti::PR1, "EXTI", "PR1"),
    address(exti::RTSR2, "EXTI", "RTSR2"), address(exti::PR1 + exti::kSet2Offset, "EXTI", "PR2"),
    address(exti::FTSR1 + exti::kSet2Offset, "EXTI", "FTSR2"), address(exti::C1IMR1, "EXTI", "C1IMR1"),
    address(exti::C1EMR1, "EXTI", "C1EMR1"), address(exti::C1IMR1 + exti::kMask2Offset, "EXTI", "C1IMR2"),
    address(exti::C1EMR1 + exti::kMask2Offset, "EXTI", "C1EMR2"), address(exti::C2EMR2, "EXTI", "C2EMR2"),
    // USART1 / LPUART1
    address(usart::kUsart1 + usart::CR1, "USART1", "CR1"), address(usart::kUsart1 + usart::CR2, "USART1", "CR2"),
    address(usart::kUsart1 + usart::CR3, "USART1", "CR3"), address(usart::kUsart1 + usart::BRR, "USART1", "BRR"),
    address(usart::kUsart1 + usart::ISR, "USART1", "ISR"), address(usart::kUsart1 + usart::TDR, "USART1", "TDR"),
    address(usart::kUsart1 + usart::PRESC, "USART1", "PRESC"), address(usart::kLpuart1 + usart::CR1, "LPUART1", "CR1"),
    address(usart::kLpuart1 + usart::TDR, "LPUART1", "TDR"), bit(usart::CR1_UE, "USART1", "CR1", "UE"),
    bit(usart::CR1_RE, "USART1", "CR1", "RE"), bit(usart::CR1_TE, "USART1", "CR1", "TE"),
    bit(usart::CR1_PCE, "USART1", "CR1", "PCE"), bit(usart::CR1_M0, "USART1", "CR1", "M0"),
    bit(usart::CR1_M1, "USART1", "CR1", "M1"), bit(usart::CR1_FIFOEN, "USART1", "CR1", "FIFOEN"),
    bit(usart::CR2_STOP_MASK, "USART1", "CR2", "STOP"), bit(usart::CR3_EIE, "USART1", "CR3", "EIE"),
    bit(usart::ISR_TC, "USART1", "ISR", "TC"), bit(usart::ISR_TXE_TXFNF, "USART1", "ISR", "TXE"),
    bit(usart::ISR_TEACK, "USART1", "ISR", "TEACK"), bit(usart::ISR_REACK, "USART1", "ISR", "REACK"),
    // IPCC, HSEM
    address(ipcc::C1CR, "IPCC", "C1CR"), address(ipcc::C1MR, "IPCC", "C1MR"), address(ipcc::C1SCR, "IPCC", "C1SCR"),
    address(ipcc::C1TOC2SR, "IPCC", "C1TOC2SR"), address(ipcc::C2TOC1SR, "IPCC", "C2TOC1SR"),
    bit(ipcc::C1CR_RXOIE, "IPCC", "C1CR", "RXOIE"), bit(ipcc::C1CR_TXFIE, "IPCC", "C1CR", "TXFIE"),
    pos(ipcc::kHighHalf, "IPCC", "C1MR", "CH1FM"), pos(ipcc::kHighHalf, "IPCC", "C1SCR", "CH1S"),
    address(hsem::R0, "HSEM", "R{n}"), address(hsem::RLR0, "HSEM", "RLR{n}"), bit(hsem::R_LOCK, "HSEM", "R{n}", "LOCK"),
    pos(hsem::R_COREID_POS, "HSEM", "R{n}", "COREID"),
    // RTC, LPTIM1, TIM16 / TIM17
    address(rtc::TR, "RTC", "TR"), address(rtc::DR, "RTC", "DR"), address(rtc::CR, "RTC", "CR"),
    address(rtc::ISR, "RTC", "ISR"), address(rtc::PRER, "RTC", "PRER"), address(rtc::WPR, "RTC", "WPR"),
    address(rtc::OR, "RTC", "OR"), address(rtc::BKP0R, "RTC", "BKP{n}R"), bit(rtc::CR_BYPSHAD, "RTC", "CR", "BYPSHAD"),
    bit(rtc::CR_FMT, "RTC", "CR", "FMT"), bit(rtc::CR_POL, "RTC", "CR", "POL"), pos(rtc::CR_OSEL_POS, "RTC", "CR", "OSEL"),
    bit(rtc::ISR_RSF, "RTC", "ISR", "RSF"), bit(rtc::ISR_INITF, "RTC", "ISR", "INITF"),
    bit(rtc::ISR_INIT, "RTC", "ISR", "INIT"), pos(rtc::PRER_PREDIV_A_POS, "RTC", "PRER", "PREDIV_A"),
    bit(rtc::OR_ALARM_TYPE, "RTC", "OR", "RTC_ALARM_TYPE"), address(lptim::ISR, "LPTIM1", "ISR"),
    address(lptim::ICR, "LPTIM1", "ICR"), address(lptim::IER, "LPTIM1", "IER"), address(lptim::CR, "LPTIM1", "CR"),
    address(lptim::CMP, "LPTIM1", "CMP"), address(lptim::ARR, "LPTIM1", "ARR"), address(lptim::CNT, "LPTIM1", "CNT"),
    bit(lptim::ISR_CMPM, "LPTIM1", "ISR", "CMPM"), bit(lptim::ISR_ARRM, "LPTIM1", "ISR", "ARRM"),
    bit(lptim::ISR_CMPOK, "LPTIM1", "ISR", "CMPOK"), bit(lptim::ISR_ARROK, "LPTIM1", "ISR", "ARROK"),
    bit(lptim::IER_CMPMIE, "LPTIM1", "IER", "CMPMIE"), bit(lptim::CR_ENABLE, "LPTIM1", "CR", "ENABLE"),
    bit(lptim::CR_SNGSTRT, "LPTIM1", "CR", "SNGSTRT"), address(tim::kTim16 + tim::CR1, "TIM16", "CR1"),
    address(tim::kTim16 + tim::CCMR1, "TIM16", "CCMR1"), address(tim::kTim16 + tim::CCER, "TIM16", "CCER"),
    address(tim::kTim16 + tim::PSC, "TIM16", "PSC"), address(tim::kTim16 + tim::ARR, "TIM16", "ARR"),
    address(tim::kTim16 + tim::CCR1, "TIM16", "CCR1"), address(tim::kTim16 + tim::BDTR, "TIM16", "BDTR"),
    address(tim::kTim17 + tim::CR1, "TIM17", "CR1"), bit(tim::CR1_CEN, "TIM16", "CR1", "CEN"),
    pos(tim::CCMR1_OC1M_POS, "TIM16", "CCMR1", "OC1M"),
    // (OC1M is split: its low bits, then its fourth bit apart.)
    bit(tim::CCMR1_OC1M_MASK & (7u << tim::CCMR1_OC1M_POS), "TIM16", "CCMR1", "OC1M"),
    bit(tim::CCMR1_OC1M_MASK & ~(7u << tim::CCMR1_OC1M_POS), "TIM16", "CCMR1", "OC1M_3"), bit(tim::CCER_CC1E, "TIM16", "CCER", "CC1E"),
    bit(tim::BDTR_MOE, "TIM16", "BDTR", "MOE"),
    // DMA1 / DMA2, DMAMUX1, I2C1 / I2C3
    address(dma::kDma1 + dma::ISR, "DMA1", "ISR"), address(dma::kDma1 + dma::IFCR, "DMA1", "IFCR"),
    address(dma::kDma2 + dma::CCR, "DMA2", "CCR{n}"), address(dma::kDma1 + dma::CNDTR, "DMA1", "CNDTR{n}"),
    address(dma::kDma1 + dma::CPAR, "DMA1", "CPAR{n}"), address(dma::kDma1 + dma::CMAR, "DMA1", "CMAR{n}"),
    address(dmamux::kBase, "DMAMUX1", "C{n}CR"), bit((1u << dmamux::CCR_DMAREQ_ID_WIDTH) - 1, "DMAMUX1", "C{n}CR", "DMAREQ_ID"),
    address(i2c::kI2c1 + i2c::CR1, "I2C1", "CR1"), address(i2c::kI2c1 + i2c::CR2, "I2C1", "CR2"),
    address(i2c::kI2c1 + i2c::OAR1, "I2C1", "OAR1"), address(i2c::kI2c1 + i2c::OAR2, "I2C1", "OAR2"),
    address(i2c::kI2c1 + i2c::TIMINGR, "I2C1", "TIMINGR"), address(i2c::kI2c1 + i2c::ISR, "I2C1", "ISR"),
    address(i2c::kI2c1 + i2c::ICR, "I2C1", "ICR"), address(i2c::kI2c1 + i2c::RXDR, "I2C1", "RXDR"),
    address(i2c::kI2c3 + i2c::TXDR, "I2C3", "TXDR"), bit(i2c::CR1_PE, "I2C1", "CR1", "PE"),
    pos(i2c::CR1_DNF_POS, "I2C1", "CR1", "DNF"), bit(i2c::CR1_ANFOFF, "I2C1", "CR1", "ANFOFF"),
    bit(i2c::CR1_NOSTRETCH, "I2C1", "CR1", "NOSTRETCH"), bit(i2c::CR2_SADD_MASK, "I2C1", "CR2", "SADD"),
    bit(i2c::CR2_RD_WRN, "I2C1", "CR2", "RD_WRN"), bit(i2c::CR2_ADD10, "I2C1", "CR2", "ADD10"),
    bit(i2c::CR2_HEAD10R, "I2C1", "CR2", "HEAD10R"), bit(i2c::CR2_START, "I2C1", "CR2", "START"),
    bit(i2c::CR2_STOP, "I2C1", "CR2", "STOP"), bit(i2c::CR2_NACK, "I2C1", "CR2", "NACK"),
    pos(i2c::CR2_NBYTES_POS, "I2C1", "CR2", "NBYTES"), bit(i2c::CR2_RELOAD, "I2C1", "CR2", "RELOAD"),
    bit(i2c::CR2_AUTOEND, "I2C1", "CR2", "AUTOEND"), bit(i2c::OAR1_OA1EN, "I2C1", "OAR1", "OA1EN"),
    bit(i2c::ISR_TCR, "I2C1", "ISR", "TCR"), bit(i2c::ICR_NACKCF, "I2C1", "ICR", "NACKCF"),
    bit(i2c::ICR_STOPCF, "I2C1", "ICR", "STOPCF"),
    // FLASH
    address(flash::ACR, "FLASH", "ACR"), address(flash::KEYR, "FLASH", "KEYR"), address(flash::OPTKEYR, "FLASH", "OPTKEYR"),
    address(flash::SR, "FLASH", "SR"), address(flash::CR, "FLASH", "CR"), address(flash::SFR, "FLASH", "SFR"),
    address(flash::SRRVR, "FLASH", "SRRVR"), pos(flash::ACR_LATENCY_POS, "FLASH", "ACR", "LATENCY"),
    pos(flash::SRRVR_SBRSA_POS, "FLASH", "SRRVR", "SBRSA"), pos(flash::SRRVR_SNBRSA_POS, "FLASH", "SRRVR", "SNBRSA"),
    // DBGMCU
    address(dbgmcu::CR, "DBGMCU", "CR"), bit(dbgmcu::CR_DBG_SLEEP, "DBGMCU", "CR", "DBG_SLEEP"),
    bit(dbgmcu::CR_DBG_STOP, "DBGMCU", "CR", "DBG_STOP"), bit(dbgmcu::CR_DBG_STANDBY, "DBGMCU", "CR", "DBG_STANDBY"),
};

// Searches the register's fields in order and returns the first whose name matches exactly, case
// included. The pointer leads into the description itself, so the caller must not free it and may
// use it only while the description exists.
const chip::Field* find_field(const chip::Register& r, std::string_view name) {
    for(const chip::Field& f : r.fields)
        if(f.name == name) return &f;
    // Null means that the register has no field of that name. The test turns this into a failure
    // before it uses the pointer.
    return nullptr;
}

} // namespace

// Walks the table once and looks up block, register and field in that order, each through the
// result of the one before. A name that is not found is an ASSERT and ends the whole test, leaving
// later rows unchecked, since there is nothing to compare with. A differing value is an EXPECT, so
// one run reports every mismatch up to such a stop.
TEST(LlRegisterMap, AgreesWithTheChipDescription) {
    for(const Case& c : kCases) {
        // Names the row in failure messages, as all rows share the same EXPECT lines: "RCC
        // CR.MSION" for a row with a field, "RCC CR" for one without. The explicit std::string is
        // needed because two C strings cannot be joined with +.
        std::string what = std::string(c.block) + " " + c.reg + (c.field ? std::string(".") + c.field : "");
        const chip::Block* b = chip::find_block(c.block);
        // Must stay an ASSERT: the next step calls find() through this pointer.
        ASSERT_NE(b, nullptr) << what;
        const chip::Register* r = b->find(c.reg);
        ASSERT_NE(r, nullptr) << what << ": not in the description";
        // The field is looked up only when the row names one, so null has two meanings here: no
        // field wanted, or field missing.
        const chip::Field* f = c.field ? find_field(*r, c.field) : nullptr;
        if(c.field) {
            // Only the second meaning is an error. Without this check a misspelt field in a Bit or
            // Pos row would be a null dereference in the switch instead of a readable failure.
            ASSERT_NE(f, nullptr) << what << ": not in the description";
        }
        switch(c.kind) {
        // The description keeps a block's base and a register's offset apart, while the firmware
        // value is already their sum. A wrong base therefore shows up as a failure in the block's
        // address rows, a wrong offset only in the rows of that register.
        case Kind::Address: EXPECT_EQ(c.firmware, b->base + r->offset) << what; break;
        // The full mask is compared. For a two-bit field at position 12 it is 0x3000, so a
        // firmware constant that covers just one of the bits, 0x1000, fails.
        case Kind::Bit: EXPECT_EQ(c.firmware, f->mask()) << what; break;
        // For that same field the expected value is 12, the shift that brings its lowest bit into
        // place.
        case Kind::Pos: EXPECT_EQ(c.firmware, f->pos) << what; break;
        case Kind::Reset: EXPECT_EQ(c.firmware, r->reset) << what; break;
        }
    }
}
