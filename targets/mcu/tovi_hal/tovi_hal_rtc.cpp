// Backup-register layout. The system register packs several fields; every setter is a
// read-modify-write of its own bits only.
#include "tovi_hal_rtc.h"

#include "core/check.h"
#include "ll/ll_rtc.h"

#define SYSTEM_LOG_LEVEL_SHIFT 0
#define SYSTEM_LOG_LEVEL_MASK 0xFu
#define SYSTEM_FLAGS_SHIFT 8
#define SYSTEM_FLAGS_MASK 0xFFu
#define SYSTEM_BOOT_MODE_SHIFT 16
#define SYSTEM_BOOT_MODE_MASK 0xFu
#define SYSTEM_HEAP_TRACK_SHIFT 20
#define SYSTEM_HEAP_TRACK_MASK 0x3u

static uint32_t system_field(uint32_t shift, uint32_t mask) {
    return (ll_rtc_backup_read(ToviHalRtcRegisterSystem) >> shift) & mask;
}

static void set_system_field(uint32_t shift, uint32_t mask, uint32_t value) {
    uint32_t reg = ll_rtc_backup_read(ToviHalRtcRegisterSystem);
    reg = (reg & ~(mask << shift)) | ((value & mask) << shift);
    ll_rtc_backup_write(ToviHalRtcRegisterSystem, reg);
}

uint32_t tovi_hal_rtc_get_register(ToviHalRtcRegister reg) {
    tovi_check((uint32_t)reg < LL_RTC_BACKUP_REGISTERS);
    return ll_rtc_backup_read(reg);
}

void tovi_hal_rtc_set_register(ToviHalRtcRegister reg, uint32_t value) {
    tovi_check((uint32_t)reg < LL_RTC_BACKUP_REGISTERS);
    ll_rtc_backup_write(reg, value);
}

void tovi_hal_rtc_set_flag(ToviHalRtcFlag flag) {
    set_system_field(SYSTEM_FLAGS_SHIFT, SYSTEM_FLAGS_MASK,
                     system_field(SYSTEM_FLAGS_SHIFT, SYSTEM_FLAGS_MASK) | (uint32_t)flag);
}

void tovi_hal_rtc_reset_flag(ToviHalRtcFlag flag) {
    set_system_field(SYSTEM_FLAGS_SHIFT, SYSTEM_FLAGS_MASK,
                     system_field(SYSTEM_FLAGS_SHIFT, SYSTEM_FLAGS_MASK) & ~(uint32_t)flag);
}

bool tovi_hal_rtc_is_flag_set(ToviHalRtcFlag flag) {
    return (system_field(SYSTEM_FLAGS_SHIFT, SYSTEM_FLAGS_MASK) & (uint32_t)flag) != 0;
}

void tovi_hal_rtc_set_boot_mode(ToviHalRtcBootMode mode) {
    set_system_field(SYSTEM_BOOT_MODE_SHIFT, SYSTEM_BOOT_MODE_MASK, mode);
}

ToviHalRtcBootMode tovi_hal_rtc_get_boot_mode(void) {
    return (ToviHalRtcBootMode)system_field(SYSTEM_BOOT_MODE_SHIFT, SYSTEM_BOOT_MODE_MASK);
}

void tovi_hal_rtc_set_heap_track_mode(ToviHalRtcHeapTrackMode mode) {
    set_system_field(SYSTEM_HEAP_TRACK_SHIFT, SYSTEM_HEAP_TRACK_MASK, mode);
}

ToviHalRtcHeapTrackMode tovi_hal_rtc_get_heap_track_mode(void) {
    return (ToviHalRtcHeapTrackMode)system_field(SYSTEM_HEAP_TRACK_SHIFT, SYSTEM_HEAP_TRACK_MASK);
}

uint8_t tovi_hal_rtc_get_log_level(void) {
    return (uint8_t)system_field(SYSTEM_LOG_LEVEL_SHIFT, SYSTEM_LOG_LEVEL_MASK);
}

void tovi_hal_rtc_set_log_level(uint8_t level) {
    set_system_field(SYSTEM_LOG_LEVEL_SHIFT, SYSTEM_LOG_LEVEL_MASK, level);
}
