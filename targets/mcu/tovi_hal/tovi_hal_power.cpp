// Power configuration, insomnia, sleep, reset and the power chips' start-up.
#include "tovi_hal_power.h"

#include <stdint.h>

#include "bq25896.h"
#include "bq27220.h"
#include "core/check.h"
#include "core/critical.h"
#include "core/kernel.h"
#include "core/log.h"
#include "ll/ll_cortex.h"
#include "ll/ll_hsem.h"
#include "ll/ll_power.h"
#include "ll/ll_rcc.h"
#include "ll/ll_rtc.h"
#include "tovi_hal_bt.h"
#include "tovi_hal_clock.h"
#include "tovi_hal_debug.h"
#include "tovi_hal_i2c.h"
#include "tovi_hal_power_config.h"
#include "tovi_hal_rtc.h"
#include "tovi_hal_serial_control.h"

#define TAG "ToviHalPower"

#define TOVI_HAL_POWER_GAUGE_RETRY_WAIT_US 4000000u
#define TOVI_HAL_POWER_CHARGER_RETRY_WAIT_US 2020202u
// Hardware semaphores shared with CPU2.
#define TOVI_HAL_POWER_HSEM_CLOCK 3u
#define TOVI_HAL_POWER_HSEM_STOP_MODE 4u

typedef struct {
    // Number of holders that forbid sleep; it is allowed only at 0.
    volatile uint8_t insomnia;
    volatile uint8_t suppress_charge;
    bool gauge_ok;
    bool charger_ok;
} ToviHalPower;

static ToviHalPower tovi_hal_power = {};

void tovi_hal_power_init(void) {
    ll_power_set_voltage_scaling(1);
    ll_power_smps_enable();
    ll_power_set_c1_low_power_mode(LlPowerModeStop2);
    ll_power_set_c2_low_power_mode(LlPowerModeStop2);

    // The bus stays held through the retry waits.
    tovi_hal_i2c_acquire(&tovi_hal_i2c_handle_power);

    // Two tries per chip, with a wait after each failure, even the last: if both chips stay
    // silent, start-up takes about 12 s longer (2 x 4 s + 2 x 2.02 s). It goes on in any case, and
    // the result is kept for the ok queries.
    bool gauge_ok = bq27220_init(&tovi_hal_i2c_handle_power, tovi_hal_power_gauge_data_memory);
    if(!gauge_ok) {
        tovi_delay_us(TOVI_HAL_POWER_GAUGE_RETRY_WAIT_US);
        gauge_ok = bq27220_init(&tovi_hal_i2c_handle_power, tovi_hal_power_gauge_data_memory);
        if(!gauge_ok) tovi_delay_us(TOVI_HAL_POWER_GAUGE_RETRY_WAIT_US);
    }
    tovi_hal_power.gauge_ok = gauge_ok;

    bool charger_ok = bq25896_init(&tovi_hal_i2c_handle_power);
    if(!charger_ok) {
        tovi_delay_us(TOVI_HAL_POWER_CHARGER_RETRY_WAIT_US);
        charger_ok = bq25896_init(&tovi_hal_i2c_handle_power);
        if(!charger_ok) tovi_delay_us(TOVI_HAL_POWER_CHARGER_RETRY_WAIT_US);
    }
    tovi_hal_power.charger_ok = charger_ok;

    tovi_hal_i2c_release(&tovi_hal_i2c_handle_power);
    TOVI_LOG_I(TAG, "Init OK");
}

bool tovi_hal_power_gauge_is_ok(void) {
    return tovi_hal_power.gauge_ok;
}

bool tovi_hal_power_charger_is_ok(void) {
    return tovi_hal_power.charger_ok;
}

// Calls nest, and each needs a matching tovi_hal_power_insomnia_exit: after two enters and one
// exit the count is 1 and sleep stays forbidden. The critical section keeps the read and the write
// of the counter together.
void tovi_hal_power_insomnia_enter(void) {
    TOVI_CRITICAL_ENTER();
    tovi_assert(tovi_hal_power.insomnia < UINT8_MAX);
    tovi_hal_power.insomnia = tovi_hal_power.insomnia + 1;
    TOVI_CRITICAL_EXIT();
}

void tovi_hal_power_insomnia_exit(void) {
    TOVI_CRITICAL_ENTER();
    tovi_assert(tovi_hal_power.insomnia > 0);
    tovi_hal_power.insomnia = tovi_hal_power.insomnia - 1;
    TOVI_CRITICAL_EXIT();
}

bool tovi_hal_power_sleep_available(void) {
    return tovi_hal_power.insomnia == 0;
}

// Deep sleep needs a live radio core and is ruled out by the legacy flag or an active debugger
// session; tovi_hal_power_sleep then falls back to a plain WFI.
static bool tovi_hal_power_deep_sleep_available(void) {
    return tovi_hal_bt_is_alive() && !tovi_hal_rtc_is_flag_set(ToviHalRtcFlagLegacySleep) &&
           !tovi_hal_debug_is_gdb_session_active();
}

static void tovi_hal_power_light_sleep(void) {
    ll_cortex_wfi();
}

// Steps the clock down from the PLL to HSE, and to HSI where possible, waits in deep sleep, then
// climbs back to the PLL before the log ports resume. The clock semaphore is held around each
// choice between HSE and HSI, so the two cores do not change it at the same time.
static void tovi_hal_power_deep_sleep(void) {
    tovi_hal_serial_control_suspend();
    if(!tovi_hal_clock_switch_pll2hse()) {
        // No sleep this time; the log ports must not stay suspended.
        tovi_hal_serial_control_resume();
        return;
    }

    while(!ll_hsem_1step_lock(TOVI_HAL_POWER_HSEM_CLOCK)) {
    }
    // If CPU2 is still awake, this core keeps the stop-mode semaphore and stays on HSE; if CPU2
    // already sleeps or holds the semaphore, this core goes to HSI.
    if(ll_hsem_1step_lock(TOVI_HAL_POWER_HSEM_STOP_MODE)) {
        if(ll_power_c2_is_deep_sleep() || ll_power_c2_is_standby()) {
            ll_hsem_release(TOVI_HAL_POWER_HSEM_STOP_MODE, 0);
            tovi_hal_clock_switch_hse2hsi();
        }
    } else {
        tovi_hal_clock_switch_hse2hsi();
    }
    ll_hsem_release(TOVI_HAL_POWER_HSEM_CLOCK, 0);

    ll_power_set_sleep_deep(true);
    ll_cortex_wfi();
    ll_power_set_sleep_deep(false);

    // Gives the semaphore back on the path where it was kept through the sleep.
    ll_hsem_release(TOVI_HAL_POWER_HSEM_STOP_MODE, 0);
    while(!ll_hsem_1step_lock(TOVI_HAL_POWER_HSEM_CLOCK)) {
    }
    // Read from the hardware because the source depends on the path taken above; anything but HSI
    // or HSE fails the check.
    LlRccSysclk clock = ll_rcc_get_sysclk_source();
    if(clock == LlRccSysclkHsi) {
        tovi_hal_clock_switch_hsi2hse();
    } else {
        tovi_check(clock == LlRccSysclkHse);
    }
    ll_hsem_release(TOVI_HAL_POWER_HSEM_CLOCK, 0);
    tovi_check(tovi_hal_clock_switch_hse2pll());

    tovi_hal_serial_control_resume();
    // The calendar's shadow registers missed the time spent in stop mode.
    ll_rtc_clear_rsf();
    while(!ll_rtc_rsf()) {
    }
}

void tovi_hal_power_sleep(void) {
    if(tovi_hal_power_deep_sleep_available()) {
        tovi_hal_power_deep_sleep();
    } else {
        tovi_hal_power_light_sleep();
    }
}

void tovi_hal_power_reset(void) {
    // The barrier lets earlier memory writes finish before the reset.
    ll_cortex_barrier();
    ll_cortex_system_reset();
}
