// The updater application record, its scenes, views and custom events.
#pragma once

#include <stdint.h>

#include "core/string.h"
#include "gui/gui.h"
#include "gui/scene_manager.h"
#include "gui/view_dispatcher.h"
#include "notification.h"
#include "storage.h"
#include "update_manifest.h"
#include "update_task.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct UpdaterMainView UpdaterMainView;

typedef enum {
    UpdaterSceneMain,
    UpdaterSceneNum,
} UpdaterScene;

typedef enum {
    UpdaterViewMain,
    UpdaterViewWidget, // not registered in this image
} UpdaterView;

typedef enum {
    UpdaterCustomEventUnknown,
    UpdaterCustomEventStartUpdate,
    UpdaterCustomEventRetryUpdate,
    UpdaterCustomEventCancelUpdate,
    UpdaterCustomEventSdUnmounted,
} UpdaterCustomEvent;

typedef struct {
    ToviString* status;
    uint8_t progress;
    uint8_t rendered_progress;
    bool failed;
} UpdaterProgressModel;

// Ticks of 500 ms without a running worker before the pending update is given up (~24.8 days).
#define UPDATER_IDLE_TICKS_MAX 4294966

#define UPDATER_TICK_PERIOD_MS 500

typedef struct {
    Gui* gui;
    NotificationApp* notification;
    SceneManager* scene_manager;
    ViewDispatcher* view_dispatcher;
    Storage* storage;
    UpdaterMainView* main_view;
    UpdateManifest* loaded_manifest; // stays null here
    uint32_t preparation_result;     // stays 0 here
    UpdateTask* update_task;
    void* widget; // stays null here
    ToviString* startup_arg;
    int32_t idle_ticks;
} Updater;

Updater* updater_alloc(const char* arg);
void updater_free(Updater* updater);
int32_t updater_srv(void* p);

extern const SceneManagerHandlers updater_scene_handlers;

void updater_scene_main_on_enter(void* context);
bool updater_scene_main_on_event(void* context, SceneManagerEvent event);
void updater_scene_main_on_exit(void* context);

#ifdef __cplusplus
}
#endif
