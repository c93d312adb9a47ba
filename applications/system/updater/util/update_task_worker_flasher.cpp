// The body of the worker thread: radio stack, option bytes, firmware, then the post-update
// boot. Steps that restart the device are repeated from the top after the restart.
#include <stdlib.h>
#include <string.h>

#include "ble_glue.h"
#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "crc32_calc.h"
#include "dfu_file.h"
#include "tovi_hal_bt.h"
#include "tovi_hal_flash.h"
#include "tovi_hal_rtc.h"
#include "update_task_i.h"

#define TAG "UpdWorkerRam"

#define C2_START_TIMEOUT_MS 1000
#define C2_RESTART_TIMEOUT_MS 10000

static const DfuValidationParams vantrel_dfu_params = {
    .vendor = 0x0483,
    .product = 0xDF11,
    .device = 0xFFFF,
};

static bool update_task_flash_program_page(const uint8_t i_page, const uint8_t* update_block, uint16_t update_block_len) {
    tovi_hal_flash_program_page(i_page, update_block, update_block_len);
    return true;
}

static bool page_task_compare_flash(const uint8_t i_page, const uint8_t* update_block, uint16_t update_block_len) {
    const size_t page_addr = tovi_hal_flash_get_base() + tovi_hal_flash_get_page_size() * i_page;
    return memcmp(reinterpret_cast<const void*>(page_addr), update_block, update_block_len) == 0;
}

static bool check_address_boundaries(const size_t address) {
    const size_t min_allowed_address = tovi_hal_flash_get_base();
    const size_t max_allowed_address = tovi_hal_flash_get_free_end_address();
    return address >= min_allowed_address && address < max_allowed_address;
}

static void update_task_file_progress(const uint8_t progress, void* context) {
    update_task_set_progress(static_cast<UpdateTask*>(context), UpdateTaskStageProgress, progress);
}

static bool update_task_write_dfu(UpdateTask* update_task) {
    DfuUpdateTask page_task = {
        .task_cb = update_task_flash_program_page,
        .progress_cb = update_task_file_progress,
        .address_cb = check_address_boundaries,
        .context = update_task,
    };

    update_task_set_progress(update_task, UpdateTaskStageValidateDFUImage, 0);
    if(!update_task_open_file(update_task, update_task->manifest->firmware_dfu_image)) return false;
    if(!dfu_file_validate_crc(update_task->file, update_task_file_progress, update_task)) return false;

    const uint8_t valid_targets = dfu_file_validate_headers(update_task->file, &vantrel_dfu_params);
    if(valid_targets == 0) return false;

    update_task_set_progress(update_task, UpdateTaskStageFlashWrite, 0);
    if(!dfu_file_process_targets(&page_task, update_task->file, valid_targets)) return false;

    page_task.task_cb = page_task_compare_flash;
    update_task_set_progress(update_task, UpdateTaskStageFlashValidate, 0);
    return dfu_file_process_targets(&page_task, update_task->file, valid_targets);
}

void update_task_wait_for_restart(UpdateTask* update_task) {
    update_task_set_progress(update_task, UpdateTaskStageRadioBusy, 70);
    tovi_delay_ms(C2_RESTART_TIMEOUT_MS);
    tovi_crash("C2 timeout");
}

static bool update_task_write_stack(UpdateTask* update_task) {
    UpdateManifest* manifest = update_task->manifest;
    TOVI_LOG_W(TAG, "Writing stack");
    update_task_set_progress(update_task, UpdateTaskStageRadioImageValidate, 0);
    if(!update_task_open_file(update_task, manifest->radio_image)) return false;

    const uint32_t crc = crc32_calc_file(update_task->file, update_task_file_progress, update_task);
    if(crc != manifest->radio_crc) return false;

    tovi_check(storage_file_is_open(update_task->file));
    const size_t page_size = tovi_hal_flash_get_page_size();
    const uint64_t file_size = storage_file_size(update_task->file);
    if(!storage_file_seek(update_task->file, 0, true)) return false;

    const uint64_t end = static_cast<uint64_t>(manifest->radio_address) + file_size;
    if(!check_address_boundaries(manifest->radio_address) || end > SIZE_MAX ||
       !check_address_boundaries(static_cast<size_t>(end))) {
        return false;
    }
    const uint32_t size = static_cast<uint32_t>(file_size);

    update_task_set_progress(update_task, UpdateTaskStageRadioWrite, 0);
    uint8_t* buffer = static_cast<uint8_t*>(malloc(page_size));
    uint32_t offset = 0;
    while(offset < size) {
        uint32_t want = size - offset;
        if(want > page_size) want = static_cast<uint32_t>(page_size);
        size_t got = storage_file_read(update_task->file, buffer, want);
        if(got == 0) break;
        int16_t page = tovi_hal_flash_get_page_number(manifest->radio_address + offset);
        if(page < 0) break;
        update_task_flash_program_page(static_cast<uint8_t>(page), buffer, static_cast<uint16_t>(got));
        offset += static_cast<uint32_t>(got);
        update_task_set_progress(update_task, UpdateTaskStageProgress,
                                 static_cast<uint8_t>(static_cast<uint64_t>(offset) * 100u / size));
    }
    free(buffer);
    if(offset != size) return false;

    update_task_set_progress(update_task, UpdateTaskStageRadioInstall, 10);
    if(ble_glue_fus_stack_install(manifest->radio_address, 0) == BleGlueCommandResultError) return false;

    update_task_set_progress(update_task, UpdateTaskStageProgress, 80);
    if(ble_glue_fus_wait_operation() != BleGlueCommandResultOK) return false;

    update_task_set_progress(update_task, UpdateTaskStageProgress, 100);
    update_task_wait_for_restart(update_task);
}

bool update_task_remove_stack(UpdateTask* update_task) {
    TOVI_LOG_W(TAG, "Removing stack");
    update_task_set_progress(update_task, UpdateTaskStageRadioErase, 30);
    if(ble_glue_fus_stack_delete() == BleGlueCommandResultError) return false;

    update_task_set_progress(update_task, UpdateTaskStageProgress, 80);
    if(ble_glue_fus_wait_operation() != BleGlueCommandResultOK) return false;

    update_task_set_progress(update_task, UpdateTaskStageProgress, 100);
    update_task_wait_for_restart(update_task);
}

static bool update_task_versions_match(const UpdateManifest* manifest, const BleGlueC2Info* c2) {
    const auto& v = manifest->radio_version.version;
    return v.major == c2->VersionMajor && v.minor == c2->VersionMinor && v.sub == c2->VersionSub &&
           v.branch == c2->VersionBranch && v.release == c2->VersionReleaseType;
}

// Returns only when the stack is up to date (true) or on failure (false).
static bool update_task_manage_radiostack(UpdateTask* update_task) {
    UpdateManifest* manifest = update_task->manifest;
    update_task_set_progress(update_task, UpdateTaskStageRadioBusy, 10);
    if(!ble_glue_wait_for_c2_start(C2_START_TIMEOUT_MS)) return false;

    const BleGlueC2Info* c2 = ble_glue_get_c2_info();
    const bool versions_match = update_task_versions_match(manifest, c2);

    if(c2->mode == BleGlueC2ModeStack) {
        if(versions_match && c2->StackType == manifest->radio_version.version.type) {
            TOVI_LOG_W(TAG, "Stack version is up2date");
            tovi_hal_rtc_reset_flag(ToviHalRtcFlagC2Update);
            return true;
        }
        TOVI_LOG_W(TAG, "Restarting to FUS");
        tovi_hal_rtc_set_flag(ToviHalRtcFlagC2Update);
        update_task_set_progress(update_task, UpdateTaskStageProgress, 20);
        if(!tovi_hal_bt_ensure_c2_mode(BleGlueC2ModeFUS)) return false;
        update_task_wait_for_restart(update_task);
    }

    if(c2->mode == BleGlueC2ModeFUS) {
        TOVI_LOG_W(TAG, "Waiting for FUS to settle");
        update_task_set_progress(update_task, UpdateTaskStageProgress, 30);
        if(ble_glue_fus_wait_operation() != BleGlueCommandResultOK) return false;

        const bool stack_present = c2->VersionMajor != 0 || c2->VersionMinor != 0;
        if(versions_match) {
            if(tovi_hal_rtc_is_flag_set(ToviHalRtcFlagC2Update)) {
                tovi_hal_rtc_reset_flag(ToviHalRtcFlagC2Update);
                TOVI_LOG_W(TAG, "Forcing stack removal (match)");
                return update_task_remove_stack(update_task);
            }
            TOVI_LOG_W(TAG, "Starting stack to check full version");
            update_task_set_progress(update_task, UpdateTaskStageProgress, 50);
            if(!tovi_hal_bt_ensure_c2_mode(BleGlueC2ModeStack)) return false;
            update_task_wait_for_restart(update_task);
        }
        if(stack_present) return update_task_remove_stack(update_task);
        return update_task_write_stack(update_task);
    }
    return false;
}

bool update_task_validate_optionbytes(UpdateTask* update_task) {
    update_task_set_progress(update_task, UpdateTaskStageOBValidation, 0);
    bool match = true;
    bool ob_dirty = false;
    const UpdateManifest* manifest = update_task->manifest;
    const ToviHalFlashRawOptionByteData* device_data = tovi_hal_flash_ob_get_raw_ptr();
    for(size_t idx = 0; idx < TOVI_HAL_FLASH_OB_TOTAL_VALUES; ++idx) {
        update_task_set_progress(update_task, UpdateTaskStageProgress,
                                 static_cast<uint8_t>(idx * 100 / TOVI_HAL_FLASH_OB_TOTAL_VALUES));
        const uint32_t device_value = device_data->obs[idx].values.base;
        const uint32_t compare_mask = manifest->ob_compare_mask.obs[idx].values.base;
        const uint32_t ref_value = manifest->ob_reference.obs[idx].values.base;
        const uint32_t write_mask = manifest->ob_write_mask.obs[idx].values.base;
        const uint32_t masked = device_value & compare_mask;
        if(masked == ref_value) {
            TOVI_LOG_D(TAG, "OB MATCH: #%d: real %08lX == %08lX (exp.)", (int)idx, (unsigned long)ref_value,
                       (unsigned long)ref_value);
            continue;
        }
        TOVI_LOG_E(TAG, "OB MISMATCH: #%d: real %08lX != %08lX (exp.), full %08lX", (int)idx,
                   (unsigned long)masked, (unsigned long)ref_value, (unsigned long)device_value);
        match = false;
        if(((masked ^ ref_value) & write_mask) == 0) continue;

        const uint32_t fixed = (device_value & ~write_mask) | (ref_value & write_mask);
        TOVI_LOG_W(TAG, "Fixing up OB byte #%d to %08lX", (int)idx, (unsigned long)fixed);
        ob_dirty = true;
        const bool written = tovi_hal_flash_ob_set_word(idx, fixed);
        if(!written || (tovi_hal_flash_ob_get_raw_ptr()->obs[idx].values.base & compare_mask) != ref_value) {
            TOVI_LOG_W(TAG, "OB #%d is FUBAR (fixed&masked %08lX, not %08lX)", (int)idx, (unsigned long)fixed,
                       (unsigned long)ref_value);
        }
    }
    if(!match) update_task_set_progress(update_task, UpdateTaskStageOBError, 0);
    if(ob_dirty) {
        TOVI_LOG_W(TAG, "OBs were changed, applying");
        tovi_hal_flash_ob_apply();
    }
    return match;
}

int32_t update_task_worker_flash_writer(void* context) {
    tovi_check(context);
    UpdateTask* update_task = static_cast<UpdateTask*>(context);
    bool success = false;
    do {
        if(!update_task_parse_manifest(update_task)) break;

        if((update_task->state.groups & UpdateTaskStageGroupRadio) && !update_task_manage_radiostack(update_task)) {
            break;
        }
        if((update_task->state.groups & UpdateTaskStageGroupOptionBytes) &&
           !update_task_validate_optionbytes(update_task)) {
            break;
        }
        if((update_task->state.groups & UpdateTaskStageGroupFirmware) && !update_task_write_dfu(update_task)) {
            break;
        }

        tovi_hal_rtc_set_boot_mode(ToviHalRtcBootModePostUpdate);
        tovi_hal_rtc_set_flag(ToviHalRtcFlagStorageFormatInternal);
        update_task_set_progress(update_task, UpdateTaskStageCompleted, 100);
        success = true;
    } while(false);

    if(!success) {
        update_task_set_progress(update_task, UpdateTaskStageError, 0);
        return -1;
    }
    return 0;
}
