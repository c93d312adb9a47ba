// The reset and clock controller: peripheral clock enables and resets by bus register,
// the oscillators, the two PLLs, the system clock switch, bus prescalers, peripheral clock
// sources and the clock security systems. The flash wait states sit here too: every clock
// change is paired with them.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Clock-enable / reset register pairs.
typedef enum {
    LlRccBusAhb1 = 0,
    LlRccBusAhb2 = 1,
    LlRccBusAhb3 = 2,
    LlRccBusApb1R1 = 3,
    LlRccBusApb1R2 = 4,
    LlRccBusApb2 = 5,
    LlRccBusApb3 = 6, // reset only: the radio has no clock-enable bit here
} LlRccBus;

void ll_rcc_clock_enable(LlRccBus bus, uint32_t mask);
void ll_rcc_clock_disable(LlRccBus bus, uint32_t mask);
uint32_t ll_rcc_clock_read(LlRccBus bus);
void ll_rcc_reset_assert(LlRccBus bus, uint32_t mask);
void ll_rcc_reset_release(LlRccBus bus, uint32_t mask);
uint32_t ll_rcc_reset_read(LlRccBus bus);

// Oscillators. The ready queries are status polls: asking again later sees time pass.
void ll_rcc_hse_write_key(uint32_t key); // unlocks the next HSE configuration write
void ll_rcc_hse_set_tuning(uint32_t tuning);
uint32_t ll_rcc_hse_get_tuning(void);
void ll_rcc_hse_enable(void);
bool ll_rcc_hse_is_ready(void);
void ll_rcc_hse_css_enable(void);
void ll_rcc_hsi_enable(void);
bool ll_rcc_hsi_is_ready(void);
void ll_rcc_set_stop_wakeup_hsi(bool hsi);
void ll_rcc_msi_disable(void);
bool ll_rcc_msi_is_ready(void);
// The LSE, LSI1 and backup-domain access are with the backup domain (ll/ll_rtc.h).
void ll_rcc_lse_css_enable(void);
void ll_rcc_lse_css_enable_it(void);
// The reset flags of RCC_CSR (bits 25-31), and their removal (RMVF).
uint32_t ll_rcc_reset_flags(void);
void ll_rcc_clear_reset_flags(void);

// Main PLL and PLLSAI1, both fed from the PLL source through the M divider.
typedef enum {
    LlRccPllSourceNone = 0,
    LlRccPllSourceMsi = 1,
    LlRccPllSourceHsi = 2,
    LlRccPllSourceHse = 3,
} LlRccPllSource;

void ll_rcc_pll_config(LlRccPllSource source, uint32_t m, uint32_t n, uint32_t r);
void ll_rcc_pll_enable_r(void);
void ll_rcc_pll_enable(void);
bool ll_rcc_pll_is_ready(void);
void ll_rcc_pllsai1_config(uint32_t n, uint32_t q, uint32_t r);
void ll_rcc_pllsai1_enable_q(void);
void ll_rcc_pllsai1_enable_r(void);
void ll_rcc_pllsai1_enable(void);
bool ll_rcc_pllsai1_is_ready(void);

// System clock switch: the selection, and the source actually in use.
typedef enum {
    LlRccSysclkMsi = 0,
    LlRccSysclkHsi = 1,
    LlRccSysclkHse = 2,
    LlRccSysclkPll = 3,
} LlRccSysclk;

void ll_rcc_set_sysclk_source(LlRccSysclk source);
LlRccSysclk ll_rcc_get_sysclk_source(void);

// Prescalers as dividers (1, 2, 4, ...).
void ll_rcc_set_ahb_divider(uint32_t divider);
void ll_rcc_set_c2_ahb_divider(uint32_t divider);
void ll_rcc_set_ahb4_divider(uint32_t divider);
void ll_rcc_set_apb1_divider(uint32_t divider);
void ll_rcc_set_apb2_divider(uint32_t divider);

void ll_rcc_set_flash_latency(uint32_t wait_states);
uint32_t ll_rcc_get_flash_latency(void);

// Peripheral clock sources.
typedef enum {
    LlRccClk48Hsi48 = 0,
    LlRccClk48PllSai1Q = 1,
    LlRccClk48PllQ = 2,
    LlRccClk48Msi = 3,
} LlRccClk48Source;
typedef enum {
    LlRccSmpsHsi = 0,
    LlRccSmpsMsi = 1,
    LlRccSmpsHse = 2,
} LlRccSmpsSource;
typedef enum {
    LlRccRfWakeupNone = 0,
    LlRccRfWakeupLse = 1,
    LlRccRfWakeupHseDiv1024 = 3,
} LlRccRfWakeupSource;
typedef enum {
    LlRccAdcNone = 0,
    LlRccAdcPllSai1R = 1,
    LlRccAdcPllP = 2,
    LlRccAdcSysclk = 3,
} LlRccAdcSource;
typedef enum {
    LlRccRngClk48 = 0,
    LlRccRngLsi = 1,
    LlRccRngLse = 2,
} LlRccRngSource;

void ll_rcc_set_clk48_source(LlRccClk48Source source);
void ll_rcc_set_smps_source(LlRccSmpsSource source);
LlRccSmpsSource ll_rcc_get_smps_source(void);
void ll_rcc_set_smps_prescaler(uint32_t setting);
void ll_rcc_set_rf_wakeup_source(LlRccRfWakeupSource source);
void ll_rcc_set_adc_source(LlRccAdcSource source);
void ll_rcc_set_rng_source(LlRccRngSource source);

// Clock security: the HSE failure (NMI) and the LSE failure (tamper line).
bool ll_rcc_hse_css_fired(void);
void ll_rcc_hse_css_clear(void);
bool ll_rcc_lse_css_fired(void); // defined with the backup domain
void ll_rcc_lse_css_clear(void);
bool ll_rcc_lse_ready(void);

// The core's tick counter runs from the system clock: its reload follows clock changes.
void ll_systick_config(uint32_t reload);

#ifdef __cplusplus
}
#endif
