// One storage as the service keeps it: backend, mount status and the registry of the files
// and directories open on it. Touched only on the service thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/string.h"
#include "filesystem_api_internal.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    StorageStatusOK = 0,
    StorageStatusNotReady = 1,
    StorageStatusNotMounted = 2,
    StorageStatusNoFS = 3,
    StorageStatusNotAccessible = 4,
    StorageStatusErrorInternal = 5,
} StorageStatus;

typedef struct StorageData StorageData;

typedef struct {
    void (*tick)(StorageData* storage); // may be null
} StorageApi;

// A registry entry; owned by the registry.
typedef struct StorageFile {
    File* file;
    void* file_data;  // the backend's open-file or open-directory object
    ToviString* path; // full resolved path at open time
    struct StorageFile* next;
} StorageFile;

struct StorageData {
    const FS_Api* fs_api; // null while no backend is installed
    StorageApi api;
    void* data; // backend-private state
    StorageStatus status;
    StorageFile* files; // newest first
    uint32_t timestamp; // RTC seconds of the last change made through this storage
};

void storage_data_init(StorageData* storage);
StorageStatus storage_data_status(StorageData* storage);
const char* storage_data_status_text(StorageData* storage);
// Stamps the storage with the RTC time now.
void storage_data_timestamp(StorageData* storage);
uint32_t storage_data_get_timestamp(StorageData* storage);

void storage_push_storage_file(File* file, ToviString* path, StorageData* storage);
bool storage_pop_storage_file(File* file, StorageData* storage);
StorageFile* storage_get_file(File* file, StorageData* storage);
bool storage_has_file(File* file, StorageData* storage);
bool storage_path_already_open(ToviString* path, StorageData* storage);
size_t storage_open_files_count(StorageData* storage);
// Both require a registered file.
void storage_set_storage_file_data(File* file, void* file_data, StorageData* storage);
void* storage_get_storage_file_data(File* file, StorageData* storage);

#ifdef __cplusplus
}
#endif
