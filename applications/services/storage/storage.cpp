// The storage service: its thread, start-up, idle tick and status-bar icon.
#include <stdlib.h>

#include "core/check.h"
#include "core/log.h"
#include "core/record.h"
#include "assets_icons.h"
#include "storage_i.h"

// Carries out storage requests one at a time on a single thread. storage_srv builds the Storage
// record, makes it available to clients, then takes messages from its queue; when a wait ends
// without one, storage_tick polls the backends and compares the card's status with the icon.
// Request handling and ticks never overlap, because both run in this one loop.
#define TAG "Storage"

namespace {

// The event lives in this stack frame, so a subscriber must copy what it needs rather than keep
// the pointer.
void publish(Storage* app, StorageEventType type) {
    StorageEvent event = {.type = type};
    tovi_pubsub_publish(app->pubsub, &event);
}

} // namespace

// Every status other than OK and NotReady draws the failure icon; NotReady draws nothing.
void storage_sd_icon_draw_callback(Canvas* canvas, void* context) {
    Storage* app = static_cast<Storage*>(context);
    switch(app->storage[ST_EXT].status) {
    case StorageStatusOK:
        canvas_draw_icon(canvas, 0, 0, &I_SDcardMounted_11x8);
        break;
    case StorageStatusNotReady:
        break;
    default:
        canvas_draw_icon(canvas, 0, 0, &I_SDcardFail_11x8);
        break;
    }
}

Storage* storage_app_alloc(void) {
    Storage* app = static_cast<Storage*>(calloc(1, sizeof(Storage)));
    app->message_queue = tovi_message_queue_alloc(STORAGE_QUEUE_SIZE, sizeof(StorageMessage));
    app->pubsub = tovi_pubsub_alloc();

    for(size_t i = 0; i < STORAGE_COUNT; i++) {
        storage_data_init(&app->storage[i]);
        storage_data_timestamp(&app->storage[i]);
    }
    storage_ext_init(&app->storage[ST_EXT]);

    // Taken from the status found at start-up, so a card that is already mounted shows its icon at
    // once and storage_tick does not announce it as a new mount.
    app->sd_gui.enabled = app->storage[ST_EXT].status != StorageStatusNotReady;
    app->sd_gui.view_port = view_port_alloc();
    view_port_set_width(app->sd_gui.view_port, static_cast<uint8_t>(I_SDcardMounted_11x8.width));
    view_port_draw_callback_set(app->sd_gui.view_port, storage_sd_icon_draw_callback, app);
    view_port_enabled_set(app->sd_gui.view_port, app->sd_gui.enabled);
    Gui* gui = static_cast<Gui*>(tovi_record_open(RECORD_GUI));
    gui_add_view_port(gui, app->sd_gui.view_port, GuiLayerStatusBarLeft);
    tovi_record_close(RECORD_GUI);
    return app;
}

void storage_tick(Storage* app) {
    for(size_t i = 0; i < STORAGE_COUNT; i++) {
        StorageData* storage = &app->storage[i];
        if(storage->api.tick) storage->api.tick(storage);
    }

    // The card events are the edges of the icon's visibility.
    StorageStatus status = app->storage[ST_EXT].status;
    // sd_gui.enabled remembers the previous outcome, so an event fires once per change: NotReady
    // to OK publishes a mount, and a following tick that still sees OK publishes nothing.
    if(status == StorageStatusNotReady) {
        if(app->sd_gui.enabled) {
            app->sd_gui.enabled = false;
            view_port_enabled_set(app->sd_gui.view_port, false);
            TOVI_LOG_I(TAG, "SD card unmount");
            publish(app, StorageEventTypeCardUnmount);
        }
    } else if(!app->sd_gui.enabled) {
        app->sd_gui.enabled = true;
        view_port_enabled_set(app->sd_gui.view_port, true);
        if(status == StorageStatusOK) {
            TOVI_LOG_I(TAG, "SD card mount");
            publish(app, StorageEventTypeCardMount);
        } else {
            TOVI_LOG_I(TAG, "SD card mount error");
            publish(app, StorageEventTypeCardMountError);
        }
    }
}

int32_t storage_srv(void* p) {
    (void)p;
    Storage* app = storage_app_alloc();
    // Comes after the allocation, so a client that opens the record finds the queue and the pubsub
    // in place.
    tovi_record_create(RECORD_STORAGE, app);

    StorageMessage message;
    for(;;) {
        if(tovi_message_queue_get(app->message_queue, &message, STORAGE_IDLE_TICK_MS) == ToviStatusOk) {
            storage_process_message(app, &message);
        } else {
            storage_tick(app);
        }
    }
    return 0;
}
