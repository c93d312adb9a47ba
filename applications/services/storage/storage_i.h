// The service object (record "storage") and the service's own steps.
#pragma once

#include "core/message_queue.h"
#include "core/pubsub.h"
#include "storage.h"
#include "storage_glue.h"
#include "storage_message.h"
#include "storage_ui_deps.h"

#ifdef __cplusplus
extern "C" {
#endif

// Comes to 2, so only ST_EXT and ST_INT are valid indexes into the storage array.
#define STORAGE_COUNT (ST_INT + 1)
#define STORAGE_QUEUE_SIZE 8
#define STORAGE_IDLE_TICK_MS 1000

// A path class. The first two values double as array indexes; ST_ANY and ST_ERROR are results of
// classification only and must not index the array.
typedef enum {
    ST_EXT = 0,
    ST_INT = 1,
    ST_ANY = 2,
    ST_ERROR = 3,
} StorageType;

typedef struct {
    ViewPort* view_port;
    bool enabled;
} StorageSDGui;

struct Storage {
    ToviMessageQueue* message_queue;
    StorageData storage[STORAGE_COUNT];
    StorageSDGui sd_gui;
    ToviPubSub* pubsub;
};

int32_t storage_srv(void* p);
Storage* storage_app_alloc(void);
void storage_tick(Storage* app);
void storage_process_message(Storage* app, StorageMessage* message);
// One request carried out, without the message around it: true when `event` is to be
// published (a close), which storage_process_message does.
bool storage_process_request(Storage* app, StorageCommand command, SAData* data, SAReturn* ret,
                             StorageEventType* event);

// Path operations (service thread).
StorageType storage_get_type_by_path(ToviString* path);
// Returns a pointer into the string's own buffer, so it is good only while the string is neither
// changed nor freed.
const char* cstr_path_without_vfs_prefix(ToviString* path);
void storage_path_trim_trailing_slashes(ToviString* path);
void storage_process_alias(Storage* app, ToviString* path, ToviThreadId thread_id, bool create_folders);
// Writes the output pointer only when it returns FSE_OK.
FS_Error storage_get_data(Storage* app, ToviString* path, StorageData** storage);
// Returns null when no registry holds the file.
StorageData* get_storage_by_file(File* file, StorageData* storages);

// The status-bar icon's draw callback (context: the Storage).
void storage_sd_icon_draw_callback(Canvas* canvas, void* context);

#ifdef __cplusplus
}
#endif
