#include "update_task_i.h"

#include <stdlib.h>

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/record.h"
#include "path.h"
#include "tovi_hal_power.h"
#include "tovi_hal_version.h"
#include "update_operation.h"

#define TAG "UpdWorker"

namespace {

// Relies on the enum order: the error stages come after Completed.
bool is_failure_stage(UpdateTaskStage stage) {
    return stage > UpdateTaskStageCompleted;
}

uint32_t stage_weight(UpdateTaskStage stage) {
    return stage < UpdateTaskStageMAX ? kUpdateStageShares.at[stage].weight : 0;
}

uint32_t points_of_groups(uint8_t groups, UpdateTaskStage below) {
    uint32_t sum = 0;
    for(uint32_t s = 0; s < below && s < UpdateTaskStageMAX; s++) {
        if(kUpdateStageShares.at[s].group & groups) sum += kUpdateStageShares.at[s].weight;
    }
    return sum;
}

// A nonzero return code skips the reset, so the failure stays on screen and the task can be
// started again.
void worker_state_changed(ToviThread* thread, ToviThreadState state, void* context) {
    (void)context;
    if(state == ToviThreadStateStopped && tovi_thread_get_return_code(thread) == 0) {
        tovi_delay_ms(10);
        tovi_hal_power_reset();
    }
}

} // namespace

const char* update_task_error_text(UpdateTaskStage stage, uint8_t percent) {
    return update_stage_error_text(stage, percent);
}

void update_task_set_progress(UpdateTask* update_task, UpdateTaskStage stage, uint8_t progress) {
    tovi_check(update_task);
    tovi_check(stage < UpdateTaskStageMAX);
    UpdateTaskState* st = &update_task->state;
    if(stage != UpdateTaskStageProgress) {
        TOVI_LOG_I(TAG, "Stage %d, progress %d", stage, progress);
    }

    uint32_t overall = 1;
    if(is_failure_stage(stage)) {
        if(is_failure_stage(st->stage)) return;
        const char* text = update_task_error_text(st->stage, st->stage_progress);
        tovi_string_printf(st->status, "%s\n#[%d-%d]", text, st->stage, st->stage_progress);
        // The console says why, in the screen's words.
        TOVI_LOG_E(TAG, "Update failed: %s #[%d-%d]", text, st->stage, st->stage_progress);
        st->stage = stage;
        if(st->total_progress_points != 0) overall = st->overall_progress;
    } else if(stage == UpdateTaskStageCompleted) {
        tovi_string_set_str(st->status, update_stage_text(stage));
        st->stage = stage;
        st->stage_progress = progress;
        if(st->total_progress_points != 0) overall = st->overall_progress;
    } else {
        if(stage != UpdateTaskStageProgress) {
            tovi_string_set_str(st->status, update_stage_text(stage));
            st->stage = stage;
            st->completed_stages_points = points_of_groups(st->groups, stage);
        }
        st->stage_progress = progress;
        if(st->total_progress_points != 0) {
            overall = ((stage_weight(st->stage) * progress) / 100 + st->completed_stages_points) * 100 /
                      st->total_progress_points;
            if(overall > 100) overall = 100;
        }
    }

    st->overall_progress = static_cast<uint8_t>(overall);
    if(update_task->status_change_cb) {
        update_task->status_change_cb(tovi_string_get_cstr(st->status), st->overall_progress,
                                      is_failure_stage(st->stage), update_task->status_change_cb_state);
    }
}

bool update_task_parse_manifest(UpdateTask* update_task) {
    tovi_check(update_task);
    UpdateTaskState* st = &update_task->state;
    st->total_progress_points = 0;
    st->completed_stages_points = 0;
    st->stage_progress = 0;
    st->overall_progress = 0;
    st->groups = 0;

    update_task_checkpoint<UpdateCheckpointManifest>(update_task);
    ToviString* manifest_path = tovi_string_alloc();
    UpdateManifest* manifest = update_task->manifest;
    bool ok = false;
    do {
        update_task_checkpoint<UpdateCheckpointUpdaterHw>(update_task);
        if(!tovi_hal_version_do_i_belong_here()) break;

        update_task_checkpoint<UpdateCheckpointManifestPointer>(update_task);
        if(!update_operation_get_current_package_manifest_path(update_task->storage, manifest_path)) break;

        path_extract_dirname(tovi_string_get_cstr(manifest_path), update_task->update_path);
        update_task_checkpoint<UpdateCheckpointManifestLoad>(update_task);
        if(!update_manifest_init(manifest, tovi_string_get_cstr(manifest_path))) break;

        update_task_checkpoint<UpdateCheckpointPackageVersion>(update_task);
        if(manifest->manifest_version < 2) break;

        update_task_checkpoint<UpdateCheckpointHwTarget>(update_task);
        const uint8_t hw_target = tovi_hal_version_get_hw_target();
        if(hw_target != 0 && manifest->target != hw_target) break;

        uint8_t groups = UpdateTaskStageGroupPreUpdate | UpdateTaskStageGroupPostUpdate;
        if(!tovi_string_empty(manifest->radio_image)) groups |= UpdateTaskStageGroupRadio;
        if(update_manifest_has_obdata(manifest)) groups |= UpdateTaskStageGroupOptionBytes;
        if(!tovi_string_empty(manifest->firmware_dfu_image)) groups |= UpdateTaskStageGroupFirmware;
        if(!tovi_string_empty(manifest->resource_bundle)) groups |= UpdateTaskStageGroupResources;
        if(!tovi_string_empty(manifest->splash_file)) groups |= UpdateTaskStageGroupSplashscreen;
        st->groups = groups;
        st->total_progress_points = points_of_groups(groups, UpdateTaskStageMAX);

        update_task_checkpoint<UpdateCheckpointDfuFile>(update_task);
        if((groups & UpdateTaskStageGroupFirmware) &&
           !update_task_check_file_exists(update_task, manifest->firmware_dfu_image)) {
            break;
        }

        update_task_checkpoint<UpdateCheckpointRadioFile>(update_task);
        if((groups & UpdateTaskStageGroupRadio) &&
           (!update_task_check_file_exists(update_task, manifest->radio_image) ||
            manifest->radio_version.version.type == 0)) {
            break;
        }

        update_task_checkpoint<UpdateCheckpointManifestDone>(update_task);
        ok = true;
    } while(false);
    tovi_string_free(manifest_path);
    return ok;
}

// The caller owns the returned string and must free it.
static ToviString* update_task_full_path(UpdateTask* update_task, const ToviString* filename) {
    ToviString* full = tovi_string_alloc_set(update_task->update_path);
    path_append(full, tovi_string_get_cstr(filename));
    return full;
}

// The task has one file handle, so opening a file closes the previous one.
bool update_task_open_file(UpdateTask* update_task, const ToviString* filename) {
    tovi_check(update_task);
    update_task_close_file(update_task);
    ToviString* full = update_task_full_path(update_task, filename);
    bool ok = storage_file_open(update_task->file, tovi_string_get_cstr(full), FSAM_READ, FSOM_OPEN_EXISTING);
    tovi_string_free(full);
    return ok;
}

void update_task_close_file(UpdateTask* update_task) {
    tovi_check(update_task);
    if(storage_file_is_open(update_task->file)) storage_file_close(update_task->file);
}

bool update_task_check_file_exists(UpdateTask* update_task, const ToviString* filename) {
    tovi_check(update_task);
    ToviString* full = update_task_full_path(update_task, filename);
    bool exists = storage_file_exists(update_task->storage, tovi_string_get_cstr(full));
    tovi_string_free(full);
    return exists;
}

UpdateTask* update_task_alloc(void) {
    UpdateTask* t = static_cast<UpdateTask*>(malloc(sizeof(UpdateTask)));
    // No stage has begun yet; the first named stage replaces this value.
    t->state.stage = UpdateTaskStageProgress;
    t->state.overall_progress = 0;
    t->state.stage_progress = 0;
    t->state.status = tovi_string_alloc();
    t->state.groups = 0;
    t->state.total_progress_points = 0;
    t->state.completed_stages_points = 0;
    t->manifest = update_manifest_alloc();
    t->storage = static_cast<Storage*>(tovi_record_open(RECORD_STORAGE));
    t->file = storage_file_alloc(t->storage);
    t->status_change_cb = nullptr;
    t->status_change_cb_state = nullptr;
    t->boot_mode = tovi_hal_rtc_get_boot_mode();
    t->update_path = tovi_string_alloc();

    // The worker gets the task as its context but does not run until update_task_start.
    t->thread = tovi_thread_alloc_ex(UPDATE_TASK_WORKER_NAME, UPDATE_TASK_WORKER_STACK_SIZE,
                                     update_task_worker_flash_writer, t);
    tovi_thread_set_priority(t->thread, ToviThreadPriorityNormal);
    tovi_thread_set_state_callback(t->thread, worker_state_changed);
    tovi_thread_set_state_context(t->thread, t);
    return t;
}

void update_task_free(UpdateTask* update_task) {
    tovi_check(update_task);
    // Waits for the worker first, because it uses the file, manifest and strings released below.
    tovi_thread_join(update_task->thread);
    tovi_thread_free(update_task->thread);
    storage_file_free(update_task->file);
    update_manifest_free(update_task->manifest);
    tovi_record_close(RECORD_STORAGE);
    tovi_string_free(update_task->update_path);
    tovi_string_free(update_task->state.status);
    free(update_task);
}

void update_task_set_progress_cb(UpdateTask* update_task, updateProgressCb cb, void* state) {
    tovi_check(update_task);
    update_task->status_change_cb = cb;
    // Clearing the callback also drops its context, so no stale pointer is kept.
    update_task->status_change_cb_state = cb ? state : nullptr;
}

// Makes no check of its own for a running worker; the caller tests update_task_is_running first,
// as the main scene does.
void update_task_start(UpdateTask* update_task) {
    tovi_check(update_task);
    tovi_thread_start(update_task->thread);
}

bool update_task_is_running(UpdateTask* update_task) {
    tovi_check(update_task);
    return tovi_thread_get_state(update_task->thread) == ToviThreadStateRunning;
}

const UpdateTaskState* update_task_get_state(UpdateTask* update_task) {
    tovi_check(update_task);
    return &update_task->state;
}
