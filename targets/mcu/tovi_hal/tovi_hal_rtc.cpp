// The RTC: backup-register layout, the LSE start-up with its recovery path, and the
// calendar. The system register packs several fields; every setter is a read-modify-write
// of its own bits only.
#include "tovi_hal_rtc.h"

#include "core/check.h"
#include "core/critical.h"
#include "core/kernel.h"
#include "core/log.h"
#include "ll/ll_cortex.h"
#include "ll/ll_fault.h"
#include "ll/ll_rtc.h"
#include "tovi_hal_clock.h"
#include "tovi_hal_cortex.h"
#include "tovi_hal_debug.h"
#include "tovi_hal_light.h"
#include "tovi_hal_serial_control.h"

#define TAG "ToviHalRtc"

// A cold crystal takes about 2 s to start (typical): 300 polls of 1 ms would give up on
// every one, and the recovery, which restarts it after a backup-domain reset, would never
// succeed. 5 s leaves room for a slow one.
#define RTC_CLOCK_START_POLLS 5000u
#define RTC_CLOCK_POLL_DELAY_US 1000u
#define RTC_LSE_DRIVE_HIGHEST 3u
#define RTC_PREDIV_ASYNC 127u
#define RTC_PREDIV_SYNC 255u

// Describes one field of the system register. `mask` is unshifted, so it is also the largest value
// that fits.
typedef struct {
    uint32_t shift;
    uint32_t mask;
} SystemField;

// The fields must not overlap. The register outlives a system reset, so moving a field changes how
// settings saved earlier are read.
static const SystemField field_log_level = {0, 0xFu};
static const SystemField field_flags = {8, 0xFFu};
static const SystemField field_boot_mode = {16, 0xFu};
static const SystemField field_heap_track = {20, 0x3u};
static const SystemField field_locale_units = {22, 0x1u};
static const SystemField field_locale_timeformat = {23, 0x1u};
static const SystemField field_locale_dateformat = {24, 0x3u};
static const SystemField field_log_device = {26, 0x3u};
static const SystemField field_log_baud_rate = {28, 0x7u};

// Indexed by the two-bit log device field: four entries cover any stored value, so the lookup
// cannot leave the table.
const ToviHalSerialId tovi_hal_rtc_log_devices[4] = {
    ToviHalSerialIdUsart,
    ToviHalSerialIdLpuart,
    ToviHalSerialIdMax,
    ToviHalSerialIdMax,
};

// Eight entries cover the three-bit baud rate field. A register of zeros selects entry 0, 230400
// baud.
const uint32_t tovi_hal_rtc_log_baud_rates[8] = {
    230400,
    9600,
    38400,
    57600,
    115200,
    460800,
    921600,
    1843200,
};

static uint32_t system_get(SystemField field) {
    return (ll_rtc_backup_read(ToviHalRtcRegisterSystem) >> field.shift) & field.mask;
}

// Bits of `value` beyond the mask are dropped: a log level of 0x12 is stored as 2. The other
// fields keep the values just read.
static void system_set(SystemField field, uint32_t value) {
    uint32_t reg = ll_rtc_backup_read(ToviHalRtcRegisterSystem);
    reg = (reg & ~(field.mask << field.shift)) | ((value & field.mask) << field.shift);
    ll_rtc_backup_write(ToviHalRtcRegisterSystem, reg);
}

// Clock start-up ---------------------------------------------------------------------------

static bool tovi_hal_rtc_start_clock_and_switch(void) {
    // The LSE and RTC clock settings lie in the write-protected backup domain, so access must be
    // opened first.
    ll_pwr_backup_access_enable();
    ll_rcc_lsi1_enable();
    ll_rcc_lse_set_drive(RTC_LSE_DRIVE_HIGHEST);
    ll_rcc_lse_enable();
    uint32_t waits = 0;
    // Waits for both oscillators, 5000 x 1 ms or about 5 s at most.
    while(!(ll_rcc_lse_ready() && ll_rcc_lsi1_ready()) && waits < RTC_CLOCK_START_POLLS) {
        tovi_hal_cortex_delay_us(RTC_CLOCK_POLL_DELAY_US);
        waits++;
    }
    if(!(ll_rcc_lse_ready() && ll_rcc_lsi1_ready())) return false;
    ll_rcc_rtc_clock_select(LlRtcClockLse);
    ll_rcc_rtc_enable();
    // Read back because the hardware takes a selection only once per backup-domain reset: if
    // another source was chosen before, the LSE is not accepted and the caller goes into recovery.
    return ll_rcc_rtc_clock() == LlRtcClockLse;
}

// Second attempt after a failed start: saves the calendar if it can be read, resets the backup
// domain and starts the LSE again. Another failure ends in a system reset. The calendar calls
// inside need thread context with interrupts unmasked.
static void tovi_hal_rtc_recover(void) {
    DateTime saved = {};
    if(ll_rcc_lse_css_fired()) {
        tovi_hal_light_sequence("rgb B");
        ll_rcc_lse_css_disable();
        ll_rcc_lse_disable();
    } else {
        tovi_hal_light_sequence("rgb R");
    }
    ll_rcc_rtc_clock_select(LlRtcClockLsi);
    // The calendar may still be valid.
    if(ll_rcc_rtc_clock() == LlRtcClockLsi) tovi_hal_rtc_get_datetime(&saved);

    // This also clears the backup registers, so the stored settings are lost and
    // tovi_hal_rtc_init_early writes a new header afterwards.
    ll_rcc_backup_domain_reset();

    if(!tovi_hal_rtc_start_clock_and_switch()) {
        tovi_hal_light_sequence("rgb R.r.R.r.R.r");
        ll_rcc_backup_domain_reset();
        ll_cortex_system_reset();
    }
    // tovi_hal_rtc_get_datetime adds 2000 to the year, so 0 means that nothing was read.
    if(saved.year != 0) tovi_hal_rtc_set_datetime(&saved);
}

// The header is written last, so a reset part-way leaves no valid header and the next start clears
// the registers again.
static void tovi_hal_rtc_reset_registers(void) {
    for(uint32_t i = 0; i < LL_RTC_BACKUP_REGISTERS; i++) ll_rtc_backup_write(i, 0);
    ll_rtc_backup_write(ToviHalRtcRegisterHeader, TOVI_HAL_RTC_HEADER_MAGIC | (TOVI_HAL_RTC_HEADER_VERSION << 16));
}

static bool tovi_hal_rtc_header_valid(void) {
    uint32_t header = ll_rtc_backup_read(ToviHalRtcRegisterHeader);
    uint16_t magic = (uint16_t)(header & 0xFFFFu);
    uint8_t version = (uint8_t)((header >> 16) & 0xFFu);
    return magic == TOVI_HAL_RTC_HEADER_MAGIC && version == TOVI_HAL_RTC_HEADER_VERSION;
}

// Read before the clock's recovery, which may reset the backup domain.
static uint32_t tovi_hal_rtc_last_reset_reason = ToviHalRtcResetReasonNone;

void tovi_hal_rtc_set_reset_reason(ToviHalRtcResetReason reason) {
    ll_rtc_backup_write(TOVI_HAL_RTC_RESET_REASON_REGISTER, reason);
}

void tovi_hal_rtc_init_early(void) {
    ll_rcc_rtc_bus_clock_enable();
    // Only our own values: the register lies past the named layout, another firmware may use it.
    const uint32_t reason = ll_rtc_backup_read(TOVI_HAL_RTC_RESET_REASON_REGISTER);
    const bool ours = reason == ToviHalRtcResetReasonHseCss || reason == ToviHalRtcResetReasonLseCss;
    tovi_hal_rtc_last_reset_reason = tovi_hal_rtc_header_valid() && ours ? reason : ToviHalRtcResetReasonNone;
    if(!tovi_hal_rtc_start_clock_and_switch()) tovi_hal_rtc_recover();

    if(!tovi_hal_rtc_header_valid()) tovi_hal_rtc_reset_registers();
    if(tovi_hal_rtc_last_reset_reason != ToviHalRtcResetReasonNone)
        tovi_hal_rtc_set_reset_reason(ToviHalRtcResetReasonNone);

    if(tovi_hal_rtc_is_flag_set(ToviHalRtcFlagDebug)) {
        tovi_hal_debug_enable();
    } else {
        tovi_hal_debug_disable();
    }
}

// The RTC accepts writes to its protected registers only after these two keys, in this order.
static void write_protection_open(void) {
    ll_rtc_write_protection_key(0xCA);
    ll_rtc_write_protection_key(0x53);
}

static void write_protection_close(void) {
    ll_rtc_write_protection_key(0xFF);
}

void tovi_hal_rtc_init(void) {
    // Calendar: 24-hour format, 1 Hz from 32.768 kHz.
    write_protection_open();
    ll_rtc_init_mode_enter();
    while(!ll_rtc_init_mode_ready()) {
    }
    ll_rtc_set_hour_format_24();
    ll_rtc_set_prescalers(RTC_PREDIV_ASYNC, RTC_PREDIV_SYNC);
    ll_rtc_init_mode_exit();
    write_protection_close();

    // The field holds four bits and the main firmware may leave any of them: a level past
    // trace would fail the log's check at every start, so it counts as the default.
    const uint32_t level = tovi_hal_rtc_get_log_level();
    tovi_log_set_level(level <= ToviLogLevelTrace ? (ToviLogLevel)level : ToviLogLevelDefault);
    tovi_hal_serial_control_set_logging_config(tovi_hal_rtc_log_devices[tovi_hal_rtc_get_log_device()],
                                               tovi_hal_rtc_log_baud_rates[tovi_hal_rtc_get_log_baud_rate()]);

    TOVI_LOG_I(TAG, "Init OK");
    if(tovi_hal_rtc_last_reset_reason == ToviHalRtcResetReasonHseCss)
        TOVI_LOG_E(TAG, "Last boot reset: HSE CSS fired");
    else if(tovi_hal_rtc_last_reset_reason == ToviHalRtcResetReasonLseCss)
        TOVI_LOG_E(TAG, "Last boot reset: LSE CSS fired");
    tovi_hal_rtc_last_reset_reason = ToviHalRtcResetReasonNone;
    TOVI_LOG_D(TAG, "Reset flags 0x%08lx", (unsigned long)tovi_hal_clock_get_reset_flags());

    TOVI_CRITICAL_ENTER();
    write_protection_open();
    ll_rtc_set_output_selection(0);
    ll_rtc_set_output_polarity(true);
    ll_rtc_set_output_type(false);
    write_protection_close();
    TOVI_CRITICAL_EXIT();
}

// Registers and fields ---------------------------------------------------------------------

uint32_t tovi_hal_rtc_get_register(ToviHalRtcRegister reg) {
    tovi_check((uint32_t)reg < LL_RTC_BACKUP_REGISTERS);
    return ll_rtc_backup_read(reg);
}

void tovi_hal_rtc_set_register(ToviHalRtcRegister reg, uint32_t value) {
    tovi_check((uint32_t)reg < LL_RTC_BACKUP_REGISTERS);
    ll_rtc_backup_write(reg, value);
}

// The debug flag takes effect at once, besides being kept for the next start.
void tovi_hal_rtc_set_flag(ToviHalRtcFlag flag) {
    system_set(field_flags, system_get(field_flags) | (uint32_t)flag);
    if(flag & ToviHalRtcFlagDebug) tovi_hal_debug_enable();
}

void tovi_hal_rtc_reset_flag(ToviHalRtcFlag flag) {
    system_set(field_flags, system_get(field_flags) & ~(uint32_t)flag);
    if(flag & ToviHalRtcFlagDebug) tovi_hal_debug_disable();
}

// For a combination of flags, true as soon as one of them is set.
bool tovi_hal_rtc_is_flag_set(ToviHalRtcFlag flag) {
    return (system_get(field_flags) & (uint32_t)flag) != 0;
}

void tovi_hal_rtc_set_boot_mode(ToviHalRtcBootMode mode) {
    system_set(field_boot_mode, (uint32_t)mode);
}

// The cast does not check the value: the field can hold 0 to 15, whether or not the enum names it.
ToviHalRtcBootMode tovi_hal_rtc_get_boot_mode(void) {
    return (ToviHalRtcBootMode)system_get(field_boot_mode);
}

void tovi_hal_rtc_set_heap_track_mode(ToviHalRtcHeapTrackMode mode) {
    system_set(field_heap_track, (uint32_t)mode);
}

ToviHalRtcHeapTrackMode tovi_hal_rtc_get_heap_track_mode(void) {
    return (ToviHalRtcHeapTrackMode)system_get(field_heap_track);
}

void tovi_hal_rtc_set_log_level(uint8_t level) {
    system_set(field_log_level, level);
}

uint8_t tovi_hal_rtc_get_log_level(void) {
    return (uint8_t)system_get(field_log_level);
}

void tovi_hal_rtc_set_log_device(ToviHalRtcLogDevice device) {
    system_set(field_log_device, (uint32_t)device);
}

ToviHalRtcLogDevice tovi_hal_rtc_get_log_device(void) {
    return (ToviHalRtcLogDevice)system_get(field_log_device);
}

void tovi_hal_rtc_set_log_baud_rate(ToviHalRtcLogBaudRate baud_rate) {
    system_set(field_log_baud_rate, (uint32_t)baud_rate);
}

ToviHalRtcLogBaudRate tovi_hal_rtc_get_log_baud_rate(void) {
    return (ToviHalRtcLogBaudRate)system_get(field_log_baud_rate);
}

void tovi_hal_rtc_set_locale_units(ToviHalRtcLocaleUnits value) {
    system_set(field_locale_units, (uint32_t)value);
}

ToviHalRtcLocaleUnits tovi_hal_rtc_get_locale_units(void) {
    return (ToviHalRtcLocaleUnits)system_get(field_locale_units);
}

void tovi_hal_rtc_set_locale_timeformat(ToviHalRtcLocaleTimeFormat value) {
    system_set(field_locale_timeformat, (uint32_t)value);
}

ToviHalRtcLocaleTimeFormat tovi_hal_rtc_get_locale_timeformat(void) {
    return (ToviHalRtcLocaleTimeFormat)system_get(field_locale_timeformat);
}

void tovi_hal_rtc_set_locale_dateformat(ToviHalRtcLocaleDateFormat value) {
    system_set(field_locale_dateformat, (uint32_t)value);
}

ToviHalRtcLocaleDateFormat tovi_hal_rtc_get_locale_dateformat(void) {
    return (ToviHalRtcLocaleDateFormat)system_get(field_locale_dateformat);
}

// Calendar -------------------------------------------------------------------------------

static uint32_t to_bcd(uint32_t value) {
    // 59 becomes 0x59. Only 0 to 99 fit in the two digits.
    return ((value / 10u) << 4) | (value % 10u);
}

static uint32_t from_bcd(uint32_t value) {
    return ((value >> 4) & 0xFu) * 10u + (value & 0xFu);
}

// Expects in-range fields and a year from 2000 to 2099; only the pointer and the calling context
// are checked.
void tovi_hal_rtc_set_datetime(DateTime* datetime) {
    tovi_check(!tovi_kernel_is_irq_or_masked());
    tovi_check(datetime);
    // 13:45:30 becomes 0x134530.
    uint32_t tr = (to_bcd(datetime->hour) << 16) | (to_bcd(datetime->minute) << 8) | to_bcd(datetime->second);
    // The year is stored as two digits: 2024 becomes 0x24 in bits 16 to 23, with the weekday below
    // it in bits 13 to 15.
    uint32_t dr = (to_bcd((uint32_t)(datetime->year - 2000u) & 0xFFu) << 16) | (((uint32_t)datetime->weekday & 0x7u) << 13) |
                  (to_bcd(datetime->month) << 8) | to_bcd(datetime->day);

    TOVI_CRITICAL_ENTER();
    write_protection_open();
    ll_rtc_init_mode_enter();
    while(!ll_rtc_init_mode_ready()) {
    }
    ll_rtc_write_time_register(tr);
    ll_rtc_write_date_register(dr);
    ll_rtc_init_mode_exit();
    // Waits until the shadow registers are copied afresh, so that a read right after this returns
    // the new time. With bypass on, reads skip them and there is nothing to wait for.
    if(!ll_rtc_shadow_bypass_enabled()) {
        ll_rtc_clear_rsf();
        while(!ll_rtc_rsf()) {
        }
    }
    write_protection_close();
    TOVI_CRITICAL_EXIT();
}

void tovi_hal_rtc_get_datetime(DateTime* datetime) {
    tovi_check(!tovi_kernel_is_irq_or_masked());
    tovi_check(datetime);
    TOVI_CRITICAL_ENTER();
    // Time before date: reading the time freezes the date until it is read too, so a midnight
    // rollover cannot mix two days.
    uint32_t tr = ll_rtc_read_time_register();
    uint32_t dr = ll_rtc_read_date_register();
    TOVI_CRITICAL_EXIT();
    datetime->hour = (uint8_t)from_bcd((tr >> 16) & 0x3Fu);
    datetime->minute = (uint8_t)from_bcd((tr >> 8) & 0x7Fu);
    datetime->second = (uint8_t)from_bcd(tr & 0x7Fu);
    datetime->year = (uint16_t)(from_bcd((dr >> 16) & 0xFFu) + 2000u);
    datetime->weekday = (uint8_t)((dr >> 13) & 0x7u);
    // The mask cuts off the weekday bits that sit above the month.
    datetime->month = (uint8_t)from_bcd((dr >> 8) & 0x1Fu);
    datetime->day = (uint8_t)from_bcd(dr & 0x3Fu);
}

// Has the same context limits as tovi_hal_rtc_get_datetime, so it cannot be called from an
// interrupt.
uint32_t tovi_hal_rtc_get_timestamp(void) {
    DateTime datetime = {};
    tovi_hal_rtc_get_datetime(&datetime);
    return datetime_datetime_to_timestamp(&datetime);
}
