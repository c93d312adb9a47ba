// The storage client API: every file, directory and card operation, run by the storage
// service on behalf of the calling thread, which blocks until it is done.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/pubsub.h"
#include "core/string.h"
#include "filesystem_api_defines.h"
#include "filesystem_api_internal.h"
#include "storage_sd_api.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_STORAGE "storage"

#define STORAGE_EXT_PATH_PREFIX "/ext"
#define STORAGE_INT_PATH_PREFIX "/int"
#define STORAGE_ANY_PATH_PREFIX "/any"
#define STORAGE_APP_DATA_PATH_PREFIX "/data"
#define STORAGE_APP_ASSETS_PATH_PREFIX "/assets"

typedef enum : uint8_t {
    StorageEventTypeCardMount = 0,
    StorageEventTypeCardUnmount = 1,
    StorageEventTypeCardMountError = 2,
    StorageEventTypeFileClose = 3,
    StorageEventTypeDirClose = 4,
} StorageEventType;

typedef struct {
    StorageEventType type;
} StorageEvent;

// Event-flag bit an opener waits on while its path is held open elsewhere.
#define StorageEventFlagFileClose (1u << 0)

// Handles
File* storage_file_alloc(Storage* storage);
void storage_file_free(File* file);
bool storage_file_is_open(File* file);
bool storage_file_is_dir(File* file);
FS_Error storage_file_get_error(File* file);
const char* storage_file_get_error_desc(File* file);

// Files
bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
bool storage_file_close(File* file);
size_t storage_file_read(File* file, void* buff, size_t bytes_to_read);
size_t storage_file_write(File* file, const void* buff, size_t bytes_to_write);
// A relative seek (from_start false) moves forward only.
bool storage_file_seek(File* file, uint32_t offset, bool from_start);
uint64_t storage_file_tell(File* file);
bool storage_file_truncate(File* file);
uint64_t storage_file_size(File* file);
bool storage_file_sync(File* file);
bool storage_file_eof(File* file);

// Directories
bool storage_dir_open(File* file, const char* path);
bool storage_dir_close(File* file);
// False at the end (error FSE_NOT_EXIST) or on failure; fileinfo and name may be null.
bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
bool storage_dir_rewind(File* file);

// Storage-wide; paths are full paths with their prefix.
FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp);
FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo);
FS_Error storage_common_remove(Storage* storage, const char* path);
FS_Error storage_common_mkdir(Storage* storage, const char* path);
FS_Error storage_common_fs_info(Storage* storage, const char* fs_path, uint64_t* total_space, uint64_t* free_space);
// Rewrites `path` in place with the aliases resolved (making /data folders as needed).
void storage_common_resolve_path(Storage* storage, ToviString* path);
// With check_subdir: whether path1 is path2 or one of its ancestors.
bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2, bool check_subdir);
bool storage_file_exists(Storage* storage, const char* path);
bool storage_simply_remove(Storage* storage, const char* path);

// SD card
FS_Error storage_sd_format(Storage* storage);
FS_Error storage_sd_unmount(Storage* storage);
FS_Error storage_sd_mount(Storage* storage);
FS_Error storage_sd_info(Storage* storage, SDInfo* info);
FS_Error storage_sd_status(Storage* storage);

// Storage events (payload StorageEvent), published on the service thread.
ToviPubSub* storage_get_pubsub(Storage* storage);

// dirname/filename[N]fileextension that does not exist yet; the result is filename or
// filename followed by N (the latter only when max_len exceeds the length of filename).
void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename, const char* fileextension,
                               ToviString* nextfilename, uint8_t max_len);

#ifdef __cplusplus
}
#endif
