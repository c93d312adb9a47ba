// The request exchanged between a client and the service: pointers into the caller's
// frame, valid because the caller blocks until the service releases its lock.
#pragma once

#include "core/event_flag.h"
#include "core/string.h"
#include "core/thread.h"
#include "filesystem_api_internal.h"
#include "storage_sd_api.h"

#ifdef __cplusplus
extern "C" {
#endif

// One-shot completion signal: bit 0x1 set by the service when the request is done.
typedef ToviEventFlag* ToviApiLock;
// Setting this bit ends the caller's wait, so the service must be finished with the request's
// pointers by then.
#define TOVI_API_LOCK_DONE 0x1u

typedef struct {
    File* file;
    const char* path;
    FS_AccessMode access_mode;
    FS_OpenMode open_mode;
    // The client's thread, carried along because aliases depend on the application that asks, and
    // the service runs on a thread of its own.
    ToviThreadId thread_id;
} SADataFOpen;

typedef struct {
    File* file;
    void* buff;
    // Sixteen bits limit one request to 65535 bytes; the count comes back in uint16_value.
    uint16_t bytes_to_read;
} SADataFRead;

typedef struct {
    File* file;
    const void* buff;
    uint16_t bytes_to_write;
} SADataFWrite;

typedef struct {
    File* file;
    // Unsigned, so a seek that is not from the start can only move forward from the current
    // position.
    uint32_t offset;
    bool from_start;
} SADataFSeek;

typedef struct {
    File* file;
    const char* path;
    ToviThreadId thread_id;
} SADataDOpen;

typedef struct {
    File* file;
    // May be null when the caller wants only the name.
    FileInfo* fileinfo;
    char* name;
    uint16_t name_length;
} SADataDRead;

typedef struct {
    const char* path;
    uint32_t* timestamp;
    ToviThreadId thread_id;
} SADataCTimestamp;

typedef struct {
    const char* path;
    FileInfo* fileinfo;
    ToviThreadId thread_id;
} SADataCStat;

typedef struct {
    const char* fs_path;
    uint64_t* total_space;
    uint64_t* free_space;
    ToviThreadId thread_id;
} SADataCFSInfo;

typedef struct {
    // Rewritten in place: this string is both the input and the answer.
    ToviString* path;
    ToviThreadId thread_id;
} SADataCResolvePath;

typedef struct {
    const char* path1;
    const char* path2;
    // When set, the question becomes whether path1 is path2 or one of its parent folders.
    bool check_subdir;
    ToviThreadId thread_id;
} SADataCEquivPath;

typedef struct {
    uint32_t id;
} SADataError;

// Serves the commands that need nothing but the handle, such as close, tell, size and rewind.
typedef struct {
    File* file;
} SADataFile;

typedef struct {
    const char* path;
    ToviThreadId thread_id;
} SADataPath;

typedef struct {
    SDInfo* info;
} SAInfo;

// The command decides which member is valid; reading another one would take its bytes for
// something else.
typedef union {
    SADataFOpen fopen;
    SADataFRead fread;
    SADataFWrite fwrite;
    SADataFSeek fseek;
    SADataDOpen dopen;
    SADataDRead dread;
    SADataCTimestamp ctimestamp;
    SADataCStat cstat;
    SADataCFSInfo cfsinfo;
    SADataCResolvePath cresolvepath;
    SADataCEquivPath cequivpath;
    SADataError error;
    SADataFile file;
    SADataPath path;
    SAInfo sdinfo;
} SAData;

// The member again follows from the command: bool for open, close and seek, uint16 for read and
// write, uint64 for tell and size, and FS_Error for the path and card commands that report an
// error.
typedef union {
    bool bool_value;
    uint16_t uint16_value;
    uint64_t uint64_value;
    FS_Error error_value;
    const char* cstring_value;
} SAReturn;

typedef enum {
    StorageCommandFileOpen = 0,
    StorageCommandFileClose = 1,
    StorageCommandFileRead = 2,
    StorageCommandFileWrite = 3,
    StorageCommandFileSeek = 4,
    StorageCommandFileTell = 5,
    StorageCommandFileTruncate = 6,
    StorageCommandFileSize = 7,
    StorageCommandFileSync = 8,
    StorageCommandFileEof = 9,
    StorageCommandDirOpen = 10,
    StorageCommandDirClose = 11,
    StorageCommandDirRead = 12,
    StorageCommandDirRewind = 13,
    StorageCommandCommonTimestamp = 14,
    StorageCommandCommonStat = 15,
    StorageCommandCommonRemove = 16,
    StorageCommandCommonMkDir = 17,
    StorageCommandCommonFSInfo = 18,
    StorageCommandSDFormat = 19,
    StorageCommandSDUnmount = 20,
    StorageCommandSDInfo = 21,
    StorageCommandSDStatus = 22,
    StorageCommandCommonResolvePath = 23,
    StorageCommandSDMount = 24,
    StorageCommandCommonEquivalentPath = 25,
} StorageCommand;

// data and return_data point to memory of the waiting client, so they must not be used once the
// lock is set.
typedef struct {
    ToviApiLock lock;
    StorageCommand command;
    SAData* data;
    SAReturn* return_data;
} StorageMessage;

#ifdef __cplusplus
}
#endif
