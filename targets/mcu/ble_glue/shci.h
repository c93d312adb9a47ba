// System commands to the radio core and the system half of the transport: commands go one
// at a time through the command buffer, asynchronous system events are queued here and
// processed in the event thread.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    SHCI_Success = 0x00,
    SHCI_UNKNOWN_CMD = 0x01,
    SHCI_ERR_UNSUPPORTED_FEATURE = 0x11,
    SHCI_ERR_INVALID_HCI_CMD_PARAMS = 0x12,
    SHCI_FUS_CMD_NOT_SUPPORTED = 0xFF,
} SHCI_CmdStatus_t;

typedef enum {
    ERASE_ACTIVITY_OFF = 0x00,
    ERASE_ACTIVITY_ON = 0x01,
} SHCI_EraseActivity_t;

typedef enum {
    SHCI_TL_CmdBusy = 0,
    SHCI_TL_CmdAvailable = 1,
} SHCI_TL_CmdStatus_t;

typedef void (*SHCI_StatusNotCallBack_t)(SHCI_TL_CmdStatus_t status);
// Gets the event packet (see ble_tl_layout.h); true gives the buffer back to CPU2.
typedef bool (*SHCI_UserEvtRxCallBack_t)(uint8_t* packet);

typedef struct {
    uint8_t* p_cmdbuffer;
    SHCI_StatusNotCallBack_t StatusNotCallBack;
} SHCI_TL_HciInitConf_t;

// The transport below the system commands (installed by shci_register_io_bus).
typedef struct {
    int32_t (*Init)(void* conf);
    int32_t (*Send)(uint8_t* buffer, uint16_t size);
} tSHciIO;

typedef struct {
    uint8_t VersionMajor;
    uint8_t VersionMinor;
    uint8_t VersionSub;
    uint8_t VersionBranch;
    uint8_t VersionReleaseType;
    uint8_t MemorySizeSram2B;
    uint8_t MemorySizeSram2A;
    uint8_t MemorySizeSram1;
    uint8_t MemorySizeFlash;
    uint8_t StackType;
    uint8_t FusVersionMajor;
    uint8_t FusVersionMinor;
    uint8_t FusVersionSub;
    uint8_t FusMemorySizeSram2B;
    uint8_t FusMemorySizeSram2A;
    uint8_t FusMemorySizeFlash;
} WirelessFwInfo_t;

void shci_init(SHCI_UserEvtRxCallBack_t user_event_callback, const SHCI_TL_HciInitConf_t* conf);
void shci_register_io_bus(tSHciIO* fops);
// Processes the queued system events (event thread).
void shci_user_evt_proc(void);
// Told when system events are queued (also from interrupts).
void shci_notify_asynch_evt(void* pdata);

SHCI_CmdStatus_t SHCI_GetWirelessFwInfo(WirelessFwInfo_t* info);
// Returns the FUS state byte; the error byte goes to `error_code`.
uint8_t SHCI_C2_FUS_GetState(uint8_t* error_code);
SHCI_CmdStatus_t SHCI_C2_FUS_FwDelete(void);
SHCI_CmdStatus_t SHCI_C2_FUS_FwUpgrade(uint32_t source_address, uint32_t destination_address);
SHCI_CmdStatus_t SHCI_C2_FUS_StartWs(void);
SHCI_CmdStatus_t SHCI_C2_FLASH_EraseActivity(SHCI_EraseActivity_t activity);
SHCI_CmdStatus_t SHCI_C2_SetSystemClock(uint8_t clock_change);

// The BLE event half: events are drained and given back (no BLE service in this image).
void hci_user_evt_proc(void);
void hci_notify_asynch_evt(void* pdata);

#ifdef __cplusplus
}
#endif
