/*
 * Runs the update without any user interface: the calling thread allocates the task, subscribes to
 * storage events and then sleeps on a thread flag. The storage callback does nothing but raise
 * that flag, so the worker is started from this loop and not from the thread that publishes the
 * event.
 */
#include "update_task_starter.h"
#include "update_task_i.h"

#include "core/log.h"
#include "core/pubsub.h"
#include "core/record.h"
#include "core/thread.h"
#include "storage.h"

#define TAG "UpdaterSrv"

namespace {

constexpr uint32_t kFlagCardMounted = 1u << 0;

void on_storage_event(const void* message, void* context) {
    const StorageEvent* event = static_cast<const StorageEvent*>(message);
    if(event->type == StorageEventTypeCardMount) {
        // The context is the waiting thread's id passed as a pointer, not an object to
        // dereference.
        tovi_thread_flags_set(reinterpret_cast<ToviThreadId>(context), kFlagCardMounted);
    }
}

void log_progress(const char* status, const uint8_t progress, bool failed, void* context) {
    (void)context;
    if(failed) {
        TOVI_LOG_E(TAG, "Update failed: %s", status);
    } else {
        TOVI_LOG_I(TAG, "%u%% %s", progress, status);
    }
}

} // namespace

void update_task_starter_run(void) {
    UpdateTask* task = update_task_alloc();
    update_task_set_progress_cb(task, log_progress, nullptr);
    Storage* storage = static_cast<Storage*>(tovi_record_open(RECORD_STORAGE));
    tovi_pubsub_subscribe(storage_get_pubsub(storage), on_storage_event,
                          reinterpret_cast<void*>(tovi_thread_get_current_id()));
    // The card may have been mounted before the subscription.
    if(storage_sd_status(storage) == FSE_OK) tovi_thread_flags_set(tovi_thread_get_current_id(), kFlagCardMounted);

    for(;;) {
        tovi_thread_flags_wait(kFlagCardMounted, ToviFlagWaitAny, ToviWaitForever);
        const UpdateTaskState* state = update_task_get_state(task);
        // A mount during a running or completed update changes nothing. After a failed run the
        // worker is stopped with another stage, so the next mount starts it again.
        if(tovi_thread_get_state(task->thread) == ToviThreadStateStopped && state->stage != UpdateTaskStageCompleted) {
            update_task_start(task);
        }
    }
}
