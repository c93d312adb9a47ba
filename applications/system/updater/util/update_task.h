// The update engine: stages, weighted progress, status and error texts, and the worker
// thread that performs one update run.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "core/string.h"

#ifdef __cplusplus
extern "C" {
#endif

// The values are more than labels: they index the weight table, set the order in which points add
// up and appear in error codes. A new stage needs a table entry at the same position, and error
// stages must stay after Completed.
typedef enum : uint8_t {
    // Used in reports to update the percentage of the current stage without changing it.
    UpdateTaskStageProgress = 0,
    UpdateTaskStageReadManifest = 1,
    UpdateTaskStageIntBackup = 2,
    UpdateTaskStageRadioImageValidate = 3,
    UpdateTaskStageRadioErase = 4,
    UpdateTaskStageRadioWrite = 5,
    UpdateTaskStageRadioInstall = 6,
    UpdateTaskStageRadioBusy = 7,
    UpdateTaskStageOBValidation = 8,
    UpdateTaskStageValidateDFUImage = 9,
    UpdateTaskStageFlashWrite = 10,
    UpdateTaskStageFlashValidate = 11,
    UpdateTaskStageIntRestore = 12,
    UpdateTaskStageResourcesFileCleanup = 13,
    UpdateTaskStageResourcesDirCleanup = 14,
    UpdateTaskStageResourcesFileUnpack = 15,
    UpdateTaskStageSplashscreenInstall = 16,
    UpdateTaskStageCompleted = 17,
    UpdateTaskStageError = 18,
    UpdateTaskStageOBError = 19,
    UpdateTaskStageMAX = 20,
} UpdateTaskStage;

// Bits 1 to 7 can be combined in one uint8_t mask. Misc has no bit, so its stages never count
// toward the total.
typedef enum : uint8_t {
    UpdateTaskStageGroupMisc = 0,
    UpdateTaskStageGroupPreUpdate = 1 << 1,
    UpdateTaskStageGroupFirmware = 1 << 2,
    UpdateTaskStageGroupOptionBytes = 1 << 3,
    UpdateTaskStageGroupRadio = 1 << 4,
    UpdateTaskStageGroupPostUpdate = 1 << 5,
    UpdateTaskStageGroupResources = 1 << 6,
    UpdateTaskStageGroupSplashscreen = 1 << 7,
} UpdateTaskStageGroup;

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
