// What the transport calls back: event notifications and the command send path.
#include "ble_event_thread.h"
#include "ble_glue.h"
#include "ble_tl.h"
#include "core/check.h"
#include "shci.h"

static int32_t ble_tl_hooks_send(uint8_t* buffer, uint16_t size) {
    // A faulted CPU2 never takes the command: report the fault instead of waiting.
    if(ble_glue_get_hardfault_info()) tovi_crash("ST(R) Copro(R) HardFault");
    return TL_SYS_SendCmd(buffer, size);
}

void shci_register_io_bus(tSHciIO* fops) {
    fops->Init = TL_SYS_Init;
    fops->Send = ble_tl_hooks_send;
}

void shci_notify_asynch_evt(void* pdata) {
    (void)pdata;
    ble_event_thread_notify(BleEventThreadFlagShciEvent);
}

void hci_notify_asynch_evt(void* pdata) {
    (void)pdata;
    ble_event_thread_notify(BleEventThreadFlagHciEvent);
}
