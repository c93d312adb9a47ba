/*
 * Builds the updater application, runs its event loop and tears it down. View dispatcher events
 * pass through small callbacks to the scene manager, which hands them to the current scene.
 * Progress takes another path: the update task calls status_update_cb, which writes into the main
 * view's model. The Updater record is the context that ties these parts together.
 */
#include <stdlib.h>

#include "core/check.h"
#include "core/record.h"
#include "updater_i.h"
#include "views/updater_main.h"

// The result tells the dispatcher whether a scene consumed the event; for the main scene it is the
// value returned by updater_scene_main_on_event.
static bool updater_custom_event_callback(void* context, uint32_t event) {
    tovi_check(context);
    Updater* updater = (Updater*)context;
    return scene_manager_handle_custom_event(updater->scene_manager, event);
}

static bool updater_back_event_callback(void* context) {
    tovi_check(context);
    Updater* updater = (Updater*)context;
    return scene_manager_handle_back_event(updater->scene_manager);
}

static void updater_tick_event_callback(void* context) {
    tovi_check(context);
    Updater* updater = (Updater*)context;
    scene_manager_handle_tick_event(updater->scene_manager);
}

// Runs in the worker thread: only the locking view model is touched.
static void status_update_cb(const char* status, const uint8_t progress, bool failed, void* context) {
    updater_main_model_set_state((UpdaterMainView*)context, status, progress, failed);
}

extern "C" Updater* updater_alloc(const char* arg) {
    Updater* updater = (Updater*)malloc(sizeof(Updater));
    if(arg && arg[0]) {
        updater->startup_arg = tovi_string_alloc_set_str(arg);
        // Maps the generic storage prefix to the SD card: "/any/update/a" becomes "/ext/update/a".
        // Null and empty arguments both give an empty string, so startup_arg can be freed
        // unconditionally.
        tovi_string_replace_str(updater->startup_arg, "/any/", "/ext/", 0);
    } else {
        updater->startup_arg = tovi_string_alloc();
    }

    updater->storage = (Storage*)tovi_record_open(RECORD_STORAGE);
    updater->notification = (NotificationApp*)tovi_record_open(RECORD_NOTIFICATION);
    updater->gui = (Gui*)tovi_record_open(RECORD_GUI);

    updater->view_dispatcher = view_dispatcher_alloc();
    updater->scene_manager = scene_manager_alloc(&updater_scene_handlers, updater);
    view_dispatcher_set_event_callback_context(updater->view_dispatcher, updater);
    view_dispatcher_set_custom_event_callback(updater->view_dispatcher, updater_custom_event_callback);
    view_dispatcher_set_navigation_event_callback(updater->view_dispatcher, updater_back_event_callback);
    view_dispatcher_set_tick_event_callback(updater->view_dispatcher, updater_tick_event_callback,
                                            UPDATER_TICK_PERIOD_MS);
    view_dispatcher_attach_to_gui(updater->view_dispatcher, updater->gui, ViewDispatcherTypeFullscreen);

    updater->main_view = updater_main_alloc();
    view_dispatcher_add_view(updater->view_dispatcher, UpdaterViewMain, updater_main_get_view(updater->main_view));

    updater->loaded_manifest = NULL;
    updater->preparation_result = 0;
    updater->widget = NULL;
    // Must be zero before the loop runs, because the first idle tick already reads it.
    updater->idle_ticks = 0;

    updater->update_task = update_task_alloc();
    // The callback context is the view, not the Updater, so main_view has to exist by now.
    update_task_set_progress_cb(updater->update_task, status_update_cb, updater->main_view);

    // Comes last because entering the scene uses the storage, notification, dispatcher and main
    // view set up above.
    scene_manager_next_scene(updater->scene_manager, UpdaterSceneMain);
    return updater;
}

extern "C" void updater_free(Updater* updater) {
    tovi_check(updater);
    tovi_string_free(updater->startup_arg);

    // The task goes before the view: update_task_free joins the worker, whose progress callback
    // writes to main_view. The view in turn is removed from the dispatcher before it is freed.
    update_task_set_progress_cb(updater->update_task, NULL, NULL);
    update_task_free(updater->update_task);

    view_dispatcher_remove_view(updater->view_dispatcher, UpdaterViewMain);
    updater_main_free(updater->main_view);
    view_dispatcher_free(updater->view_dispatcher);
    scene_manager_free(updater->scene_manager);

    tovi_record_close(RECORD_GUI);
    tovi_record_close(RECORD_STORAGE);
    tovi_record_close(RECORD_NOTIFICATION);
    free(updater);
}

extern "C" int32_t updater_srv(void* p) {
    Updater* updater = updater_alloc((const char*)p);
    // Blocks for the application's whole life; cleanup starts when the dispatcher's loop ends.
    view_dispatcher_run(updater->view_dispatcher);
    updater_free(updater);
    return 0;
}
