// The radio-core event thread "BleEventWorker": processes system and BLE events when the
// transport's interrupt handlers flag them.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    BleEventThreadFlagShciEvent = 1u << 0,
    BleEventThreadFlagHciEvent = 1u << 1,
    BleEventThreadFlagKillThread = 1u << 2,
} BleEventThreadFlag;

void ble_event_thread_start(void);
void ble_event_thread_stop(void);
// Sets `flag` on the thread if it exists (also from interrupts).
void ble_event_thread_notify(BleEventThreadFlag flag);

#ifdef __cplusplus
}
#endif
