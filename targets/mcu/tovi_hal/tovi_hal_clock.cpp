#include "tovi_hal_clock.h"

#include "core/check.h"
#include "core/log.h"
#include "ll/ll_cortex.h"
#include "ll/ll_exti.h"
#include "ll/ll_lptim.h"
#include "ll/ll_rcc.h"
#include "ll/ll_rtc.h"
#include "shci.h"

#define TAG "ToviHalClock"

#define CLOCK_RESET_HZ 4000000u
#define CLOCK_PLL_HZ 64000000u
#define CLOCK_HSE_HZ 32000000u
#define TICK_HZ 1000u
#define TICK_LEVEL 15u
#define SYSTICK_IRQN (-1)

#define HSE_CONFIG_KEY 0xCAFECAFEu
#define HSE_TUNING 0x26u
// The crystal starts within about a millisecond; one that has not after 100 ms never will
// (after a clock-security failure it may be dead), and waiting on it would hang the device.
#define HSE_STARTUP_TIMEOUT_US 100000u
#define LSE_DRIVE_HIGHEST 3u
#define EXTI_LINE_LSE_CSS 18u
// One thousandth of a second in core cycles, as the pause between two looks at a ready flag.
#define LSE_POLL_CYCLES (LL_CORE_CLOCK_HZ / 1000u)
#define FLASH_LATENCY_PLL 3u
#define FLASH_LATENCY_HSE 1u
#define FLASH_LATENCY_HSI 0u

// The radio core moves the system clock between HSE and the PLL (it shares the clock tree).
#define C2_SYSTEM_CLOCK_HSE_TO_PLL 0u
#define C2_SYSTEM_CLOCK_PLL_TO_HSE 1u

static uint32_t tovi_hal_clock_core_hz = CLOCK_RESET_HZ;
static uint32_t tovi_hal_clock_reset_flags = 0;

uint32_t tovi_hal_clock_get_reset_flags(void) {
    return tovi_hal_clock_reset_flags;
}

// Keeps the recorded frequency and the tick in step: 64000000 / 1000 is 64000 core cycles per 1 ms
// tick on the PLL, and 32000 on HSE.
static void tovi_hal_clock_set_core(uint32_t hz) {
    tovi_hal_clock_core_hz = hz;
    ll_systick_config(hz / TICK_HZ);
}

static void tovi_hal_clock_hse_start(void) {
    ll_rcc_hse_enable();
    // The ready flag's poll lets the time pass; the cycle counter bounds it.
    const uint32_t start = ll_cortex_cycle_count();
    while(!ll_rcc_hse_is_ready()) {
        if(ll_cortex_cycle_count() - start >= HSE_STARTUP_TIMEOUT_US * (LL_CORE_CLOCK_HZ / 1000000u))
            tovi_crash("HSE failed to start");
    }
}

uint32_t tovi_hal_clock_get_core_hz(void) {
    return tovi_hal_clock_core_hz;
}

void tovi_hal_clock_init_early(void) {
    tovi_hal_clock_set_core(CLOCK_RESET_HZ);
}

void tovi_hal_clock_init(void) {
    ll_rcc_hse_write_key(HSE_CONFIG_KEY);
    ll_rcc_hse_set_tuning(HSE_TUNING);

    ll_rcc_hse_enable();
    ll_rcc_hsi_enable();
    tovi_hal_clock_hse_start();
    while(!ll_rcc_hsi_is_ready()) {
    }
    ll_rcc_set_stop_wakeup_hsi(true);
    ll_rcc_hse_css_enable();

    ll_pwr_backup_access_enable();
    ll_rcc_lse_set_drive(LSE_DRIVE_HIGHEST);
    ll_rcc_lse_enable();
    ll_rcc_lsi1_enable();
    // The backup domain's ready flags are plain reads: the loop spends time between them.
    while(!ll_rcc_lse_ready()) ll_cortex_poll_wait(LSE_POLL_CYCLES);
    while(!ll_rcc_lsi1_ready()) ll_cortex_poll_wait(LSE_POLL_CYCLES);

    ll_exti_enable_it(EXTI_LINE_LSE_CSS);
    ll_exti_enable_rising_trigger(EXTI_LINE_LSE_CSS);
    ll_rcc_lse_css_enable_it();
    // The crystal has reported ready, so its security system cannot misfire on a start-up
    // still settling, after a brown-out (every cold start is one) or any other reset.
    ll_rcc_lse_css_enable();
    // Read, then removed as the chip asks: flags left standing would add up over the resets
    // to come, and the next boot could not tell which one started it.
    tovi_hal_clock_reset_flags = ll_rcc_reset_flags();
    ll_rcc_clear_reset_flags();

    // 32 MHz HSE / 2 = 16 MHz; x8 = 128 MHz; R / 2 = 64 MHz.
    ll_rcc_pll_config(LlRccPllSourceHse, 2, 8, 2);
    ll_rcc_pll_enable_r();
    ll_rcc_pll_enable();
    while(!ll_rcc_pll_is_ready()) {
    }

    // 16 MHz x6 = 96 MHz; Q and R / 2 = 48 MHz.
    ll_rcc_pllsai1_config(6, 2, 2);
    ll_rcc_pllsai1_enable_q();
    ll_rcc_pllsai1_enable_r();
    ll_rcc_pllsai1_enable();
    while(!ll_rcc_pllsai1_is_ready()) {
    }

    ll_rcc_set_ahb_divider(1);
    ll_rcc_set_c2_ahb_divider(2);
    ll_rcc_set_flash_latency(FLASH_LATENCY_PLL);
    while(ll_rcc_get_flash_latency() != FLASH_LATENCY_PLL) {
    }
    ll_rcc_set_sysclk_source(LlRccSysclkPll);
    while(ll_rcc_get_sysclk_source() != LlRccSysclkPll) {
    }
    ll_rcc_set_ahb4_divider(1);
    ll_rcc_set_apb1_divider(1);
    ll_rcc_set_apb2_divider(1);
    ll_rcc_msi_disable();
    while(ll_rcc_msi_is_ready()) {
    }

    tovi_hal_clock_set_core(CLOCK_PLL_HZ);
    ll_nvic_set_priority(SYSTICK_IRQN, TICK_LEVEL);

    ll_rcc_set_clk48_source(LlRccClk48PllSai1Q);
    ll_rcc_set_smps_source(LlRccSmpsHsi);
    ll_rcc_set_smps_prescaler(1);
    ll_rcc_set_rf_wakeup_source(LlRccRfWakeupLse);
    ll_rcc_set_adc_source(LlRccAdcSysclk);

    TOVI_LOG_I(TAG, "Init OK");
}

void tovi_hal_clock_switch_hse2hsi(void) {
    ll_rcc_hsi_enable();
    while(!ll_rcc_hsi_is_ready()) {
    }
    ll_rcc_set_sysclk_source(LlRccSysclkHsi);
    // The SMPS must keep its clock when HSE stops.
    tovi_check(ll_rcc_get_smps_source() == LlRccSmpsHsi);
    while(ll_rcc_get_sysclk_source() != LlRccSysclkHsi) {
    }
    // Wait states come down after the slower clock is in use, the reverse of the order for
    // speeding up.
    ll_rcc_set_flash_latency(FLASH_LATENCY_HSI);
}

void tovi_hal_clock_switch_hsi2hse(void) {
    tovi_hal_clock_hse_start();
    ll_rcc_set_flash_latency(FLASH_LATENCY_HSE);
    ll_rcc_set_sysclk_source(LlRccSysclkHse);
    while(ll_rcc_get_sysclk_source() != LlRccSysclkHse) {
    }
}

// Restarts both PLLs with the settings made at init, then asks the radio core to switch. The
// source register decides the outcome, not the command's reply: on false, the recorded frequency
// and the tick stay unchanged.
bool tovi_hal_clock_switch_hse2pll(void) {
    tovi_check(ll_rcc_get_sysclk_source() == LlRccSysclkHse);
    ll_rcc_pll_enable();
    ll_rcc_pllsai1_enable();
    while(!ll_rcc_pll_is_ready()) {
    }
    while(!ll_rcc_pllsai1_is_ready()) {
    }
    (void)SHCI_C2_SetSystemClock(C2_SYSTEM_CLOCK_HSE_TO_PLL);
    if(ll_rcc_get_sysclk_source() != LlRccSysclkPll) return false;
    tovi_hal_clock_set_core(CLOCK_PLL_HZ);
    return true;
}

bool tovi_hal_clock_switch_pll2hse(void) {
    tovi_check(ll_rcc_get_sysclk_source() == LlRccSysclkPll);
    tovi_hal_clock_hse_start();
    (void)SHCI_C2_SetSystemClock(C2_SYSTEM_CLOCK_PLL_TO_HSE);
    if(ll_rcc_get_sysclk_source() != LlRccSysclkHse) return false;
    tovi_hal_clock_set_core(CLOCK_HSE_HZ);
    return true;
}

void tovi_hal_clock_suspend_tick(void) {
    ll_systick_suspend();
}

void tovi_hal_clock_resume_tick(void) {
    ll_systick_resume();
}
