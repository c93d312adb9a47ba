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
#include "tovi_hal_power.h"
#include "tovi_hal_rtc.h"
#include "update_check.h"
#include "update_task_i.h"

#define TAG "UpdWorkerRam"

#define C2_START_TIMEOUT_MS 1000
#define C2_RESTART_TIMEOUT_MS 10000

static_assert(TOVI_HAL_FLASH_OB_TOTAL_VALUES == kUpdateOptionWords, "the option stage's checkpoints count these words");

static const DfuValidationParams vantrel_dfu_params = {
    .vendor = 0x0483,
    .product = 0xDF11,
    .device = 0xFFFF,
};

static bool update_task_flash_program_page(const uint8_t i_page, const uint8_t* update_block, uint16_t update_block_len) {
    return tovi_hal_flash_program_page(i_page, update_block, update_block_len);
}

// Has the same signature as the programming callback, so one walk over the image can either write
// or verify. The page number becomes a memory address: with 4096-byte pages, page 3 starts at the
// flash base plus 0x3000. Only update_block_len bytes are compared, so the rest of a partly filled
// page is not judged.
static bool page_task_compare_flash(const uint8_t i_page, const uint8_t* update_block, uint16_t update_block_len) {
    const size_t page_addr = tovi_hal_flash_get_base() + tovi_hal_flash_get_page_size() * i_page;
    return memcmp(reinterpret_cast<const void*>(page_addr), update_block, update_block_len) == 0;
}

// The flash this core may write: from the base up to the radio core's secure start.
static UpdateFlashLayout update_task_flash_layout(void) {
    return {
        .flash_base = static_cast<uint32_t>(tovi_hal_flash_get_base()),
        .page_size = static_cast<uint32_t>(tovi_hal_flash_get_page_size()),
        .free_end = static_cast<uint32_t>(tovi_hal_flash_get_free_end_address()),
        .option_words = nullptr,
    };
}

// The same less its WRP and PCROP pages, by the option words in effect (copied to `words`).
static UpdateFlashLayout update_task_guarded_layout(uint32_t words[TOVI_HAL_FLASH_OB_TOTAL_VALUES]) {
    for(size_t i = 0; i < TOVI_HAL_FLASH_OB_TOTAL_VALUES; i++) words[i] = tovi_hal_flash_ob_get_loaded_word(i);
    UpdateFlashLayout layout = update_task_flash_layout();
    layout.option_words = words;
    return layout;
}

// Passes only a percentage on, under the general progress stage. Each caller therefore sets its
// own stage first, so that the numbers count towards the right step.
static void update_task_file_progress(const uint8_t progress, void* context) {
    update_task_set_progress(static_cast<UpdateTask*>(context), UpdateTaskStageProgress, progress);
}

// Progress kept, not shown: the checks made ahead of the stages.
static void update_task_note_progress(const uint8_t progress, void* context) {
    *static_cast<uint8_t*>(context) = progress;
}

// A failure found ahead of its stage, reported at the checkpoint that stage would reach.
static bool update_task_fail_at(UpdateTask* update_task, UpdateTaskStage stage, int16_t progress) {
    update_task_set_progress(update_task, stage, 0);
    if(progress > 0) update_task_set_progress(update_task, UpdateTaskStageProgress, static_cast<uint8_t>(progress));
    return false;
}

template <UpdateCheckpointName name> static bool update_task_fail_at(UpdateTask* update_task) {
    constexpr UpdateCheckpoint at = update_checkpoint(name);
    return update_task_fail_at(update_task, at.stage, at.progress);
}

// `context`: the layout the plan is made on.
static void update_task_log_element(uint32_t address, uint32_t size, UpdateElementVerdict verdict, void* context) {
    const UpdateFlashLayout* layout = static_cast<const UpdateFlashLayout*>(context);
    if(verdict == UpdateElementSkip) {
        TOVI_LOG_W(TAG, "Skipping element at 0x%08lX (%lu bytes): outside the internal flash",
                   (unsigned long)address, (unsigned long)size);
    } else if(verdict == UpdateElementOverrun) {
        TOVI_LOG_E(TAG, "Element at 0x%08lX (%lu bytes) runs past the writable flash 0x%08lX-0x%08lX",
                   (unsigned long)address, (unsigned long)size, (unsigned long)layout->flash_base,
                   (unsigned long)layout->free_end);
    } else if(verdict == UpdateElementSecure) {
        TOVI_LOG_E(TAG, "Element at 0x%08lX (%lu bytes) lies in the radio core's area from 0x%08lX",
                   (unsigned long)address, (unsigned long)size, (unsigned long)layout->free_end);
    } else if(verdict == UpdateElementProtected) {
        TOVI_LOG_E(TAG, "Element at 0x%08lX (%lu bytes) lies on %s", (unsigned long)address, (unsigned long)size,
                   update_check_flash_guard_text(update_check_flash_guard(layout, address, size)));
    } else if(verdict == UpdateElementUnaligned) {
        TOVI_LOG_E(TAG, "Element at 0x%08lX is not page-aligned", (unsigned long)address);
    }
}

// The firmware image checked whole before anything is written: its CRC, its headers, and the
// plan of its elements on `page_task`'s layout. `shown`: the firmware stage, which reports
// every step; otherwise the check ahead of the stages, which reports only a failure, at the
// checkpoint the stage would reach. The number of targets, 0 on failure.
static uint8_t update_task_check_dfu(UpdateTask* update_task, const DfuUpdateTask* page_task, bool shown) {
    uint8_t crc_progress = 0;
    if(shown) update_task_checkpoint<UpdateCheckpointDfuImage>(update_task);
    uint8_t targets = 0;
    if(update_task_open_file(update_task, update_task->manifest->firmware_dfu_image) &&
       (shown ? dfu_file_validate_crc(update_task->file, update_task_file_progress, update_task)
              : dfu_file_validate_crc(update_task->file, update_task_note_progress, &crc_progress))) {
        targets = dfu_file_validate_headers(update_task->file, &vantrel_dfu_params);
    }
    if(targets == 0) {
        TOVI_LOG_E(TAG, "DFU image refused: its CRC or headers are wrong");
        if(!shown) update_task_fail_at(update_task, UpdateTaskStageValidateDFUImage, crc_progress);
        return 0;
    }

    if(shown) update_task_checkpoint<UpdateCheckpointFlashWrite>(update_task);
    DfuUpdateTask plan_task = *page_task;
    plan_task.context = &plan_task.layout;
    DfuWalkSummary plan;
    const DfuWalkResult planned =
        dfu_file_plan_targets(&plan_task, update_task->file, targets, update_task_log_element, &plan);
    if(planned != DfuWalkOk) {
        TOVI_LOG_E(TAG, "DFU image refused: %s", dfu_walk_text(planned));
    } else if(plan.bytes_written == 0) {
        TOVI_LOG_E(TAG, "DFU image refused: none of its %lu elements writes into the flash 0x%08lX-0x%08lX",
                   (unsigned long)plan.elements, (unsigned long)plan_task.layout.flash_base,
                   (unsigned long)plan_task.layout.free_end);
    } else {
        return targets;
    }
    if(!shown) update_task_fail_at<UpdateCheckpointFlashWrite>(update_task);
    return 0;
}

static bool update_task_write_dfu(UpdateTask* update_task) {
    uint32_t words[TOVI_HAL_FLASH_OB_TOTAL_VALUES];
    DfuUpdateTask page_task = {
        .task_cb = update_task_flash_program_page,
        .progress_cb = update_task_file_progress,
        .layout = update_task_guarded_layout(words),
        .context = update_task,
    };

    // Decided before the first erase: an image that cannot be written whole leaves the old
    // firmware in place.
    const uint8_t valid_targets = update_task_check_dfu(update_task, &page_task, true);
    if(valid_targets == 0) return false;
    if(!dfu_file_process_targets(&page_task, update_task->file, valid_targets)) return false;

    page_task.task_cb = page_task_compare_flash;
    update_task_checkpoint<UpdateCheckpointFlashCompare>(update_task);
    return dfu_file_process_targets(&page_task, update_task->file, valid_targets);
}

// Before the first stage that changes the device (the radio stage deletes the installed stack
// and stages the new one over free flash, possibly over the old firmware's pages; the option
// stage rewrites the option bytes), everything a later stage would refuse that the device can
// know already: the staging area against WRP and PCROP, the option words against what may be
// written, and the firmware image with its plan on the flash as the radio and option stages
// will leave it. A failure is reported at the checkpoint of the stage that would refuse: a bad
// firmware file costs neither the installed stack nor the option bytes.
static bool update_task_preflight(UpdateTask* update_task) {
    const UpdateManifest* manifest = update_task->manifest;
    const uint8_t groups = update_task->state.groups;
    uint32_t words[TOVI_HAL_FLASH_OB_TOTAL_VALUES];
    UpdateFlashLayout layout = update_task_guarded_layout(words);

    if(groups & UpdateTaskStageGroupRadio) {
        if(!update_task_open_file(update_task, manifest->radio_image)) {
            return update_task_fail_at<UpdateCheckpointRadioImage>(update_task);
        }
        const uint64_t size = storage_file_size(update_task->file);
        const UpdateFlashGuard guard = update_check_flash_guard(&layout, manifest->radio_address, size);
        if(guard != UpdateFlashFree) {
            TOVI_LOG_E(TAG, "Radio image refused: its staging area 0x%08lX (%lu bytes) holds %s",
                       (unsigned long)manifest->radio_address, (unsigned long)size,
                       update_check_flash_guard_text(guard));
            return update_task_fail_at(update_task, UpdateTaskStageRadioImageValidate,
                                       crc32_calc_file_last_progress(static_cast<uint32_t>(size)));
        }
        // The staging write may take pages of a large old firmware: the new one must then be
        // known to fit what the new stack leaves.
        layout.free_end = update_check_free_end_after_radio(&layout, manifest->radio_address);
    }

    if(groups & UpdateTaskStageGroupOptionBytes) {
        const ToviHalFlashRawOptionByteData* stored = tovi_hal_flash_ob_get_raw_ptr();
        uint32_t stored_words[TOVI_HAL_FLASH_OB_TOTAL_VALUES];
        for(size_t i = 0; i < TOVI_HAL_FLASH_OB_TOTAL_VALUES; i++) stored_words[i] = stored->obs[i].values.base;
        uint8_t word = 0;
        const UpdateObPlanVerdict verdict = update_check_ob_plan(
            stored_words, manifest->ob_reference.bytes, manifest->ob_compare_mask.bytes, manifest->ob_write_mask.bytes,
            TOVI_HAL_FLASH_OB_WRITABLE_WORDS, words, &word);
        if(verdict != UpdateObPlanOk) {
            TOVI_LOG_E(TAG, "Option bytes refused at word %d: %s", (int)word, update_check_ob_plan_text(verdict));
            // The option stage ends on its last word's checkpoint.
            update_task_fail_at<UpdateCheckpointOptionPlan>(update_task);
            update_task_set_progress(update_task, UpdateTaskStageOBError, 0);
            return false;
        }
    }

    if(groups & UpdateTaskStageGroupFirmware) {
        const DfuUpdateTask page_task = {
            .task_cb = update_task_flash_program_page,
            .progress_cb = update_task_file_progress,
            .layout = layout,
            .context = update_task,
        };
        if(update_task_check_dfu(update_task, &page_task, false) == 0) return false;
    }
    return true;
}

void update_task_wait_for_restart(UpdateTask* update_task) {
    update_task_checkpoint<UpdateCheckpointC2Restart>(update_task);
    tovi_delay_ms(C2_RESTART_TIMEOUT_MS);
    tovi_crash("C2 timeout");
}

// The radio image's footer: the last bytes of the file. Kind None when the file is too short
// or cannot be read.
static StackFooter update_task_read_stack_footer(File* file, uint64_t size) {
    StackFooter footer;
    memset(&footer, 0, sizeof(footer));
    uint8_t tail[STACK_FOOTER_SIZE];
    if(size < STACK_FOOTER_SIZE || !storage_file_seek(file, static_cast<uint32_t>(size - STACK_FOOTER_SIZE), true) ||
       storage_file_read(file, tail, sizeof(tail)) != sizeof(tail)) {
        return footer;
    }
    stack_footer_parse(tail, size, &footer);
    return footer;
}

// CRC, footer and staging address of the radio image on the card, checked before anything
// of the installed stack is touched: a package that can never install must not cost the
// device its wireless stack. The address must be the one FUS finds the image at once the old
// stack is deleted.
static bool update_task_validate_radio_image(UpdateTask* update_task) {
    UpdateManifest* manifest = update_task->manifest;
    update_task_checkpoint<UpdateCheckpointRadioImage>(update_task);
    if(!update_task_open_file(update_task, manifest->radio_image)) return false;

    const uint32_t crc = crc32_calc_file(update_task->file, update_task_file_progress, update_task);
    tovi_check(storage_file_is_open(update_task->file));
    const uint64_t file_size = storage_file_size(update_task->file);
    const StackFooter footer = update_task_read_stack_footer(update_task->file, file_size);

    const BleGlueC2Info* c2 = ble_glue_get_c2_info();
    const UpdateFlashLayout layout = update_task_flash_layout();
    const bool stack_installed = c2->VersionMajor != 0 || c2->VersionMinor != 0;
    const UpdateRadioTarget target = {
        .flash_base = layout.flash_base,
        .page_size = layout.page_size,
        .fus_start = update_check_radio_fus_start(&layout, stack_installed),
        .fus_major = c2->FusVersionMajor,
    };
    const auto& v = manifest->radio_version.version;
    const UpdateRadioVersion version = {v.major, v.minor, v.sub, v.branch, v.release, v.type};
    const UpdateRadioImageVerdict verdict =
        update_check_radio_image(&target, &footer, manifest->radio_address, crc, manifest->radio_crc, &version);
    if(verdict != UpdateRadioImageOk) {
        TOVI_LOG_E(TAG, "Radio image refused: %s (%s, %lu bytes, version %08lX, at 0x%08lX; FUS 0x%08lX finds it at 0x%08lX)",
                   update_check_radio_image_text(verdict), stack_footer_kind_text(footer.kind),
                   (unsigned long)file_size, (unsigned long)footer.version, (unsigned long)manifest->radio_address,
                   (unsigned long)target.fus_start, (unsigned long)update_check_radio_address(&target, &footer));
        return false;
    }
    return true;
}

static bool update_task_write_stack(UpdateTask* update_task) {
    UpdateManifest* manifest = update_task->manifest;
    TOVI_LOG_W(TAG, "Writing stack");
    if(!update_task_validate_radio_image(update_task)) return false;

    const size_t page_size = tovi_hal_flash_get_page_size();
    const uint32_t size = static_cast<uint32_t>(storage_file_size(update_task->file));
    if(!storage_file_seek(update_task->file, 0, true)) return false;

    update_task_checkpoint<UpdateCheckpointStackWrite>(update_task);
    uint8_t* buffer = static_cast<uint8_t*>(malloc(page_size));
    uint32_t offset = 0;
    while(offset < size) {
        uint32_t want = size - offset;
        if(want > page_size) want = static_cast<uint32_t>(page_size);
        size_t got = storage_file_read(update_task->file, buffer, want);
        if(got == 0) break;
        int16_t page = tovi_hal_flash_get_page_number(manifest->radio_address + offset);
        if(page < 0) break;
        if(!update_task_flash_program_page(static_cast<uint8_t>(page), buffer, static_cast<uint16_t>(got))) break;
        offset += static_cast<uint32_t>(got);
        update_task_set_progress(update_task, UpdateTaskStageProgress,
                                 static_cast<uint8_t>(static_cast<uint64_t>(offset) * 100u / size));
    }
    free(buffer);
    if(offset != size) return false;

    // Remembered across the install's restart: if the stack that then runs is still not the
    // package's, the next run stops instead of deleting it again.
    tovi_hal_rtc_set_flag(ToviHalRtcFlagC2Update);
    update_task_checkpoint<UpdateCheckpointStackInstall>(update_task);
    if(ble_glue_fus_stack_install(manifest->radio_address, 0) == BleGlueCommandResultError) return false;

    update_task_checkpoint<UpdateCheckpointStackInstallWait>(update_task);
    if(ble_glue_fus_wait_operation() != BleGlueCommandResultOK) return false;

    update_task_checkpoint<UpdateCheckpointStackInstalled>(update_task);
    update_task_wait_for_restart(update_task);
}

bool update_task_remove_stack(UpdateTask* update_task) {
    TOVI_LOG_W(TAG, "Removing stack");
    update_task_checkpoint<UpdateCheckpointStackRemove>(update_task);
    if(ble_glue_fus_stack_delete() == BleGlueCommandResultError) return false;

    update_task_checkpoint<UpdateCheckpointStackRemoveWait>(update_task);
    if(ble_glue_fus_wait_operation() != BleGlueCommandResultOK) return false;

    update_task_checkpoint<UpdateCheckpointStackRemoved>(update_task);
    update_task_wait_for_restart(update_task);
}

// Gathers the version fields into the plain record that the update check compares, in the same
// field order as the package's version built from the manifest.
static UpdateRadioVersion update_task_running_version(const BleGlueC2Info* c2) {
    return {c2->VersionMajor, c2->VersionMinor, c2->VersionSub, c2->VersionBranch, c2->VersionReleaseType,
            c2->StackType};
}

// Any mode other than the two known ones becomes Unknown, so the decision code sees it as a case
// of its own instead of mistaking it for a running stack.
static UpdateRadioMode update_task_radio_mode(const BleGlueC2Info* c2) {
    if(c2->mode == BleGlueC2ModeFUS) return UpdateRadioModeFus;
    if(c2->mode == BleGlueC2ModeStack) return UpdateRadioModeStack;
    return UpdateRadioModeUnknown;
}

// Returns only when the stack is up to date (true) or on failure (false).
static bool update_task_manage_radiostack(UpdateTask* update_task) {
    UpdateManifest* manifest = update_task->manifest;
    update_task_checkpoint<UpdateCheckpointC2Start>(update_task);
    if(!ble_glue_wait_for_c2_start(C2_START_TIMEOUT_MS)) return false;

    const BleGlueC2Info* c2 = ble_glue_get_c2_info();
    if(c2->mode == BleGlueC2ModeFUS) {
        TOVI_LOG_W(TAG, "Waiting for FUS to settle");
        update_task_checkpoint<UpdateCheckpointFusSettle>(update_task);
        const BleGlueCommandResult settled = ble_glue_fus_wait_operation();
        if(settled == BleGlueCommandResultRestartPending) {
            // A part whose FUS was never used: restart and ask again, once.
            TOVI_LOG_W(TAG, "FUS state unknown, restarting to ask again");
            tovi_hal_power_reset();
        }
        if(settled != BleGlueCommandResultOK) return false;
    }

    const UpdateRadioVersion running = update_task_running_version(c2);
    const auto& v = manifest->radio_version.version;
    const UpdateRadioVersion package = {v.major, v.minor, v.sub, v.branch, v.release, v.type};
    switch(update_check_radio_step(update_task_radio_mode(c2), &running, &package,
                                   tovi_hal_rtc_is_flag_set(ToviHalRtcFlagC2Update))) {
    case UpdateRadioStepUpToDate:
        TOVI_LOG_W(TAG, "Stack version is up2date");
        tovi_hal_rtc_reset_flag(ToviHalRtcFlagC2Update);
        ble_glue_fus_retry_clear();
        return true;
    case UpdateRadioStepInstalledMismatch:
        TOVI_LOG_E(TAG, "Installed stack %d.%d.%d.%d.%d type %d is not the package's %d.%d.%d.%d.%d type %d",
                   running.major, running.minor, running.sub, running.branch, running.release, running.type,
                   package.major, package.minor, package.sub, package.branch, package.release, package.type);
        update_task_checkpoint<UpdateCheckpointStackMismatch>(update_task);
        return false;
    case UpdateRadioStepSwitchToFus:
        if(!update_task_validate_radio_image(update_task)) return false;
        TOVI_LOG_W(TAG, "Restarting to FUS");
        tovi_hal_rtc_set_flag(ToviHalRtcFlagC2Update);
        update_task_checkpoint<UpdateCheckpointFusSwitch>(update_task);
        if(!tovi_hal_bt_ensure_c2_mode(BleGlueC2ModeFUS)) return false;
        update_task_wait_for_restart(update_task);
    case UpdateRadioStepForceRemove:
        if(!update_task_validate_radio_image(update_task)) return false;
        tovi_hal_rtc_reset_flag(ToviHalRtcFlagC2Update);
        TOVI_LOG_W(TAG, "Forcing stack removal (match)");
        return update_task_remove_stack(update_task);
    case UpdateRadioStepStartStack:
        TOVI_LOG_W(TAG, "Starting stack to check full version");
        update_task_checkpoint<UpdateCheckpointStackStart>(update_task);
        if(!tovi_hal_bt_ensure_c2_mode(BleGlueC2ModeStack)) return false;
        update_task_wait_for_restart(update_task);
    case UpdateRadioStepRemove:
        if(!update_task_validate_radio_image(update_task)) return false;
        return update_task_remove_stack(update_task);
    case UpdateRadioStepInstall:
        return update_task_write_stack(update_task);
    case UpdateRadioStepFail:
        break;
    }
    return false;
}

bool update_task_validate_optionbytes(UpdateTask* update_task) {
    update_task_checkpoint<UpdateCheckpointOptionBytes>(update_task);
    bool match = true;
    bool ob_dirty = false;
    const UpdateManifest* manifest = update_task->manifest;
    const ToviHalFlashRawOptionByteData* device_data = tovi_hal_flash_ob_get_raw_ptr();
    for(size_t idx = 0; idx < TOVI_HAL_FLASH_OB_TOTAL_VALUES; ++idx) {
        update_task_set_progress(update_task, UpdateTaskStageProgress, update_stage_option_word_progress(idx));
        const uint32_t device_value = device_data->obs[idx].values.base;
        const uint32_t compare_mask = manifest->ob_compare_mask.obs[idx].values.base;
        const uint32_t ref_value = manifest->ob_reference.obs[idx].values.base;
        const uint32_t write_mask = manifest->ob_write_mask.obs[idx].values.base;
        uint32_t fixed = 0;
        const UpdateObWordVerdict verdict =
            update_check_ob_word(device_value, ref_value, compare_mask, write_mask, &fixed);
        if(verdict == UpdateObWordMatch) {
            TOVI_LOG_D(TAG, "OB MATCH: #%d: real %08lX == %08lX (exp.)", (int)idx, (unsigned long)ref_value,
                       (unsigned long)ref_value);
            continue;
        }
        TOVI_LOG_E(TAG, "OB MISMATCH: #%d: real %08lX != %08lX (exp.), full %08lX", (int)idx,
                   (unsigned long)(device_value & compare_mask), (unsigned long)ref_value,
                   (unsigned long)device_value);
        match = false;
        if(verdict == UpdateObWordMismatch) continue;

        TOVI_LOG_W(TAG, "Fixing up OB byte #%d to %08lX", (int)idx, (unsigned long)fixed);
        const bool written = tovi_hal_flash_ob_set_word(idx, fixed);
        const uint32_t stored = tovi_hal_flash_ob_get_raw_ptr()->obs[idx].values.base;
        // Only a word that now holds the new value makes a reload worth it: reloading after a
        // refused write (a read-only word) would find the same mismatch and reset for ever.
        if(written && stored == fixed) ob_dirty = true;
        if(!written || (stored & compare_mask) != ref_value) {
            TOVI_LOG_W(TAG, "OB #%d is FUBAR (fixed&masked %08lX, not %08lX)", (int)idx, (unsigned long)fixed,
                       (unsigned long)ref_value);
        }
    }
    if(ob_dirty) {
        // The device resets as it reloads them; the next run validates again.
        TOVI_LOG_W(TAG, "OBs were changed, applying");
        if(!tovi_hal_flash_ob_apply()) match = false;
    }
    if(!match) update_task_set_progress(update_task, UpdateTaskStageOBError, 0);
    return match;
}

int32_t update_task_worker_flash_writer(void* context) {
    tovi_check(context);
    UpdateTask* update_task = static_cast<UpdateTask*>(context);
    bool success = false;
    do {
        if(!update_task_parse_manifest(update_task)) break;

        // Option programming cut short by a power loss is finished first: until then the
        // words it left half-written load as the chip's mismatch values, which leave CPU2 off
        // (no mailbox) and the flash read-protected, so no stage could run.
        if(!tovi_hal_flash_ob_complete_interrupted()) {
            update_task_fail_at<UpdateCheckpointOptionBytes>(update_task);
            update_task_set_progress(update_task, UpdateTaskStageOBError, 0);
            break;
        }

        // The firmware stage checks its own image before its first erase; the stages before
        // it change the device, so everything is checked ahead of them.
        if((update_task->state.groups & (UpdateTaskStageGroupRadio | UpdateTaskStageGroupOptionBytes)) &&
           !update_task_preflight(update_task)) {
            break;
        }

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
        update_task_checkpoint<UpdateCheckpointCompleted>(update_task);
        success = true;
    } while(false);

    if(!success) {
        // A later run must not take whatever stack then runs for one this run installed, and
        // may restart once more for FUS's first answer.
        tovi_hal_rtc_reset_flag(ToviHalRtcFlagC2Update);
        ble_glue_fus_retry_clear();
        update_task_set_progress(update_task, UpdateTaskStageError, 0);
        return -1;
    }
    return 0;
}
