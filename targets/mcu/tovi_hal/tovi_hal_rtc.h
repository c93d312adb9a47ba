// The RTC: boot mode, flags and log settings in the battery-backed registers (the memory
// that survives resets, shared with the main firmware), and the calendar on the LSE.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "datetime.h"
#include "tovi_hal_serial_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint32_t {
    ToviHalRtcRegisterHeader = 0,
    ToviHalRtcRegisterSystem = 1,
    ToviHalRtcRegisterVersion = 2,
    ToviHalRtcRegisterLfsFingerprint = 3,
    ToviHalRtcRegisterFaultData = 4,
    ToviHalRtcRegisterPinFails = 5,
    ToviHalRtcRegisterUpdateFolderFSIndex = 6,
    ToviHalRtcRegisterPinValue = 7,
    ToviHalRtcRegisterMAX = 8,
    // This image's own, past the registers shared with the main firmware: what the last option
    // programming wrote (words 0-6 and 13, then a check word), to write it again after a cut.
    ToviHalRtcRegisterObRecord = 9,
    ToviHalRtcRegisterObRecordCheck = 17,
    // The device was restarted once because FUS answered its first state query with 0xFF.
    ToviHalRtcRegisterFusRetry = 19,
} ToviHalRtcRegister;

// Values are one-bit masks, not bit numbers: the lock flag is passed as 4, not as 2. Masks combine
// with OR, so debug and lock together are 0x05. tovi_hal_rtc_is_flag_set is true when just one bit
// of such a mask is set, so test flags one by one when all of them must be set.
typedef enum : uint32_t {
    ToviHalRtcFlagDebug = (1 << 0),
    ToviHalRtcFlagStorageFormatInternal = (1 << 1),
    ToviHalRtcFlagLock = (1 << 2),
    ToviHalRtcFlagC2Update = (1 << 3),
    ToviHalRtcFlagHandOrient = (1 << 4),
    ToviHalRtcFlagLegacySleep = (1 << 5),
    ToviHalRtcFlagStealthMode = (1 << 6),
    ToviHalRtcFlagDetailedFilename = (1 << 7),
} ToviHalRtcFlag;

// The values run from 0 to 4, so storing one takes three bits.
typedef enum : uint32_t {
    ToviHalRtcBootModeNormal = 0,
    ToviHalRtcBootModeDfu = 1,
    ToviHalRtcBootModePreUpdate = 2,
    ToviHalRtcBootModeUpdate = 3,
    ToviHalRtcBootModePostUpdate = 4,
} ToviHalRtcBootMode;

typedef enum : uint32_t {
    ToviHalRtcHeapTrackModeNone = 0,
    ToviHalRtcHeapTrackModeMain = 1,
    ToviHalRtcHeapTrackModeTree = 2,
    ToviHalRtcHeapTrackModeAll = 3,
} ToviHalRtcHeapTrackMode;

typedef enum : uint32_t {
    ToviHalRtcLocaleUnitsMetric = 0,
    ToviHalRtcLocaleUnitsImperial = 1,
} ToviHalRtcLocaleUnits;

typedef enum : uint32_t {
    ToviHalRtcLocaleTimeFormat24h = 0,
    ToviHalRtcLocaleTimeFormat12h = 1,
} ToviHalRtcLocaleTimeFormat;

typedef enum : uint32_t {
    ToviHalRtcLocaleDateFormatDMY = 0,
    ToviHalRtcLocaleDateFormatMDY = 1,
    ToviHalRtcLocaleDateFormatYMD = 2,
} ToviHalRtcLocaleDateFormat;

// The value is the index into tovi_hal_rtc_log_devices. That table has four entries, so the
// reserved and none values have a slot too, and a new device would need a longer table.
typedef enum : uint32_t {
    ToviHalRtcLogDeviceUsart = 0,
    ToviHalRtcLogDeviceLpuart = 1,
    ToviHalRtcLogDeviceReserved = 2,
    ToviHalRtcLogDeviceNone = 3,
} ToviHalRtcLogDevice;

// The value is an index into tovi_hal_rtc_log_baud_rates, not a rate, and the order is not
// ascending: 0 is 230400, 1 is 9600 and 4 is 115200. Comparing two values therefore does not tell
// which one is faster; compare the looked-up rates. All eight values of a three-bit field are
// taken.
typedef enum : uint32_t {
    ToviHalRtcLogBaudRate230400 = 0,
    ToviHalRtcLogBaudRate9600 = 1,
    ToviHalRtcLogBaudRate38400 = 2,
    ToviHalRtcLogBaudRate57600 = 3,
    ToviHalRtcLogBaudRate115200 = 4,
    ToviHalRtcLogBaudRate460800 = 5,
    ToviHalRtcLogBaudRate921600 = 6,
    ToviHalRtcLogBaudRate1843200 = 7,
} ToviHalRtcLogBaudRate;

// Register 0.
#define TOVI_HAL_RTC_HEADER_MAGIC 0x10F1u
#define TOVI_HAL_RTC_HEADER_VERSION 0u

// Log device -> serial port, log baud-rate value -> baud.
extern const ToviHalSerialId tovi_hal_rtc_log_devices[4];
extern const uint32_t tovi_hal_rtc_log_baud_rates[8];

void tovi_hal_rtc_init_early(void);
void tovi_hal_rtc_init(void);

// Why the device reset itself from an interrupt handler, where the log drops its line: kept in
// a backup register past the named layout and logged by the next boot's full initialisation.
typedef enum : uint32_t {
    ToviHalRtcResetReasonNone = 0,
    ToviHalRtcResetReasonHseCss = 1,
    ToviHalRtcResetReasonLseCss = 2,
} ToviHalRtcResetReason;
#define TOVI_HAL_RTC_RESET_REASON_REGISTER 8u
void tovi_hal_rtc_set_reset_reason(ToviHalRtcResetReason reason);

uint32_t tovi_hal_rtc_get_register(ToviHalRtcRegister reg);
void tovi_hal_rtc_set_register(ToviHalRtcRegister reg, uint32_t value);

void tovi_hal_rtc_set_flag(ToviHalRtcFlag flag);
void tovi_hal_rtc_reset_flag(ToviHalRtcFlag flag);
// True if any bit of `flag` is set.
bool tovi_hal_rtc_is_flag_set(ToviHalRtcFlag flag);

void tovi_hal_rtc_set_boot_mode(ToviHalRtcBootMode mode);
ToviHalRtcBootMode tovi_hal_rtc_get_boot_mode(void);
void tovi_hal_rtc_set_heap_track_mode(ToviHalRtcHeapTrackMode mode);
ToviHalRtcHeapTrackMode tovi_hal_rtc_get_heap_track_mode(void);
void tovi_hal_rtc_set_log_level(uint8_t level);
uint8_t tovi_hal_rtc_get_log_level(void);
void tovi_hal_rtc_set_log_device(ToviHalRtcLogDevice device);
ToviHalRtcLogDevice tovi_hal_rtc_get_log_device(void);
void tovi_hal_rtc_set_log_baud_rate(ToviHalRtcLogBaudRate baud_rate);
ToviHalRtcLogBaudRate tovi_hal_rtc_get_log_baud_rate(void);
void tovi_hal_rtc_set_locale_units(ToviHalRtcLocaleUnits value);
ToviHalRtcLocaleUnits tovi_hal_rtc_get_locale_units(void);
void tovi_hal_rtc_set_locale_timeformat(ToviHalRtcLocaleTimeFormat value);
ToviHalRtcLocaleTimeFormat tovi_hal_rtc_get_locale_timeformat(void);
void tovi_hal_rtc_set_locale_dateformat(ToviHalRtcLocaleDateFormat value);
ToviHalRtcLocaleDateFormat tovi_hal_rtc_get_locale_dateformat(void);

void tovi_hal_rtc_set_datetime(DateTime* datetime);
void tovi_hal_rtc_get_datetime(DateTime* datetime);
uint32_t tovi_hal_rtc_get_timestamp(void);

#ifdef __cplusplus
}
#endif
