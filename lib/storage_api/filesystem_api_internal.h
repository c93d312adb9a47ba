// The file handle and the backend operation table: what the service and its backends share.
#pragma once

#include <stdint.h>

#include "filesystem_api_defines.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Storage Storage;

typedef enum : uint8_t {
    FileTypeClosed = 0,
    FileTypeOpenDir = 1,
    FileTypeOpenFile = 2,
} FileType;

struct File {
    uint32_t file_id;          // identity of the registry entry while open; 0 before the first open
    FileType type;
    FS_Error error_id;         // outcome of the last operation
    int32_t internal_error_id; // the backend's own code for it
    Storage* storage;
};
typedef struct File File;

// Backend operations. `ctx` is the backend's StorageData; paths have the storage prefix
// removed (equivalent_path alone gets the full paths). Files and directories report their
// outcome in the File's error_id and internal_error_id.
typedef struct {
    bool (*const open)(void* ctx, File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
    bool (*const close)(void* ctx, File* file);
    uint16_t (*const read)(void* ctx, File* file, void* buff, uint16_t bytes_to_read);
    uint16_t (*const write)(void* ctx, File* file, const void* buff, uint16_t bytes_to_write);
    bool (*const seek)(void* ctx, File* file, uint32_t offset, bool from_start);
    uint64_t (*const tell)(void* ctx, File* file);
    bool (*const truncate)(void* ctx, File* file);
    uint64_t (*const size)(void* ctx, File* file);
    bool (*const sync)(void* ctx, File* file);
    bool (*const eof)(void* ctx, File* file);
} FS_File_Api;

typedef struct {
    bool (*const open)(void* ctx, File* file, const char* path);
    bool (*const close)(void* ctx, File* file);
    // fileinfo and name may be null.
    bool (*const read)(void* ctx, File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
    bool (*const rewind)(void* ctx, File* file);
} FS_Dir_Api;

typedef struct {
    FS_Error (*const stat)(void* ctx, const char* path, FileInfo* fileinfo);
    FS_Error (*const remove)(void* ctx, const char* path);
    FS_Error (*const mkdir)(void* ctx, const char* path);
    FS_Error (*const fs_info)(void* ctx, const char* fs_path, uint64_t* total_space, uint64_t* free_space);
    bool (*const equivalent_path)(const char* path1, const char* path2);
} FS_Common_Api;

typedef struct {
    const FS_File_Api file;
    const FS_Dir_Api dir;
    const FS_Common_Api common;
} FS_Api;

#ifdef __cplusplus
}
#endif
