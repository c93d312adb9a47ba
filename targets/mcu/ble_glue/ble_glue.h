// The link to the radio core (CPU2): boot, version report, FUS operations, fault record.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BLE_GLUE_HARDFAULT_MAGIC 0x1170FD0Fu

// The order carries meaning: ble_glue_is_alive accepts whatever is above Broken, so a new failure
// state must not be added at the end.
typedef enum {
    BleGlueStatusStartup = 0,
    BleGlueStatusBroken = 1,
    BleGlueStatusC2Started = 2,
    BleGlueStatusRadioStackRunning = 3,
    BleGlueStatusRadioStackMissing = 4,
} BleGlueStatus;

typedef enum {
    // Matches the zeroed record before the first ready event. It is not a valid request for
    // ble_glue_force_c2_mode.
    BleGlueC2ModeUnknown = 0,
    BleGlueC2ModeFUS = 1,
    BleGlueC2ModeStack = 2,
} BleGlueC2Mode;

typedef enum {
    BleGlueCommandResultUnknown = 0,
    BleGlueCommandResultOK = 1,
    BleGlueCommandResultError = 2,
    // The request was sent, but the mode changes only when the core has restarted and reported
    // ready again.
    BleGlueCommandResultRestartPending = 3,
    BleGlueCommandResultOperationOngoing = 4,
} BleGlueCommandResult;

// Includes the terminator. The longest text the format can produce, such as "255.255.255:Be",
// takes 15 bytes with it.
#define BLE_GLUE_MAX_VERSION_STRING_LEN 20

// Filled in two stages: the ready event sets mode, and ble_glue_wait_for_c2_start copies in the
// rest.
typedef struct {
    uint8_t mode; // BleGlueC2Mode
    uint8_t VersionMajor;
    uint8_t VersionMinor;
    uint8_t VersionSub;
    uint8_t VersionBranch;
    uint8_t VersionReleaseType;
    // The sizes are stored just as the core reports them, without conversion to bytes; the startup
    // log prints the flash sizes as pages.
    uint8_t MemorySizeSram2B;
    uint8_t MemorySizeSram2A;
    uint8_t MemorySizeSram1;
    uint8_t MemorySizeFlash;
    uint8_t StackType;
    char StackTypeString[BLE_GLUE_MAX_VERSION_STRING_LEN];
    uint8_t FusVersionMajor;
    uint8_t FusVersionMinor;
    uint8_t FusVersionSub;
    uint8_t FusMemorySizeSram2B;
    uint8_t FusMemorySizeSram2A;
    uint8_t FusMemorySizeFlash;
} BleGlueC2Info;

// Written by the radio core at the start of SRAM2a when it faults.
typedef struct {
    uint32_t magic;
    uint32_t source_pc;
    uint32_t source_lr;
    uint32_t source_sp;
} BleGlueHardfaultInfo;

// Runs inside the system event handler, so a slow callback holds up the events behind it. The size
// is passed on as received, with no conversion.
typedef void (*BleGlueKeyStorageChangedCallback)(uint8_t* change_addr_start, uint16_t size, void* context);

void ble_glue_init(void);
bool ble_glue_is_alive(void);
bool ble_glue_wait_for_c2_start(int32_t timeout_ms);
const BleGlueC2Info* ble_glue_get_c2_info(void);
BleGlueStatus ble_glue_get_c2_status(void);
void ble_glue_set_key_storage_changed_callback(BleGlueKeyStorageChangedCallback callback, void* context);
BleGlueCommandResult ble_glue_force_c2_mode(BleGlueC2Mode mode);
BleGlueCommandResult ble_glue_fus_get_status(void);
BleGlueCommandResult ble_glue_fus_stack_delete(void);
BleGlueCommandResult ble_glue_fus_stack_install(uint32_t src_addr, uint32_t dst_addr);
// RestartPending (from either) when FUS answered this boot's first state query with 0xFF and
// no restart was made for that yet: the caller restarts the device and asks again.
BleGlueCommandResult ble_glue_fus_wait_operation(void);
// The restart for a first 0xFF, remembered across restarts until the update ends.
bool ble_glue_fus_retry_made(void);
void ble_glue_fus_retry_clear(void);
const BleGlueHardfaultInfo* ble_glue_get_hardfault_info(void);

#ifdef __cplusplus
}
#endif
