// The mailbox transport (layout in ble_tl_layout.h): reference table and queues, memory
// manager for event buffers, system command sending.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "ble_tl_layout.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t* p_BleSpareEvtBuffer;
    uint8_t* p_SystemSpareEvtBuffer;
    uint8_t* p_AsynchEvtPool;
    uint32_t AsynchEvtPoolSize;
} TL_MM_Config_t;

typedef struct {
    uint8_t* p_cmdbuffer;
    void (*IoBusCallBackCmdEvt)(uint8_t* packet);  // the command's answer is in the buffer
    void (*IoBusCallBackUserEvt)(uint8_t* packet); // an asynchronous system event (interrupt)
} TL_SYS_InitConf_t;

// Where CPU2 finds the reference table: SRAM2a + 4 x IPCCDBA (option word 13).
uint32_t TL_ReferenceTableAddress(void);
// Lays out the tables there; false when they would not fit in MB_MEM1 (CPU2 must then stay
// off: it would use memory this image owns).
bool TL_Init(void);
// The device information table as CPU2 filled it (valid after its ready event).
const uint8_t* TL_DeviceInfoTable(void);
// Enables the mailbox and boots CPU2.
void TL_Enable(void);
void TL_MM_Init(const TL_MM_Config_t* config);
// Gives an event buffer back to CPU2.
void TL_MM_EvtDone(uint8_t* packet);
int32_t TL_SYS_Init(void* conf);
int32_t TL_SYS_SendCmd(uint8_t* buffer, uint16_t size);
void TL_BLE_Init(void (*event_callback)(uint8_t* packet));

// Mailbox notifications (interrupt context).
void tl_sys_cmd_evt_not(void);
void tl_sys_evt_not(void);
void tl_ble_evt_not(void);
void tl_traces_evt_not(void);
void tl_ble_acl_ack_not(void);

#ifdef __cplusplus
}
#endif
