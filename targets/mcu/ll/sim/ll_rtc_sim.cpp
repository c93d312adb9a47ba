// The RTC, backup domain and LSE, backed by the RTC model.
#include "ll/ll_fault.h"
#include "ll/ll_rtc.h"
#include "ll_sim.h"
#include "rtc_model.h"

namespace ll_sim {

// Host access bypasses the backup-domain write protection (a prepared device).
void set_backup_register(uint32_t index, uint32_t value) {
    rtc_model::set_backup_direct(index, value);
}

// Uses the same model read as ll_rtc_backup_read, so the host sees exactly what firmware would.
uint32_t backup_register(uint32_t index) {
    return rtc_model::backup_read(index);
}

} // namespace ll_sim

extern "C" {

uint32_t ll_rtc_backup_read(uint32_t index) {
    return rtc_model::backup_read(index);
}

// Takes the model's backup_write and not the set_backup_direct used by the host side, so the
// bypass described above does not apply to firmware writes.
void ll_rtc_backup_write(uint32_t index, uint32_t value) {
    rtc_model::backup_write(index, value);
}

void ll_rcc_rtc_bus_clock_enable(void) {
    rtc_model::bus_clock_enable();
}

void ll_pwr_backup_access_enable(void) {
    rtc_model::backup_access_enable();
}

void ll_rcc_lsi1_enable(void) {
    rtc_model::lsi1_enable();
}

bool ll_rcc_lsi1_ready(void) {
    return rtc_model::lsi1_ready();
}

void ll_rcc_lse_set_drive(uint32_t level) {
    rtc_model::lse_set_drive(level);
}

void ll_rcc_lse_enable(void) {
    rtc_model::lse_enable();
}

void ll_rcc_lse_disable(void) {
    rtc_model::lse_disable();
}

bool ll_rcc_lse_ready(void) {
    return rtc_model::lse_ready();
}

bool ll_rcc_lse_css_fired(void) {
    return rtc_model::lse_css_fired();
}

void ll_rcc_lse_css_clear(void) {
    rtc_model::lse_css_clear();
}

void ll_rcc_lse_css_disable(void) {
    rtc_model::lse_css_disable();
}

// The cast carries the number over unchanged, so LlRtcClock and rtc_model::Clock must number their
// sources alike. Reordering one enum alone would still compile but select a different clock.
void ll_rcc_rtc_clock_select(LlRtcClock source) {
    rtc_model::clock_select(static_cast<rtc_model::Clock>(source));
}

// Relies on the same matching numbering as ll_rcc_rtc_clock_select, in the other direction.
LlRtcClock ll_rcc_rtc_clock(void) {
    return static_cast<LlRtcClock>(rtc_model::clock_selected());
}

void ll_rcc_rtc_enable(void) {
    rtc_model::rtc_enable();
}

void ll_rcc_backup_domain_reset(void) {
    rtc_model::backup_domain_reset();
}

// One byte per call: the RTC unlocks on a sequence of key writes, so the model has to receive each
// byte in the caller's order.
void ll_rtc_write_protection_key(uint8_t key) {
    rtc_model::write_protection_key(key);
}

// The STM32 RTC takes new calendar and prescaler values only in init mode, so the order is enter,
// poll ll_rtc_init_mode_ready, write, then exit.
void ll_rtc_init_mode_enter(void) {
    rtc_model::init_mode_enter();
}

bool ll_rtc_init_mode_ready(void) {
    return rtc_model::init_mode_ready();
}

void ll_rtc_init_mode_exit(void) {
    rtc_model::init_mode_exit();
}

void ll_rtc_set_hour_format_24(void) {
    rtc_model::set_hour_format_24();
}

void ll_rtc_set_prescalers(uint32_t asynchronous, uint32_t synchronous) {
    rtc_model::set_prescalers(asynchronous, synchronous);
}

// The raw register word passes through without conversion. The RTC packs time as BCD, so 12:34:56
// is 0x123456.
void ll_rtc_write_time_register(uint32_t tr) {
    rtc_model::write_tr(tr);
}

void ll_rtc_write_date_register(uint32_t dr) {
    rtc_model::write_dr(dr);
}

uint32_t ll_rtc_read_time_register(void) {
    return rtc_model::read_tr();
}

uint32_t ll_rtc_read_date_register(void) {
    return rtc_model::read_dr();
}

bool ll_rtc_shadow_bypass_enabled(void) {
    return rtc_model::shadow_bypass();
}

// RSF tells that the shadow registers were copied from the running calendar. Clearing it and then
// waiting for ll_rtc_rsf ensures that the next read is not an old copy.
void ll_rtc_clear_rsf(void) {
    rtc_model::clear_rsf();
}

bool ll_rtc_rsf(void) {
    return rtc_model::rsf();
}

void ll_rtc_set_output_selection(uint32_t osel) {
    rtc_model::set_output_selection(osel);
}

void ll_rtc_set_output_polarity(bool value) {
    rtc_model::set_output_polarity(value);
}

void ll_rtc_set_output_type(bool value) {
    rtc_model::set_output_type(value);
}

} // extern "C"
