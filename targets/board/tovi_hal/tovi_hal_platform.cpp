// The board's side of what the runtime core asks of it (core/platform.h).
#include "ble_glue.h"
#include "core/check.h"
#include "core/log.h"
#include "core/platform.h"
#include "tovi_hal_cortex.h"
#include "tovi_hal_debug.h"
#include "tovi_hal_interrupt.h"
#include "tovi_hal_memory.h"
#include "tovi_hal_rtc.h"

static_assert(static_cast<uint32_t>(ToviHalRtcHeapTrackModeAll) == ToviPlatformHeapTrackAll &&
                  static_cast<uint32_t>(ToviHalRtcHeapTrackModeTree) == ToviPlatformHeapTrackTree,
              "the RTC's heap tracking modes are the core's");

ToviPlatformHeapTrack tovi_platform_heap_track_mode(void) {
    return static_cast<ToviPlatformHeapTrack>(tovi_hal_rtc_get_heap_track_mode());
}

void* tovi_platform_pool_alloc(size_t size) {
    return tovi_hal_memory_alloc(size);
}

void tovi_platform_delay_us(uint32_t microseconds) {
    tovi_hal_cortex_delay_us(microseconds);
}

const char* tovi_platform_exception_name(uint8_t exception) {
    return tovi_hal_interrupt_get_name(exception);
}

void tovi_platform_crash_report_radio(void) {
    const BleGlueHardfaultInfo* fault = ble_glue_get_hardfault_info();
    if(fault) {
        tovi_log_puts("\r\n\tcore2: hardfaulted.\r\n\tPC: ");
        __tovi_put_uint32_as_hex(fault->source_pc);
        tovi_log_puts("\r\n\tLR: ");
        __tovi_put_uint32_as_hex(fault->source_lr);
        tovi_log_puts("\r\n\tSP: ");
        __tovi_put_uint32_as_hex(fault->source_sp);
    } else {
        tovi_log_puts("\r\n\tcore2: not faulted");
    }
}

void tovi_platform_debug_enable(void) {
    tovi_hal_debug_enable();
}
