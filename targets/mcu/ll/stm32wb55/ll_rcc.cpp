// The reset and clock controller. (The backup domain's part of it, RCC_BDCR with the LSE and
// the RTC clock, is with the RTC in ll_rtc.cpp.)
#include "ll/ll_cortex.h"
#include "ll/ll_rcc.h"
#include "ll_regs.h"

namespace {

// AHB1, AHB2, AHB3 reset registers are consecutive from 0x28; APB1 (two), APB2 and APB3
// follow after a gap, from 0x38.
uintptr_t reset_register(LlRccBus bus) {
    uint32_t i = static_cast<uint32_t>(bus);
    // The bus values must follow the order of the registers. Index 3, the first after the gap,
    // gives 0x28 + 12 + 4 = 0x38.
    return rcc::AHB1RSTR + 4u * i + (i >= LlRccBusApb1R1 ? 4u : 0u);
}

// For APB1's first register this gives 0x38 + 0x20 = 0x58. APB3 has no enable register, so callers
// must leave it out.
uintptr_t enable_register(LlRccBus bus) {
    return reset_register(bus) + rcc::kEnableOffset;
}

// AHB prescaler codes (HPRE, C2HPRE, SHDHPRE) by their divider; codes 3 and 4 do not exist.
constexpr uint16_t kAhbDividers[16] = {1, 3, 5, 0, 0, 6, 10, 32, 2, 4, 8, 16, 64, 128, 256, 512};

// Searches the table for the divider: 2 is found at index 8, so the code is 8. Dividers 0 and 1
// skip the loop, and a divider that is not in the table, such as 7, also ends as code 0, no
// division.
uint32_t ahb_code(uint32_t divider) {
    for(uint32_t code = 0; code < 16 && divider > 1; code++)
        if(kAhbDividers[code] == divider) return code;
    return 0;
}

uint32_t ahb_divider(uint32_t code) {
    // The two codes that do not exist count as 1, which keeps pclk_hz from dividing by zero.
    return kAhbDividers[code] ? kAhbDividers[code] : 1u;
}

// APB prescaler codes: 0xx divides by 1, 100 by 2 ... 111 by 16.
uint32_t apb_code(uint32_t divider) {
    uint32_t code = 0;
    // Counts the halvings down to 1: 8 takes three, giving code 6 (110). Values above 16 stop at
    // code 7, and 3 takes one halving and so divides by 2.
    for(uint32_t d = divider; d > 1 && code < 4; d >>= 1) code++;
    return code ? code + 3u : 0u;
}

// A new prescaler takes effect when its flag reads 1 again.
void set_prescaler(uintptr_t address, uint32_t pos, uint32_t width, uint32_t code, uint32_t applied) {
    reg::field(address, pos, width, code);
    // The flag sits in the same register as the field. There is no timeout: the call returns once
    // the prescaler is in effect.
    reg::wait(address, applied, applied);
}

constexpr uint32_t kMsiHz[12] = {100000,  200000,   400000,   800000,   1000000,  2000000,
                                 4000000, 8000000, 16000000, 24000000, 32000000, 48000000};

// Only the two source bits are looked at, so callers may pass the whole PLLCFGR value or a bare
// source code.
uint32_t pll_input_hz(uint32_t pllcfgr) {
    switch(pllcfgr & 3u) {
    case LlRccPllSourceMsi: {
        uint32_t range = reg::get(rcc::CR, rcc::CR_MSIRANGE_POS, 4);
        // Range codes 12 to 15 have no table entry and report 0 Hz.
        return range < 12 ? kMsiHz[range] : 0;
    }
    case LlRccPllSourceHsi: return rcc::kHsi16Hz;
    case LlRccPllSourceHse: return rcc::kHseHz;
    default: return 0;
    }
}

uint32_t sysclk_hz() {
    uint32_t pll = reg::read(rcc::PLLCFGR);
    // SWS tells which clock is actually in use, whereas SW holds the one requested.
    switch(reg::get(rcc::CFGR, rcc::CFGR_SWS_POS, 2)) {
    case LlRccSysclkMsi: return pll_input_hz(LlRccPllSourceMsi);
    case LlRccSysclkHsi: return rcc::kHsi16Hz;
    case LlRccSysclkHse: return reg::any(rcc::CR, rcc::CR_HSEPRE) ? rcc::kHseHz / 2u : rcc::kHseHz;
    // The M and R fields hold the divider less one, N is stored as is. Dividing by M before
    // multiplying keeps the product small in 32 bits: 32 MHz with M = 2, N = 8, R = 2 gives 16,
    // 128, then 64 MHz.
    default: {
        uint32_t m = ((pll >> rcc::PLL_M_POS) & 7u) + 1u;
        uint32_t n = (pll >> rcc::PLL_N_POS) & 0x7Fu;
        uint32_t r = ((pll >> rcc::PLL_R_POS) & 7u) + 1u;
        return pll_input_hz(pll) / m * n / r;
    }
    }
}

} // namespace

namespace rcc {

uint32_t pclk_hz(bool apb2) {
    uint32_t cfgr = reg::read(CFGR);
    uint32_t hclk = sysclk_hz() / ahb_divider((cfgr >> CFGR_HPRE_POS) & 0xFu);
    uint32_t ppre = (cfgr >> (apb2 ? CFGR_PPRE2_POS : CFGR_PPRE1_POS)) & 7u;
    // Codes 4 to 7 shift by 1 to 4: code 5 shifts by 2, so 64 MHz becomes 16 MHz. Codes below 4
    // pass HCLK through.
    return ppre < 4 ? hclk : hclk >> (ppre - 3u);
}

// The clock must run before the reset is released. The caller passes the enable register alone;
// its reset register is found 0x20 below, for example 0x58 and 0x38.
void peripheral_enable(uintptr_t enable_register, uint32_t bit) {
    reg::set(enable_register, bit);
    (void)reg::read(enable_register);
    reg::clear(enable_register - kEnableOffset, bit);
}

// Puts the peripheral's registers back to their reset values, so it has to be configured again
// afterwards. The clock enable is left as it was.
void peripheral_reset(uintptr_t reset_register, uint32_t bit) {
    reg::set(reset_register, bit);
    reg::clear(reset_register, bit);
}

} // namespace rcc

extern "C" {

void ll_rcc_clock_enable(LlRccBus bus, uint32_t mask) {
    // Without this test the computed offset would be 0x64, which is not an enable register of
    // APB3. The reset functions need no such test because APB3 does have a reset register.
    if(bus != LlRccBusApb3) reg::set(enable_register(bus), mask);
}

void ll_rcc_clock_disable(LlRccBus bus, uint32_t mask) {
    if(bus != LlRccBusApb3) reg::clear(enable_register(bus), mask);
}

uint32_t ll_rcc_clock_read(LlRccBus bus) {
    return bus != LlRccBusApb3 ? reg::read(enable_register(bus)) : 0u;
}

void ll_rcc_reset_assert(LlRccBus bus, uint32_t mask) {
    reg::set(reset_register(bus), mask);
}

void ll_rcc_reset_release(LlRccBus bus, uint32_t mask) {
    reg::clear(reset_register(bus), mask);
}

uint32_t ll_rcc_reset_read(LlRccBus bus) {
    return reg::read(reset_register(bus));
}

void ll_rcc_reset_to_defaults(void) {
    // MSI has to be on before the next write makes it the system clock.
    reg::set(rcc::CR, rcc::CR_MSION);
    reg::write(rcc::CFGR, rcc::CFGR_RESET);
    // A PLL or HSE still driving the system clock cannot be stopped: let the switch to MSI
    // complete first (nothing to wait for after a reset; a debugger restart leaves the PLL on).
    reg::wait(rcc::CFGR, 3u << rcc::CFGR_SWS_POS, 0u); // SWS = MSI
    reg::write(rcc::CR, reg::read(rcc::CR) & rcc::CR_DEFAULTS_KEEP);
    reg::clear(rcc::CSR, rcc::CSR_LSI1ON | rcc::CSR_LSI2ON);
    reg::clear(rcc::CRRCR, rcc::CRRCR_HSI48ON);
    // The PLL settings are rewritten only after the CR write above has switched both PLLs off.
    reg::write(rcc::PLLCFGR, rcc::PLLCFGR_RESET);
    reg::write(rcc::PLLSAI1CFGR, rcc::PLLCFGR_RESET);
    // The bypass bit can change only while the HSE is off, hence a step of its own after the CR
    // write.
    reg::clear(rcc::CR, rcc::CR_HSEBYP);
    reg::write(rcc::CIER, 0);
}

// The key opens HSECR for a single write, so ll_rcc_hse_set_tuning must be the next write to it.
void ll_rcc_hse_write_key(uint32_t key) {
    reg::write(rcc::HSECR, key);
}

void ll_rcc_hse_set_tuning(uint32_t tuning) {
    // The one write the key allows carries the whole register.
    reg::field(rcc::HSECR, rcc::HSECR_HSETUNE_POS, 6, tuning);
}

uint32_t ll_rcc_hse_get_tuning(void) {
    return reg::get(rcc::HSECR, rcc::HSECR_HSETUNE_POS, 6);
}

void ll_rcc_hse_enable(void) {
    reg::set(rcc::CR, rcc::CR_HSEON);
}

bool ll_rcc_hse_is_ready(void) {
    return reg::any(rcc::CR, rcc::CR_HSERDY);
}

// A failure of the HSE then arrives as an NMI; its handler uses ll_rcc_hse_css_fired and
// ll_rcc_hse_css_clear.
void ll_rcc_hse_css_enable(void) {
    reg::set(rcc::CR, rcc::CR_CSSON);
}

void ll_rcc_hsi_enable(void) {
    reg::set(rcc::CR, rcc::CR_HSION);
}

bool ll_rcc_hsi_is_ready(void) {
    return reg::any(rcc::CR, rcc::CR_HSIRDY);
}

void ll_rcc_set_stop_wakeup_hsi(bool hsi) {
    reg::put(rcc::CFGR, rcc::CFGR_STOPWUCK, hsi);
}

// The system clock must have left MSI before this call.
void ll_rcc_msi_disable(void) {
    reg::clear(rcc::CR, rcc::CR_MSION);
}

bool ll_rcc_msi_is_ready(void) {
    return reg::any(rcc::CR, rcc::CR_MSIRDY);
}

void ll_rcc_lse_css_enable_it(void) {
    reg::set(rcc::CIER, rcc::CIER_LSECSSIE);
}

uint32_t ll_rcc_reset_flags(void) {
    return reg::read(rcc::CSR) & rcc::CSR_RESET_FLAGS;
}

void ll_rcc_clear_reset_flags(void) {
    reg::set(rcc::CSR, rcc::CSR_RMVF);
}

// Call with the PLL off. Takes real dividers and stores M and R less one, so M = 2 is written as
// 1; a divider of 0 would wrap to 7, which divides by 8. The P and Q fields and the output enables
// are kept.
void ll_rcc_pll_config(LlRccPllSource source, uint32_t m, uint32_t n, uint32_t r) {
    reg::modify(rcc::PLLCFGR,
                (3u << rcc::PLL_SRC_POS) | (7u << rcc::PLL_M_POS) | (0x7Fu << rcc::PLL_N_POS) | (7u << rcc::PLL_R_POS),
                (static_cast<uint32_t>(source) << rcc::PLL_SRC_POS) | (((m - 1u) & 7u) << rcc::PLL_M_POS) |
                    ((n & 0x7Fu) << rcc::PLL_N_POS) | (((r - 1u) & 7u) << rcc::PLL_R_POS));
}

void ll_rcc_pll_enable_r(void) {
    reg::set(rcc::PLLCFGR, rcc::PLL_REN);
}

void ll_rcc_pll_enable(void) {
    reg::set(rcc::CR, rcc::CR_PLLON);
}

bool ll_rcc_pll_is_ready(void) {
    return reg::any(rcc::CR, rcc::CR_PLLRDY);
}

// This PLL has no source or M field of its own and shares those of the main PLL, so
// ll_rcc_pll_config has to set them as well.
void ll_rcc_pllsai1_config(uint32_t n, uint32_t q, uint32_t r) {
    reg::modify(rcc::PLLSAI1CFGR, (0x7Fu << rcc::PLL_N_POS) | (7u << rcc::PLL_Q_POS) | (7u << rcc::PLL_R_POS),
                ((n & 0x7Fu) << rcc::PLL_N_POS) | (((q - 1u) & 7u) << rcc::PLL_Q_POS) |
                    (((r - 1u) & 7u) << rcc::PLL_R_POS));
}

void ll_rcc_pllsai1_enable_q(void) {
    reg::set(rcc::PLLSAI1CFGR, rcc::PLL_QEN);
}

void ll_rcc_pllsai1_enable_r(void) {
    reg::set(rcc::PLLSAI1CFGR, rcc::PLL_REN);
}

void ll_rcc_pllsai1_enable(void) {
    reg::set(rcc::CR, rcc::CR_PLLSAI1ON);
}

bool ll_rcc_pllsai1_is_ready(void) {
    return reg::any(rcc::CR, rcc::CR_PLLSAI1RDY);
}

// Only requests the switch. The change is complete when ll_rcc_get_sysclk_source, which reads the
// status field, returns the same source.
void ll_rcc_set_sysclk_source(LlRccSysclk source) {
    reg::field(rcc::CFGR, rcc::CFGR_SW_POS, 2, source);
}

LlRccSysclk ll_rcc_get_sysclk_source(void) {
    return static_cast<LlRccSysclk>(reg::get(rcc::CFGR, rcc::CFGR_SWS_POS, 2));
}

void ll_rcc_set_ahb_divider(uint32_t divider) {
    set_prescaler(rcc::CFGR, rcc::CFGR_HPRE_POS, 4, ahb_code(divider), rcc::CFGR_HPREF);
}

void ll_rcc_set_c2_ahb_divider(uint32_t divider) {
    set_prescaler(rcc::EXTCFGR, rcc::EXTCFGR_C2HPRE_POS, 4, ahb_code(divider), rcc::EXTCFGR_C2HPREF);
}

void ll_rcc_set_ahb4_divider(uint32_t divider) {
    set_prescaler(rcc::EXTCFGR, rcc::EXTCFGR_SHDHPRE_POS, 4, ahb_code(divider), rcc::EXTCFGR_SHDHPREF);
}

void ll_rcc_set_apb1_divider(uint32_t divider) {
    set_prescaler(rcc::CFGR, rcc::CFGR_PPRE1_POS, 3, apb_code(divider), rcc::CFGR_PPRE1F);
}

void ll_rcc_set_apb2_divider(uint32_t divider) {
    set_prescaler(rcc::CFGR, rcc::CFGR_PPRE2_POS, 3, apb_code(divider), rcc::CFGR_PPRE2F);
}

// Raise the wait states before the flash clock goes up and lower them after it has come down,
// reading the value back before going on.
void ll_rcc_set_flash_latency(uint32_t wait_states) {
    reg::field(flash::ACR, flash::ACR_LATENCY_POS, flash::ACR_LATENCY_WIDTH, wait_states);
}

uint32_t ll_rcc_get_flash_latency(void) {
    return reg::get(flash::ACR, flash::ACR_LATENCY_POS, flash::ACR_LATENCY_WIDTH);
}

void ll_rcc_set_clk48_source(LlRccClk48Source source) {
    reg::field(rcc::CCIPR, rcc::CCIPR_CLK48SEL_POS, 2, source);
}

void ll_rcc_set_smps_source(LlRccSmpsSource source) {
    reg::field(rcc::SMPSCR, rcc::SMPSCR_SEL_POS, 2, source);
}

LlRccSmpsSource ll_rcc_get_smps_source(void) {
    return static_cast<LlRccSmpsSource>(reg::get(rcc::SMPSCR, rcc::SMPSCR_SEL_POS, 2));
}

// Takes the raw two-bit field code, not a divider.
void ll_rcc_set_smps_prescaler(uint32_t setting) {
    reg::field(rcc::SMPSCR, rcc::SMPSCR_DIV_POS, 2, setting);
}

void ll_rcc_set_rf_wakeup_source(LlRccRfWakeupSource source) {
    reg::field(rcc::CSR, rcc::CSR_RFWKPSEL_POS, 2, source);
}

void ll_rcc_set_adc_source(LlRccAdcSource source) {
    reg::field(rcc::CCIPR, rcc::CCIPR_ADCSEL_POS, 2, source);
}

void ll_rcc_set_rng_source(LlRccRngSource source) {
    reg::field(rcc::CCIPR, rcc::CCIPR_RNGSEL_POS, 2, source);
}

bool ll_rcc_hse_css_fired(void) {
    return reg::any(rcc::CIFR, rcc::CIFR_HSECSSF);
}

void ll_rcc_hse_css_clear(void) {
    // Writing one clears the flag, so no read is needed.
    reg::write(rcc::CICR, rcc::CICR_HSECSSC);
}

} // extern "C"
