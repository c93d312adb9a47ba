/*
 * Runs one worker thread that sleeps until a flag arrives and then lets the system or BLE
 * transport process its events. ble_event_thread_notify sets the flags, and stopping uses the same
 * path through the kill flag.
 */
#include "ble_event_thread.h"

#include "core/check.h"
#include "core/thread.h"
#include "shci.h"

#define BLE_EVENT_THREAD_STACK_SIZE 1280
#define BLE_EVENT_THREAD_ALL_FLAGS \
    (BleEventThreadFlagShciEvent | BleEventThreadFlagHciEvent | BleEventThreadFlagKillThread)

static ToviThread* ble_event_thread = NULL;

static int32_t ble_event_thread_body(void* context) {
    (void)context;
    while(true) {
        uint32_t flags = tovi_thread_flags_wait(BLE_EVENT_THREAD_ALL_FLAGS, ToviFlagWaitAny, ToviWaitForever);
        tovi_check(!(flags & ToviFlagError));
        // Flags that arrive together are handled in one pass. The kill flag is tested last, so
        // events flagged along with it are still processed before the thread ends.
        if(flags & BleEventThreadFlagShciEvent) shci_user_evt_proc();
        if(flags & BleEventThreadFlagHciEvent) hci_user_evt_proc();
        if(flags & BleEventThreadFlagKillThread) break;
    }
    return 0;
}

void ble_event_thread_start(void) {
    tovi_check(ble_event_thread == NULL);
    ble_event_thread = tovi_thread_alloc_ex("BleEventWorker", BLE_EVENT_THREAD_STACK_SIZE, ble_event_thread_body, NULL);
    tovi_thread_set_priority(ble_event_thread, ToviThreadPriorityHigh);
    tovi_thread_start(ble_event_thread);
}

void ble_event_thread_stop(void) {
    if(!ble_event_thread) return;
    tovi_thread_flags_set(tovi_thread_get_id(ble_event_thread), BleEventThreadFlagKillThread);
    // The thread must have left its loop before its memory is freed.
    tovi_thread_join(ble_event_thread);
    tovi_thread_free(ble_event_thread);
    ble_event_thread = NULL;
}

void ble_event_thread_notify(BleEventThreadFlag flag) {
    if(ble_event_thread) tovi_thread_flags_set(tovi_thread_get_id(ble_event_thread), flag);
}
