#include "ble_glue.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ble_event_thread.h"
#include "ble_tl.h"
#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/timer.h"
#include "ll/ll_memory.h"
#include "shci.h"
#include "tovi_hal_bt.h"
#include "tovi_hal_rtc.h"

#define TAG "Core2"

#define BLE_GLUE_HARDFAULT_CHECK_PERIOD_MS 5000
#define BLE_GLUE_FUS_POLL_MS 20

#define FUS_STATE_ERROR 0xFFu
#define FUS_STATE_OPERATION_FIRST 0x10u
#define FUS_STATE_OPERATION_LAST 0x3Fu
// In the FUS retry register: a restart for a first 0xFF was made.
#define FUS_RETRY_MARK 0x46555331u

typedef struct {
    ToviMutex* shci_mtx;
    ToviTimer* hardfault_check_timer;
    BleGlueStatus status;
    BleGlueKeyStorageChangedCallback callback;
    BleGlueC2Info c2_info;
    void* context;
    bool fus_queried; // FUS was asked for its state in this boot
} BleGlue;

// NULL until ble_glue_init. The two status getters tolerate that, while functions that need the
// record check for it.
static BleGlue* ble_glue = NULL;

// MB_MEM2 buffers, each at a 4-byte boundary.
#define BLE_GLUE_SPARE_BLE_OFFSET 0u
// Each step is 268 bytes, which is 4 * 67, so the offsets 0, 268, 536 and 804 all keep the 4-byte
// boundary.
#define BLE_GLUE_SPARE_SYS_OFFSET 268u
#define BLE_GLUE_CMD_BUFFER_OFFSET 536u
#define BLE_GLUE_EVT_POOL_OFFSET 804u

// Turns the transport's busy and free reports into a lock, so one system command runs at a time:
// busy takes the mutex, and any other status gives it back.
static void ble_glue_sys_status_callback(SHCI_TL_CmdStatus_t status) {
    tovi_check(ble_glue);
    bool running = tovi_kernel_is_running();
    if(status == SHCI_TL_CmdBusy) {
        // Before the kernel runs there is no other thread to wait for, so the timeout is 0 and a
        // mutex already held fails the check.
        tovi_check(tovi_mutex_acquire(ble_glue->shci_mtx, running ? (uint32_t)ToviWaitForever : 0u) == ToviStatusOk);
    } else {
        tovi_check(tovi_mutex_release(ble_glue->shci_mtx) == ToviStatusOk);
    }
}

// True gives the buffer back to CPU2: every event but FUS's ready event, whose buffer FUS
// does not take back.
static bool ble_glue_sys_user_event_callback(uint8_t* packet) {
    if(packet[BLE_TL_EVT_CODE] != BLE_TL_EVT_VENDOR || packet[BLE_TL_EVT_PLEN] < 2) return true;
    const uint8_t* payload = packet + BLE_TL_EVT_PAYLOAD;
    uint16_t subevent = (uint16_t)(payload[0] | payload[1] << 8);
    const uint8_t* data = payload + 2;
    // What the event carries after its sub-code; the bytes past it are an earlier event's.
    const uint8_t data_length = (uint8_t)(packet[BLE_TL_EVT_PLEN] - 2);
    switch(subevent) {
    case BLE_TL_SUBEVT_READY:
        if(data_length < 1) {
            // Without its response byte the buffer is a pool buffer to give back.
            TOVI_LOG_E(TAG, "Ready event without a response");
            return true;
        }
        TOVI_LOG_I(TAG, "Core2 started");
        ble_glue->status = BleGlueStatusC2Started;
        if(data[0] == BLE_TL_READY_WIRELESS_FW_RUNNING) {
            ble_glue->c2_info.mode = BleGlueC2ModeStack;
            return true;
        }
        // FUS runs, or FUS 2.x backs up or restores the stack's data: FUS's own buffer.
        if(data[0] == BLE_TL_READY_FUS_FW_RUNNING || data[0] == BLE_TL_READY_NVM_BACKUP_RUNNING ||
           data[0] == BLE_TL_READY_NVM_RESTORE_RUNNING) {
            ble_glue->c2_info.mode = BleGlueC2ModeFUS;
            return false;
        }
        TOVI_LOG_E(TAG, "Unknown ready response %02X", data[0]);
        return true;
    case BLE_TL_SUBEVT_ERROR:
        TOVI_LOG_E(TAG, "Error during initialization");
        break;
    case BLE_TL_SUBEVT_NVM_RAM_UPDATE:
        if(ble_glue->callback && data_length >= 6) {
            uint32_t start;
            uint16_t size;
            memcpy(&start, data, 4);
            memcpy(&size, data + 4, 2);
            ble_glue->callback((uint8_t*)(uintptr_t)start, size, ble_glue->context);
        }
        break;
    default: break;
    }
    return true;
}

void ble_glue_init(void) {
    ble_glue = (BleGlue*)malloc(sizeof(BleGlue));
    memset(ble_glue, 0, sizeof(BleGlue));
    ble_glue->status = BleGlueStatusStartup;

    ble_glue->hardfault_check_timer = tovi_timer_alloc(tovi_hal_bt_hardfault_check, ToviTimerTypePeriodic, NULL);
    tovi_timer_start(ble_glue->hardfault_check_timer, BLE_GLUE_HARDFAULT_CHECK_PERIOD_MS);

    const bool tables_placed = TL_Init();

    ble_glue->shci_mtx = tovi_mutex_alloc(ToviMutexTypeNormal);
    tovi_check(ble_glue->shci_mtx);
    // Released by the transport once commands may be sent.
    tovi_check(tovi_mutex_acquire(ble_glue->shci_mtx, ToviWaitForever) == ToviStatusOk);

    ble_event_thread_start();

    uint8_t* mem2 = ll_memory_mb_mem2_start();
    tovi_check(mem2 + BLE_GLUE_EVT_POOL_OFFSET + BLE_TL_EVT_POOL_SIZE <= ll_memory_mb_area_end());
    SHCI_TL_HciInitConf_t shci_conf = {mem2 + BLE_GLUE_CMD_BUFFER_OFFSET, ble_glue_sys_status_callback};
    shci_init(ble_glue_sys_user_event_callback, &shci_conf);

    TL_MM_Config_t mm_config = {
        mem2 + BLE_GLUE_SPARE_BLE_OFFSET,
        mem2 + BLE_GLUE_SPARE_SYS_OFFSET,
        mem2 + BLE_GLUE_EVT_POOL_OFFSET,
        BLE_TL_EVT_POOL_SIZE,
    };
    TL_MM_Init(&mm_config);
    if(!tables_placed) {
        // CPU2 would look for its tables in memory this image uses: it stays off.
        TOVI_LOG_E(TAG, "IPCC buffer at 0x%08lX is outside the mailbox area: C2 not started",
                   (unsigned long)TL_ReferenceTableAddress());
        ble_glue->status = BleGlueStatusBroken;
        return;
    }
    TL_Enable();
}

bool ble_glue_is_alive(void) {
    // Startup (0) and Broken (1) both count as not alive; the comparison relies on the order of
    // the enum.
    return ble_glue && ble_glue->status > BleGlueStatusBroken;
}

BleGlueStatus ble_glue_get_c2_status(void) {
    return ble_glue ? ble_glue->status : BleGlueStatusStartup;
}

// Passing NULL as the callback turns the notifications off.
void ble_glue_set_key_storage_changed_callback(BleGlueKeyStorageChangedCallback callback, void* context) {
    tovi_check(ble_glue);
    ble_glue->callback = callback;
    ble_glue->context = context;
}

// Returns either a literal or `scratch`, so the buffer must outlive the use of the result. An
// unlisted type is printed in hex, for example 16 as "10", which needs at most three bytes with
// the terminator.
static const char* ble_glue_stack_type_code(uint8_t type, char* scratch, size_t size) {
    switch(type) {
    case 1: return "F";
    case 2: return "H";
    case 3: return "L";
    case 4: return "Be";
    case 5: return "Ba";
    case 6: return "F+";
    case 7: return "H+";
    default: snprintf(scratch, size, "%X", type); return scratch;
    }
}

static void ble_glue_update_c2_fw_info(void) {
    WirelessFwInfo_t info;
    // Anything the query does not fill in stays 0, and ble_glue_force_c2_mode takes a stack
    // version of 0.0 to mean that none is installed.
    memset(&info, 0, sizeof(info));
    SHCI_GetWirelessFwInfo(&info);
    BleGlueC2Info* c2 = &ble_glue->c2_info;
    c2->VersionMajor = info.VersionMajor;
    c2->VersionMinor = info.VersionMinor;
    c2->VersionSub = info.VersionSub;
    c2->VersionBranch = info.VersionBranch;
    c2->VersionReleaseType = info.VersionReleaseType;
    c2->MemorySizeSram2B = info.MemorySizeSram2B;
    c2->MemorySizeSram2A = info.MemorySizeSram2A;
    c2->MemorySizeSram1 = info.MemorySizeSram1;
    c2->MemorySizeFlash = info.MemorySizeFlash;
    c2->StackType = info.StackType;
    char code[4];
    snprintf(c2->StackTypeString, BLE_GLUE_MAX_VERSION_STRING_LEN, "%d.%d.%d:%s", c2->VersionMajor,
             c2->VersionMinor, c2->VersionSub, ble_glue_stack_type_code(c2->StackType, code, sizeof(code)));
    c2->FusVersionMajor = info.FusVersionMajor;
    c2->FusVersionMinor = info.FusVersionMinor;
    c2->FusVersionSub = info.FusVersionSub;
    c2->FusMemorySizeSram2B = info.FusMemorySizeSram2B;
    c2->FusMemorySizeSram2A = info.FusMemorySizeSram2A;
    c2->FusMemorySizeFlash = info.FusMemorySizeFlash;
}

// Counts scheduler ticks, so timeout_ms equals milliseconds just when a tick lasts 1 ms. The
// status is polled before the timeout is tested: a timeout of 2 gives two polls, and 0 or less
// still gives one.
bool ble_glue_wait_for_c2_start(int32_t timeout_ms) {
    tovi_check(ble_glue);
    bool started = false;
    do {
        started = ble_glue->status == BleGlueStatusC2Started;
        if(!started) {
            timeout_ms--;
            tovi_delay_tick(1);
        }
    } while(!started && timeout_ms > 0);

    if(!started) {
        TOVI_LOG_E(TAG, "C2 startup failed");
        // From here ble_glue_is_alive returns false, unless a later ready event sets the status to
        // started again.
        ble_glue->status = BleGlueStatusBroken;
        return false;
    }

    TOVI_LOG_I(TAG, "C2 boot completed, mode: %s", ble_glue->c2_info.mode == BleGlueC2ModeFUS ? "FUS" : "Stack");
    // The query is a system command, so it has to wait until the core is up.
    ble_glue_update_c2_fw_info();
    const BleGlueC2Info* c2 = &ble_glue->c2_info;
    TOVI_LOG_I(TAG, "Core2: FUS: %d.%d.%d, mem %d/%d, flash %d pages", c2->FusVersionMajor, c2->FusVersionMinor,
               c2->FusVersionSub, c2->FusMemorySizeSram2B, c2->FusMemorySizeSram2A, c2->FusMemorySizeFlash);
    TOVI_LOG_I(TAG, "Core2: Stack: %d.%d.%d, branch %d, reltype %d, stacktype %d, flash %d pages", c2->VersionMajor,
               c2->VersionMinor, c2->VersionSub, c2->VersionBranch, c2->VersionReleaseType, c2->StackType,
               c2->MemorySizeFlash);
    return true;
}

// Hands out the live record, not a copy. Its version fields read 0 until
// ble_glue_wait_for_c2_start has succeeded, and a later ready event can change the mode behind the
// pointer.
const BleGlueC2Info* ble_glue_get_c2_info(void) {
    tovi_check(ble_glue);
    return &ble_glue->c2_info;
}

BleGlueCommandResult ble_glue_force_c2_mode(BleGlueC2Mode desired_mode) {
    tovi_check(desired_mode > BleGlueC2ModeUnknown);
    tovi_check(ble_glue);
    BleGlueC2Info* c2 = &ble_glue->c2_info;

    if(desired_mode == c2->mode) return BleGlueCommandResultOK;

    if(c2->mode == BleGlueC2ModeFUS && desired_mode == BleGlueC2ModeStack) {
        // Relies on the version data already fetched. The third number is not looked at, so 0.0.5
        // would also count as no stack.
        if(c2->VersionMajor == 0 && c2->VersionMinor == 0) {
            TOVI_LOG_W(TAG, "Stack isn't installed!");
            return BleGlueCommandResultError;
        }
        SHCI_CmdStatus_t status = SHCI_C2_FUS_StartWs();
        if(status) {
            TOVI_LOG_E(TAG, "Failed to start Radio Stack with status: %02X", status);
            return BleGlueCommandResultError;
        }
        // The stored mode still says FUS at this point; the ready event after the restart updates
        // it.
        return BleGlueCommandResultRestartPending;
    }
    if(c2->mode == BleGlueC2ModeStack && desired_mode == BleGlueC2ModeFUS) {
        uint8_t error = 0;
        uint8_t state = SHCI_C2_FUS_GetState(&error);
        TOVI_LOG_D(TAG, "FUS state: %X, error = %x", state, error);
        if(state != FUS_STATE_ERROR) return BleGlueCommandResultOK;
        // The stack answered: a second query makes CPU2 restart into FUS.
        state = SHCI_C2_FUS_GetState(&error);
        TOVI_LOG_D(TAG, "FUS state#2: %X, error = %x", state, error);
        return BleGlueCommandResultRestartPending;
    }
    // With a valid request, this is reached when the current mode is still unknown.
    return BleGlueCommandResultError;
}

BleGlueCommandResult ble_glue_fus_get_status(void) {
    tovi_check(ble_glue);
    tovi_check(ble_glue->c2_info.mode == BleGlueC2ModeFUS);
    uint8_t error = 0;
    uint8_t state = SHCI_C2_FUS_GetState(&error);
    TOVI_LOG_I(TAG, "FUS state: %x, error: %x", state, error);
    const bool first = !ble_glue->fus_queried;
    ble_glue->fus_queried = true;
    if(state == FUS_STATE_ERROR && first && !ble_glue_fus_retry_made()) {
        // A part whose FUS was never used may answer its first query so: restart and ask
        // again, once (the mark survives the restart).
        tovi_hal_rtc_set_register(ToviHalRtcRegisterFusRetry, FUS_RETRY_MARK);
        return BleGlueCommandResultRestartPending;
    }
    if(error != 0 || state == FUS_STATE_ERROR) return BleGlueCommandResultError;
    if(state >= FUS_STATE_OPERATION_FIRST && state <= FUS_STATE_OPERATION_LAST)
        return BleGlueCommandResultOperationOngoing;
    return BleGlueCommandResultOK;
}

bool ble_glue_fus_retry_made(void) {
    return tovi_hal_rtc_get_register(ToviHalRtcRegisterFusRetry) == FUS_RETRY_MARK;
}

void ble_glue_fus_retry_clear(void) {
    if(ble_glue_fus_retry_made()) tovi_hal_rtc_set_register(ToviHalRtcRegisterFusRetry, 0);
}

BleGlueCommandResult ble_glue_fus_stack_delete(void) {
    TOVI_LOG_I(TAG, "Erasing stack");
    SHCI_CmdStatus_t status = SHCI_C2_FUS_FwDelete();
    TOVI_LOG_I(TAG, "Cmd res = %x", status);
    // Success means that the command was accepted, not that the erase is done;
    // ble_glue_fus_wait_operation reports the outcome.
    if(status == SHCI_Success) return BleGlueCommandResultOperationOngoing;
    // Called for the state and error it logs; its result is dropped. It also checks that the core
    // is in FUS mode, so a command refused in another mode ends in that check.
    ble_glue_fus_get_status();
    return BleGlueCommandResultError;
}

// Follows the same pattern as the delete: an accepted command returns ongoing, and a refused one
// logs the FUS state and returns an error.
BleGlueCommandResult ble_glue_fus_stack_install(uint32_t src_addr, uint32_t dst_addr) {
    TOVI_LOG_I(TAG, "Installing stack");
    SHCI_CmdStatus_t status = SHCI_C2_FUS_FwUpgrade(src_addr, dst_addr);
    TOVI_LOG_I(TAG, "Cmd res = %x", status);
    if(status == SHCI_Success) return BleGlueCommandResultOperationOngoing;
    ble_glue_fus_get_status();
    return BleGlueCommandResultError;
}

BleGlueCommandResult ble_glue_fus_wait_operation(void) {
    tovi_check(ble_glue);
    tovi_check(ble_glue->c2_info.mode == BleGlueC2ModeFUS);
    BleGlueCommandResult result;
    while((result = ble_glue_fus_get_status()) == BleGlueCommandResultOperationOngoing) {
        tovi_delay_ms(BLE_GLUE_FUS_POLL_MS);
    }
    if(result == BleGlueCommandResultRestartPending) return result;
    return result == BleGlueCommandResultError ? BleGlueCommandResultError : BleGlueCommandResultOK;
}
