// The client side: each call becomes one request to the service, carried out by the
// transport (storage_transport.h) before the call returns.
#include <stdlib.h>
#include <string.h>

#include "core/check.h"
#include "core/log.h"
#include "core/thread.h"
#include "ll/ll_memory.h"
#include "storage_i.h"
#include "storage_transport.h"

#define TAG "StorageApi"

namespace {

// The reply counts bytes in 16 bits, so 65535 is the most one request can report;
// storage_file_read and storage_file_write split anything longer.
const size_t kMaxTransfer = UINT16_MAX;

// Trace pointers read as small numbers: their distance from the start of RAM.
const void* ram_offset(uintptr_t address) {
    return reinterpret_cast<const void*>(address - LL_SRAM1_BASE);
}
const void* ram_offset(const void* p) {
    return ram_offset(reinterpret_cast<uintptr_t>(p));
}

Storage* storage_of(File* file) {
    tovi_check(file);
    tovi_check(file->storage);
    return file->storage;
}

// Sends a command whose only argument is the handle. The whole reply is returned because the
// commands answer in different members: a close fills bool_value, a size fills uint64_value, and
// the caller must read the one its command writes.
SAReturn file_command(File* file, StorageCommand command) {
    Storage* storage = storage_of(file);
    SAData data = {};
    data.file.file = file;
    SAReturn ret = {};
    storage_transport_send(storage, command, &data, &ret);
    return ret;
}

// Open, and while the path is held by another handle wait for any close and try again.
// Subscribed before the first try, so a close between a failed try and the wait counts.
bool open_waiting(File* file, const char* path, bool is_dir, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    Storage* storage = storage_of(file);
    StorageCloseWatch watch;
    storage_transport_watch_closes(storage, &watch);
    bool result = false;
    for(;;) {
        // The handle is marked open before the service answers and stays marked if the open fails.
        // A later close or free relies on that: the service may have registered the handle before
        // its backend refused, and a close request is what takes that entry out.
        file->type = is_dir ? FileTypeOpenDir : FileTypeOpenFile;
        SAData data = {};
        SAReturn ret = {};
        if(is_dir) {
            // The id is taken here, on the caller's thread, because the service turns app data and
            // assets paths into folders named after the app this thread belongs to.
            data.dopen = {.file = file, .path = path, .thread_id = tovi_thread_get_current_id()};
            storage_transport_send(storage, StorageCommandDirOpen, &data, &ret);
        } else {
            data.fopen = {.file = file,
                          .path = path,
                          .access_mode = access_mode,
                          .open_mode = open_mode,
                          .thread_id = tovi_thread_get_current_id()};
            storage_transport_send(storage, StorageCommandFileOpen, &data, &ret);
        }
        result = ret.bool_value;
        // Only a held path is worth waiting for; any other error goes straight back with its code
        // in error_id. The close that ends the wait may be of another file, and then the next try
        // fails the same way and waits again.
        if(result || file->error_id != FSE_ALREADY_OPEN) break;
        storage_transport_wait_close(&watch);
    }
    // The loop is left only by break, so the watch, a local, is withdrawn before this frame goes
    // away.
    storage_transport_unwatch_closes(storage, &watch);
    return result;
}

FS_Error path_command(Storage* storage, StorageCommand command, const char* path) {
    SAData data = {};
    data.path = {.path = path, .thread_id = tovi_thread_get_current_id()};
    SAReturn ret = {};
    storage_transport_send(storage, command, &data, &ret);
    return ret.error_value;
}

FS_Error plain_command(Storage* storage, StorageCommand command) {
    SAData data = {};
    SAReturn ret = {};
    storage_transport_send(storage, command, &data, &ret);
    return ret.error_value;
}

} // namespace

File* storage_file_alloc(Storage* storage) {
    tovi_check(storage);
    File* file = static_cast<File*>(calloc(1, sizeof(File)));
    file->type = FileTypeClosed;
    file->storage = storage;
    TOVI_LOG_T(TAG, "File/Dir %p alloc", ram_offset(file));
    return file;
}

void storage_file_free(File* file) {
    tovi_check(file);
    // A handle still marked open, even after a failed open, must be closed first: the service's
    // registry may hold a pointer to it, which would outlive the memory.
    if(storage_file_is_open(file)) {
        if(storage_file_is_dir(file)) {
            storage_dir_close(file);
        } else {
            storage_file_close(file);
        }
    }
    TOVI_LOG_T(TAG, "File/Dir %p free", ram_offset(file));
    free(file);
}

// Reads the client's own mark and asks nothing of the service. It is true after a failed open as
// well, so the result of the open call, not this, tells whether the file can be used.
bool storage_file_is_open(File* file) {
    tovi_check(file);
    return file->type != FileTypeClosed;
}

bool storage_file_is_dir(File* file) {
    tovi_check(file);
    return file->type == FileTypeOpenDir;
}

FS_Error storage_file_get_error(File* file) {
    tovi_check(file);
    return file->error_id;
}

const char* storage_file_get_error_desc(File* file) {
    tovi_check(file);
    return filesystem_api_error_get_desc(file->error_id);
}

bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    bool result = open_waiting(file, path, false, access_mode, open_mode);
    TOVI_LOG_T(TAG, "File %p - %p open (%s)", ram_offset(file), ram_offset(file->file_id), path);
    return result;
}

bool storage_file_close(File* file) {
    bool result = file_command(file, StorageCommandFileClose).bool_value;
    TOVI_LOG_T(TAG, "File %p - %p closed", ram_offset(file), ram_offset(file->file_id));
    // Set whatever the result of the request, so the handle can be opened again or freed without a
    // second close.
    file->type = FileTypeClosed;
    return result;
}

size_t storage_file_read(File* file, void* buff, size_t bytes_to_read) {
    Storage* storage = storage_of(file);
    size_t total = 0;
    while(total < bytes_to_read) {
        // A length of 100000 goes out as 65535 and then 34465, each chunk placed after the bytes
        // already read. A length of 0 sends nothing and returns 0.
        uint16_t chunk = static_cast<uint16_t>(bytes_to_read - total < kMaxTransfer ? bytes_to_read - total : kMaxTransfer);
        SAData data = {};
        data.fread = {.file = file, .buff = static_cast<uint8_t*>(buff) + total, .bytes_to_read = chunk};
        SAReturn ret = {};
        storage_transport_send(storage, StorageCommandFileRead, &data, &ret);
        total += ret.uint16_value;
        // A chunk that comes back short ends the loop, such as at the end of the file; the total
        // still counts the bytes that arrived before an error.
        if(file->error_id != FSE_OK || ret.uint16_value < chunk) break;
    }
    return total;
}

size_t storage_file_write(File* file, const void* buff, size_t bytes_to_write) {
    Storage* storage = storage_of(file);
    size_t total = 0;
    while(total < bytes_to_write) {
        uint16_t chunk =
            static_cast<uint16_t>(bytes_to_write - total < kMaxTransfer ? bytes_to_write - total : kMaxTransfer);
        SAData data = {};
        data.fwrite = {.file = file, .buff = static_cast<const uint8_t*>(buff) + total, .bytes_to_write = chunk};
        SAReturn ret = {};
        storage_transport_send(storage, StorageCommandFileWrite, &data, &ret);
        total += ret.uint16_value;
        if(file->error_id != FSE_OK || ret.uint16_value < chunk) break;
    }
    return total;
}

bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    Storage* storage = storage_of(file);
    SAData data = {};
    data.fseek = {.file = file, .offset = offset, .from_start = from_start};
    SAReturn ret = {};
    storage_transport_send(storage, StorageCommandFileSeek, &data, &ret);
    return ret.bool_value;
}

// A return of 0 can mean the start of the file or a failed request; a handle the service doesn't
// know also gives 0, with error_id set to FSE_INVALID_PARAMETER.
uint64_t storage_file_tell(File* file) {
    return file_command(file, StorageCommandFileTell).uint64_value;
}

bool storage_file_truncate(File* file) {
    return file_command(file, StorageCommandFileTruncate).bool_value;
}

uint64_t storage_file_size(File* file) {
    return file_command(file, StorageCommandFileSize).uint64_value;
}

bool storage_file_sync(File* file) {
    return file_command(file, StorageCommandFileSync).bool_value;
}

bool storage_file_eof(File* file) {
    return file_command(file, StorageCommandFileEof).bool_value;
}

bool storage_dir_open(File* file, const char* path) {
    bool result = open_waiting(file, path, true, FSAM_READ, FSOM_OPEN_EXISTING);
    TOVI_LOG_T(TAG, "Dir %p - %p open (%s)", ram_offset(file), ram_offset(file->file_id), path);
    return result;
}

bool storage_dir_close(File* file) {
    bool result = file_command(file, StorageCommandDirClose).bool_value;
    TOVI_LOG_T(TAG, "Dir %p - %p closed", ram_offset(file), ram_offset(file->file_id));
    file->type = FileTypeClosed;
    return result;
}

bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    Storage* storage = storage_of(file);
    SAData data = {};
    data.dread = {.file = file, .fileinfo = fileinfo, .name = name, .name_length = name_length};
    SAReturn ret = {};
    storage_transport_send(storage, StorageCommandDirRead, &data, &ret);
    return ret.bool_value;
}

bool storage_dir_rewind(File* file) {
    return file_command(file, StorageCommandDirRewind).bool_value;
}

// The time is that of the last change to the whole storage, not to the file at the path. It is
// written only on FSE_OK; on an error the caller's variable keeps its old value.
FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp) {
    SAData data = {};
    data.ctimestamp = {.path = path, .timestamp = timestamp, .thread_id = tovi_thread_get_current_id()};
    SAReturn ret = {};
    storage_transport_send(storage, StorageCommandCommonTimestamp, &data, &ret);
    return ret.error_value;
}

FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo) {
    SAData data = {};
    data.cstat = {.path = path, .fileinfo = fileinfo, .thread_id = tovi_thread_get_current_id()};
    SAReturn ret = {};
    storage_transport_send(storage, StorageCommandCommonStat, &data, &ret);
    return ret.error_value;
}

FS_Error storage_common_remove(Storage* storage, const char* path) {
    return path_command(storage, StorageCommandCommonRemove, path);
}

FS_Error storage_common_mkdir(Storage* storage, const char* path) {
    return path_command(storage, StorageCommandCommonMkDir, path);
}

FS_Error storage_common_fs_info(Storage* storage, const char* fs_path, uint64_t* total_space, uint64_t* free_space) {
    SAData data = {};
    data.cfsinfo = {.fs_path = fs_path,
                    .total_space = total_space,
                    .free_space = free_space,
                    .thread_id = tovi_thread_get_current_id()};
    SAReturn ret = {};
    storage_transport_send(storage, StorageCommandCommonFSInfo, &data, &ret);
    return ret.error_value;
}

// Rewrites the caller's string in place and returns no error. Resolving can also create the app's
// data folder, so this is more than a text operation.
void storage_common_resolve_path(Storage* storage, ToviString* path) {
    tovi_check(path);
    SAData data = {};
    data.cresolvepath = {.path = path, .thread_id = tovi_thread_get_current_id()};
    SAReturn ret = {};
    storage_transport_send(storage, StorageCommandCommonResolvePath, &data, &ret);
}

// With check_subdir the order matters: path1 is the outer folder and path2 the one looked for
// inside it. A storage that isn't ready gives false too.
bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2, bool check_subdir) {
    SAData data = {};
    data.cequivpath = {
        .path1 = path1, .path2 = path2, .check_subdir = check_subdir, .thread_id = tovi_thread_get_current_id()};
    SAReturn ret = {};
    storage_transport_send(storage, StorageCommandCommonEquivalentPath, &data, &ret);
    return ret.bool_value;
}

bool storage_file_exists(Storage* storage, const char* path) {
    FileInfo info = {};
    // The stat must succeed before info is read. A directory gives false, and so does any error,
    // such as a storage that isn't ready.
    return storage_common_stat(storage, path, &info) == FSE_OK && !file_info_is_dir(&info);
}

bool storage_simply_remove(Storage* storage, const char* path) {
    FS_Error error = storage_common_remove(storage, path);
    // A path that was already missing counts as removed; a path held open gives false.
    return error == FSE_OK || error == FSE_NOT_EXIST;
}

FS_Error storage_sd_format(Storage* storage) {
    return plain_command(storage, StorageCommandSDFormat);
}

FS_Error storage_sd_unmount(Storage* storage) {
    return plain_command(storage, StorageCommandSDUnmount);
}

FS_Error storage_sd_mount(Storage* storage) {
    return plain_command(storage, StorageCommandSDMount);
}

FS_Error storage_sd_info(Storage* storage, SDInfo* info) {
    SAData data = {};
    data.sdinfo = {.info = info};
    SAReturn ret = {};
    storage_transport_send(storage, StorageCommandSDInfo, &data, &ret);
    return ret.error_value;
}

FS_Error storage_sd_status(Storage* storage) {
    return plain_command(storage, StorageCommandSDStatus);
}

ToviPubSub* storage_get_pubsub(Storage* storage) {
    tovi_check(storage);
    return storage->pubsub;
}

// Finds a free name by asking the service about one candidate after another. Nothing is reserved,
// so another thread may take the name before the caller creates the file. The result is the name
// alone, without folder or extension.
void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename, const char* fileextension,
                               ToviString* nextfilename, uint8_t max_len) {
    tovi_check(storage);
    ToviString* candidate = tovi_string_alloc_printf("%s/%s%s", dirname, filename, fileextension);
    uint16_t n = 0;
    // Any answer but FSE_OK ends the search, not just a missing file. With a.txt and a1.txt
    // present, the third stat asks for a2.txt and finds nothing, leaving n at 2.
    while(storage_common_stat(storage, tovi_string_get_cstr(candidate), nullptr) == FSE_OK) {
        n++;
        tovi_string_printf(candidate, "%s/%s%d%s", dirname, filename, n, fileextension);
    }
    if(n > 0 && max_len > strlen(filename)) {
        tovi_string_printf(nextfilename, "%s%d", filename, n);
    } else {
        tovi_string_set_str(nextfilename, filename);
    }
    tovi_string_free(candidate);
}
