// The RTC backup registers: the memory that survives resets, shared with the main firmware.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ToviHalRtcRegisterHeader = 0,
    ToviHalRtcRegisterSystem = 1,
    ToviHalRtcRegisterVersion = 2,
    ToviHalRtcRegisterLfsFingerprint = 3,
    ToviHalRtcRegisterFaultData = 4,
    ToviHalRtcRegisterPinFails = 5,
    ToviHalRtcRegisterUpdateFolderFSIndex = 6,
    ToviHalRtcRegisterPinValue = 7,
    ToviHalRtcRegisterMAX = 8,
} ToviHalRtcRegister;

typedef enum {
    ToviHalRtcFlagDebug = (1 << 0),
    ToviHalRtcFlagStorageFormatInternal = (1 << 1),
    ToviHalRtcFlagLock = (1 << 2),
    ToviHalRtcFlagC2Update = (1 << 3),
    ToviHalRtcFlagHandOrient = (1 << 4),
    ToviHalRtcFlagLegacySleep = (1 << 5),
    ToviHalRtcFlagStealthMode = (1 << 6),
    ToviHalRtcFlagDetailedFilename = (1 << 7),
} ToviHalRtcFlag;

typedef enum {
    ToviHalRtcBootModeNormal = 0,
    ToviHalRtcBootModeDfu = 1,
    ToviHalRtcBootModePreUpdate = 2,
    ToviHalRtcBootModeUpdate = 3,
    ToviHalRtcBootModePostUpdate = 4,
} ToviHalRtcBootMode;

typedef enum {
    ToviHalRtcHeapTrackModeNone = 0,
    ToviHalRtcHeapTrackModeMain = 1,
    ToviHalRtcHeapTrackModeTree = 2,
    ToviHalRtcHeapTrackModeAll = 3,
} ToviHalRtcHeapTrackMode;

uint32_t tovi_hal_rtc_get_register(ToviHalRtcRegister reg);
void tovi_hal_rtc_set_register(ToviHalRtcRegister reg, uint32_t value);
void tovi_hal_rtc_set_flag(ToviHalRtcFlag flag);
void tovi_hal_rtc_reset_flag(ToviHalRtcFlag flag);
bool tovi_hal_rtc_is_flag_set(ToviHalRtcFlag flag);
void tovi_hal_rtc_set_boot_mode(ToviHalRtcBootMode mode);
ToviHalRtcBootMode tovi_hal_rtc_get_boot_mode(void);
void tovi_hal_rtc_set_heap_track_mode(ToviHalRtcHeapTrackMode mode);
ToviHalRtcHeapTrackMode tovi_hal_rtc_get_heap_track_mode(void);
uint8_t tovi_hal_rtc_get_log_level(void);
void tovi_hal_rtc_set_log_level(uint8_t level);

#ifdef __cplusplus
}
#endif
