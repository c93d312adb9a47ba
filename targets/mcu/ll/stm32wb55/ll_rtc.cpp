// The RTC with its backup registers, and the backup domain's control in the clock controller
// (RCC_BDCR: LSE, LSE clock security, RTC clock selection, RTC enable, backup-domain reset).
// Backup-domain writes need PWR_CR1.DBP; RTC register writes need the write protection open.
#include "ll/ll_rcc.h"
#include "ll/ll_rtc.h"
#include "ll_regs.h"

extern "C" {

uint32_t ll_rtc_backup_read(uint32_t index) {
    return index < LL_RTC_BACKUP_REGISTERS ? reg::read(rtc::BKP0R + 4u * index) : 0u;
}

void ll_rtc_backup_write(uint32_t index, uint32_t value) {
    if(index < LL_RTC_BACKUP_REGISTERS) reg::write(rtc::BKP0R + 4u * index, value);
}

void ll_rcc_rtc_bus_clock_enable(void) {
    reg::set(rcc::APB1ENR1, rcc::APB1R1_RTCAPB);
    (void)reg::read(rcc::APB1ENR1);
}

void ll_pwr_backup_access_enable(void) {
    reg::set(pwr::CR1, pwr::CR1_DBP);
    // Takes effect after a few bus cycles: the read-back covers them.
    (void)reg::read(pwr::CR1);
}

void ll_rcc_lsi1_enable(void) {
    reg::set(rcc::CSR, rcc::CSR_LSI1ON);
}

bool ll_rcc_lsi1_ready(void) {
    return reg::any(rcc::CSR, rcc::CSR_LSI1RDY);
}

void ll_rcc_lse_set_drive(uint32_t level) {
    reg::field(rcc::BDCR, rcc::BDCR_LSEDRV_POS, 2, level);
}

void ll_rcc_lse_enable(void) {
    reg::set(rcc::BDCR, rcc::BDCR_LSEON);
}

void ll_rcc_lse_disable(void) {
    reg::clear(rcc::BDCR, rcc::BDCR_LSEON);
}

bool ll_rcc_lse_ready(void) {
    return reg::any(rcc::BDCR, rcc::BDCR_LSERDY);
}

void ll_rcc_lse_css_enable(void) {
    reg::set(rcc::BDCR, rcc::BDCR_LSECSSON);
}

void ll_rcc_lse_css_disable(void) {
    reg::clear(rcc::BDCR, rcc::BDCR_LSECSSON);
}

bool ll_rcc_lse_css_fired(void) {
    // The interrupt flag, or the failure the backup domain keeps across a reset (LSECSSD, which
    // only a backup-domain reset clears).
    return reg::any(rcc::CIFR, rcc::CIFR_LSECSSF) || reg::any(rcc::BDCR, rcc::BDCR_LSECSSD);
}

void ll_rcc_lse_css_clear(void) {
    reg::write(rcc::CICR, rcc::CICR_LSECSSC);
}

void ll_rcc_rtc_clock_select(LlRtcClock source) {
    reg::field(rcc::BDCR, rcc::BDCR_RTCSEL_POS, 2, source);
}

LlRtcClock ll_rcc_rtc_clock(void) {
    return static_cast<LlRtcClock>(reg::get(rcc::BDCR, rcc::BDCR_RTCSEL_POS, 2));
}

void ll_rcc_rtc_enable(void) {
    reg::set(rcc::BDCR, rcc::BDCR_RTCEN);
}

void ll_rcc_backup_domain_reset(void) {
    reg::set(rcc::BDCR, rcc::BDCR_BDRST);
    reg::clear(rcc::BDCR, rcc::BDCR_BDRST);
}

void ll_rtc_write_protection_key(uint8_t key) {
    reg::write(rtc::WPR, key);
}

void ll_rtc_init_mode_enter(void) {
    reg::write(rtc::ISR, rtc::ISR_W0C_MASK);
}

bool ll_rtc_init_mode_ready(void) {
    return reg::any(rtc::ISR, rtc::ISR_INITF);
}

void ll_rtc_init_mode_exit(void) {
    reg::write(rtc::ISR, rtc::ISR_W0C_MASK & ~rtc::ISR_INIT);
}

void ll_rtc_set_hour_format_24(void) {
    reg::clear(rtc::CR, rtc::CR_FMT);
}

void ll_rtc_set_prescalers(uint32_t asynchronous, uint32_t synchronous) {
    // Two separate writes, the synchronous divider first.
    reg::write(rtc::PRER, synchronous & 0x7FFFu);
    reg::set(rtc::PRER, (asynchronous & 0x7Fu) << rtc::PRER_PREDIV_A_POS);
}

void ll_rtc_write_time_register(uint32_t tr) {
    reg::write(rtc::TR, tr & rtc::TR_MASK);
}

void ll_rtc_write_date_register(uint32_t dr) {
    reg::write(rtc::DR, dr & rtc::DR_MASK);
}

// Reading TR freezes the shadow DR until DR is read: callers read TR first.
uint32_t ll_rtc_read_time_register(void) {
    return reg::read(rtc::TR) & rtc::TR_MASK;
}

uint32_t ll_rtc_read_date_register(void) {
    return reg::read(rtc::DR) & rtc::DR_MASK;
}

bool ll_rtc_shadow_bypass_enabled(void) {
    return reg::any(rtc::CR, rtc::CR_BYPSHAD);
}

void ll_rtc_clear_rsf(void) {
    uint32_t init = reg::read(rtc::ISR) & rtc::ISR_INIT;
    reg::write(rtc::ISR, (rtc::ISR_W0C_MASK & ~(rtc::ISR_RSF | rtc::ISR_INIT)) | init);
}

bool ll_rtc_rsf(void) {
    return reg::any(rtc::ISR, rtc::ISR_RSF);
}

void ll_rtc_set_output_selection(uint32_t osel) {
    reg::field(rtc::CR, rtc::CR_OSEL_POS, 2, osel);
}

void ll_rtc_set_output_polarity(bool high_active_low) {
    reg::put(rtc::CR, rtc::CR_POL, high_active_low);
}

void ll_rtc_set_output_type(bool value) {
    // This RTC keeps the alarm output's type in RTC_OR (RTC_ALARM_TYPE: 0 open-drain,
    // 1 push-pull); the argument is the bit.
    reg::put(rtc::OR, rtc::OR_ALARM_TYPE, value);
}

} // extern "C"
