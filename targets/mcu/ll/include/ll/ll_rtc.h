// RTC and backup domain: the 20 backup registers and the calendar survive resets; the
// backup-domain control (LSE, RTC clock selection) lives with them. On the device these are
// RCC/PWR/RTC register operations; in the simulation they act on the RTC model.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LL_RTC_BACKUP_REGISTERS 20u

uint32_t ll_rtc_backup_read(uint32_t index);
void ll_rtc_backup_write(uint32_t index, uint32_t value);

typedef enum {
    LlRtcClockNone = 0,
    LlRtcClockLse = 1,
    LlRtcClockLsi = 2,
    LlRtcClockHseDiv32 = 3,
} LlRtcClock;

// RCC: the RTC's APB bus clock (RTCAPBEN).
void ll_rcc_rtc_bus_clock_enable(void);
// PWR: write access to the backup domain (DBP).
void ll_pwr_backup_access_enable(void);
void ll_rcc_lsi1_enable(void);
bool ll_rcc_lsi1_ready(void);
// LSE drive level 0 (lowest) to 3 (highest).
void ll_rcc_lse_set_drive(uint32_t level);
void ll_rcc_lse_enable(void);
void ll_rcc_lse_disable(void);
// (ll_rcc_lse_ready, ll_rcc_lse_css_fired and ll_rcc_lse_css_clear: ll/ll_fault.h)
void ll_rcc_lse_css_disable(void);
void ll_rcc_rtc_clock_select(LlRtcClock source);
LlRtcClock ll_rcc_rtc_clock(void);
void ll_rcc_rtc_enable(void);
// BDRST pulse: every backup register, the calendar and the clock selection back to reset.
void ll_rcc_backup_domain_reset(void);

// RTC registers. Write protection opens with the keys 0xCA then 0x53, any other value closes it.
void ll_rtc_write_protection_key(uint8_t key);
void ll_rtc_init_mode_enter(void);
bool ll_rtc_init_mode_ready(void); // INITF
void ll_rtc_init_mode_exit(void);
void ll_rtc_set_hour_format_24(void);
void ll_rtc_set_prescalers(uint32_t asynchronous, uint32_t synchronous);
// TR and DR in the device's BCD layout.
void ll_rtc_write_time_register(uint32_t tr);
void ll_rtc_write_date_register(uint32_t dr);
uint32_t ll_rtc_read_time_register(void);
uint32_t ll_rtc_read_date_register(void);
bool ll_rtc_shadow_bypass_enabled(void);
void ll_rtc_clear_rsf(void);
bool ll_rtc_rsf(void);
// CR output bits: OSEL (alarm/wake-up output selection), POL and TAMPALRM_TYPE.
void ll_rtc_set_output_selection(uint32_t osel);
void ll_rtc_set_output_polarity(bool high_active_low);
void ll_rtc_set_output_type(bool open_drain);

#ifdef __cplusplus
}
#endif
