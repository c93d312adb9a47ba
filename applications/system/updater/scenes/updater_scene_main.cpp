#include "core/check.h"
#include "core/log.h"
#include "notification_messages.h"
#include "tovi_hal_power.h"
#include "update_operation.h"
#include "updater_i.h"
#include "views/updater_main.h"

// Posts events instead of starting the task here, so the running and completed checks stay in
// updater_scene_main_on_event.
static void sd_mount_callback(const void* message, void* context) {
    const StorageEvent* event = (const StorageEvent*)message;
    Updater* updater = (Updater*)context;
    if(event->type == StorageEventTypeCardMount) {
        view_dispatcher_send_custom_event(updater->view_dispatcher, UpdaterCustomEventStartUpdate);
    } else if(event->type == StorageEventTypeCardUnmount) {
        view_dispatcher_send_custom_event(updater->view_dispatcher, UpdaterCustomEventSdUnmounted);
    }
}

[[noreturn]] static void updater_abort(void) {
    update_operation_disarm();
    // The console says so: the next boot is the normal firmware's, not the update's.
    TOVI_LOG_W("Updater", "Update disarmed, restarting into the normal firmware");
    tovi_hal_power_reset();
}

extern "C" void updater_scene_main_on_enter(void* context) {
    Updater* updater = (Updater*)context;
    notification_message(updater->notification, &sequence_display_backlight_enforce_on);

    // Subscribing before the status check leaves no gap in which a mount is missed. One mount may
    // then post two start events, which the handler's guards tolerate.
    ToviPubSubSubscription* subscription =
        tovi_pubsub_subscribe(storage_get_pubsub(updater->storage), sd_mount_callback, updater);
    updater_main_set_storage_pubsub(updater->main_view, subscription);

    // The card may have been mounted before the subscription.
    if(storage_sd_status(updater->storage) == FSE_OK) {
        view_dispatcher_send_custom_event(updater->view_dispatcher, UpdaterCustomEventStartUpdate);
    }

    updater_main_set_view_dispatcher(updater->main_view, updater->view_dispatcher);
    view_dispatcher_switch_to_view(updater->view_dispatcher, UpdaterViewMain);
}

extern "C" bool updater_scene_main_on_event(void* context, SceneManagerEvent event) {
    Updater* updater = (Updater*)context;
    bool consumed = false;

    if(event.type == SceneManagerEventTypeTick) {
        if(update_task_is_running(updater->update_task)) {
            // A tick with a running worker restarts the count. The comparison uses the value
            // before the increment, so the abort comes on idle tick 4294968 in a row, when the
            // counter holds 4294967.
            updater->idle_ticks = 0;
        } else if(updater->idle_ticks++ > UPDATER_IDLE_TICKS_MAX) {
            updater_abort();
        }
    } else if(event.type == SceneManagerEventTypeCustom) {
        switch(event.event) {
        case UpdaterCustomEventStartUpdate:
        case UpdaterCustomEventRetryUpdate:
            // A repeated start is dropped but still consumed. A failed run ends in a stage other
            // than Completed, so a retry passes.
            if(!update_task_is_running(updater->update_task) &&
               update_task_get_state(updater->update_task)->stage != UpdateTaskStageCompleted) {
                update_task_start(updater->update_task);
            }
            consumed = true;
            break;
        case UpdaterCustomEventCancelUpdate:
            // While the worker runs, a cancel is consumed without effect.
            if(!update_task_is_running(updater->update_task)) updater_abort();
            consumed = true;
            break;
        default:
            break;
        }
    }
    return consumed;
}

extern "C" void updater_scene_main_on_exit(void* context) {
    Updater* updater = (Updater*)context;
    notification_message(updater->notification, &sequence_display_backlight_enforce_auto);
    // The subscription must be read back from the view before the next line clears it.
    tovi_pubsub_unsubscribe(storage_get_pubsub(updater->storage), updater_main_get_storage_pubsub(updater->main_view));
    updater_main_set_storage_pubsub(updater->main_view, NULL);
    scene_manager_set_scene_state(updater->scene_manager, UpdaterSceneMain, 0);
}

// The handler arrays are indexed by UpdaterScene, so a new scene needs an entry at the same
// position in all three.
static const AppSceneOnEnterCallback updater_on_enter_handlers[] = {updater_scene_main_on_enter};
static const AppSceneOnEventCallback updater_on_event_handlers[] = {updater_scene_main_on_event};
static const AppSceneOnExitCallback updater_on_exit_handlers[] = {updater_scene_main_on_exit};

extern "C" const SceneManagerHandlers updater_scene_handlers = {
    .on_enter_handlers = updater_on_enter_handlers,
    .on_event_handlers = updater_on_event_handlers,
    .on_exit_handlers = updater_on_exit_handlers,
    .scene_num = UpdaterSceneNum,
};
