// What the runtime core needs of the board beneath it, provided by the HAL: the core includes
// no HAL header, so the dependency points one way (the HAL uses the core's mutexes and logs).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Heap tracking for new threads, as the RTC keeps it.
typedef enum : uint32_t {
    ToviPlatformHeapTrackNone = 0,
    ToviPlatformHeapTrackMain = 1,
    ToviPlatformHeapTrackTree = 2,
    ToviPlatformHeapTrackAll = 3,
} ToviPlatformHeapTrack;

ToviPlatformHeapTrack tovi_platform_heap_track_mode(void);
// Memory that is never freed, from the board's spare RAM; NULL when there is none left.
void* tovi_platform_pool_alloc(size_t size);
// A busy wait, for when the scheduler cannot wait.
void tovi_platform_delay_us(uint32_t microseconds);
// The crash report's parts: an exception's name (NULL when it has none), the radio core's
// fault lines, and the debug port opened before the halt.
const char* tovi_platform_exception_name(uint8_t exception);
void tovi_platform_crash_report_radio(void);
void tovi_platform_debug_enable(void);

#ifdef __cplusplus
}
#endif
