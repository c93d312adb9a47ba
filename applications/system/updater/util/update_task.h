// The update engine: stages, weighted progress, status and error texts, and the worker
// thread that performs one update run.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "core/string.h"
#include "update_stages.h"

#ifdef __cplusplus
extern "C" {
#endif

// Overall progress is the weighted share of total_progress_points; stage_progress is the
// percentage within the current stage. A total of 0 means the manifest has not yet been evaluated.
typedef struct {
    UpdateTaskStage stage;
    uint8_t overall_progress;
    uint8_t stage_progress;
    ToviString* status;
    uint8_t groups; // UpdateTaskStageGroup bits
    uint32_t total_progress_points;
    uint32_t completed_stages_points;
} UpdateTaskState;

typedef struct UpdateTask UpdateTask;

// The status pointer belongs to the task's string, which later reports rewrite, so copy the text
// if it must outlive the call.
typedef void (*updateProgressCb)(const char* status, const uint8_t progress, bool failed, void* state);

UpdateTask* update_task_alloc(void);
void update_task_free(UpdateTask* update_task);
void update_task_set_progress_cb(UpdateTask* update_task, updateProgressCb cb, void* state);
void update_task_start(UpdateTask* update_task);
bool update_task_is_running(UpdateTask* update_task);
// Returns the live state, not a snapshot, so fields can change while the worker runs.
const UpdateTaskState* update_task_get_state(UpdateTask* update_task);
void update_task_set_progress(UpdateTask* update_task, UpdateTaskStage stage, uint8_t progress);

#ifdef __cplusplus
}
#endif

// Reports reaching a named checkpoint: entering its stage, or progress within it. Resolved at
// compile time, so the image holds no checkpoint table.
template <UpdateCheckpointName name> void update_task_checkpoint(UpdateTask* update_task) {
    constexpr UpdateCheckpoint at = update_checkpoint(name);
    update_task_set_progress(update_task, at.enters ? at.stage : UpdateTaskStageProgress, at.progress);
}
