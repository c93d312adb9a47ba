// Inside the update engine: the task record, shared by the task and its worker.
#pragma once

#include "core/thread.h"
#include "storage.h"
#include "tovi_hal_rtc.h"
#include "update_manifest.h"
#include "update_task.h"

#ifdef __cplusplus
extern "C" {
#endif

#define UPDATE_TASK_WORKER_NAME "UpdateWorker"
#define UPDATE_TASK_WORKER_STACK_SIZE 5120u

struct UpdateTask {
    UpdateTaskState state;
    ToviString* update_path;
    UpdateManifest* manifest;
    ToviThread* thread;
    Storage* storage;
    File* file;
    updateProgressCb status_change_cb;
    void* status_change_cb_state;
    ToviHalRtcBootMode boot_mode;
};

bool update_task_parse_manifest(UpdateTask* update_task);
bool update_task_open_file(UpdateTask* update_task, const ToviString* filename);
void update_task_close_file(UpdateTask* update_task);
bool update_task_check_file_exists(UpdateTask* update_task, const ToviString* filename);

int32_t update_task_worker_flash_writer(void* context);
bool update_task_validate_optionbytes(UpdateTask* update_task);
bool update_task_remove_stack(UpdateTask* update_task);
[[noreturn]] void update_task_wait_for_restart(UpdateTask* update_task);

// The error text for a failure at `stage` with `percent`, "Unknown error" without a row.
const char* update_task_error_text(UpdateTaskStage stage, uint8_t percent);

#ifdef __cplusplus
}
#endif
