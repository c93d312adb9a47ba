// Request processing on the service thread: path classes and aliases, storage selection,
// the registry of open files and the command table.
#include <string.h>

#include "core/check.h"
#include "core/pubsub.h"
#include "core/thread.h"
#include "storage_i.h"

namespace {

const size_t kPrefixLength = 4;

// fs_api is null until a backend is installed. Callers get here through storage_get_data, which
// wants StorageStatusOK, or through a registered file, so a backend must be in place before the
// status turns OK.
const FS_Api* api_of(StorageData* storage) {
    tovi_check(storage->fs_api != nullptr);
    return storage->fs_api;
}

// *No storage*: the file belongs to no registry.
StorageData* storage_of_file(Storage* app, File* file) {
    StorageData* storage = get_storage_by_file(file, app->storage);
    // The code goes into the client's own File, since the reply already carries the command's
    // count or flag.
    if(!storage) file->error_id = FSE_INVALID_PARAMETER;
    return storage;
}

FS_Error common_stat(Storage* app, ToviString* path, FileInfo* fileinfo) {
    StorageData* storage = nullptr;
    FS_Error error = storage_get_data(app, path, &storage);
    if(error != FSE_OK) return error;
    // fileinfo goes on unchanged, and the folder tests below pass null, so the backend's stat must
    // accept null as a mere test for existence.
    return api_of(storage)->common.stat(storage, cstr_path_without_vfs_prefix(path), fileinfo);
}

FS_Error common_mkdir(Storage* app, ToviString* path) {
    StorageData* storage = nullptr;
    FS_Error error = storage_get_data(app, path, &storage);
    if(error != FSE_OK) return error;
    // Stamped before the backend runs and kept if it fails, so the time marks attempts as well as
    // changes.
    storage_data_timestamp(storage);
    return api_of(storage)->common.mkdir(storage, cstr_path_without_vfs_prefix(path));
}

void make_folder_if_missing(Storage* app, const char* folder) {
    ToviString* path = tovi_string_alloc_set_str(folder);
    if(common_stat(app, path, nullptr) != FSE_OK) common_mkdir(app, path);
    tovi_string_free(path);
}

// Aliases are rewritten in place, so the work is done on a copy and the client's text stays as it
// was. The caller owns the copy; process frees it at its end.
ToviString* resolved_copy(Storage* app, const char* path, ToviThreadId thread_id, bool create_folders) {
    ToviString* copy = tovi_string_alloc_set_str(path);
    storage_process_alias(app, copy, thread_id, create_folders);
    return copy;
}

// FileOpen and DirOpen: selection, the already-open test, registration, backend open.
bool open_steps(Storage* app, File* file, ToviString* path, bool is_dir, FS_AccessMode access_mode,
                FS_OpenMode open_mode) {
    StorageData* storage = nullptr;
    file->error_id = storage_get_data(app, path, &storage);
    if(file->error_id != FSE_OK) return false;
    // Must run before the push below, or the file would find its own entry. It goes by the path
    // alone, without the access mode, so two readers of one file exclude each other too.
    if(storage_path_already_open(path, storage)) {
        file->error_id = FSE_ALREADY_OPEN;
        return false;
    }
    if(!is_dir && (access_mode & FSAM_WRITE)) storage_data_timestamp(storage);
    // Registered before the backend open because storing the backend's object needs an entry to
    // put it in. A failing open leaves the entry behind, so the client has to close the handle
    // even then.
    storage_push_storage_file(file, path, storage);
    const char* tail = cstr_path_without_vfs_prefix(path);
    if(is_dir) return api_of(storage)->dir.open(storage, file, tail);
    return api_of(storage)->file.open(storage, file, tail, access_mode, open_mode);
}

bool equivalent_path(Storage* app, const SADataCEquivPath* args) {
    ToviString* path1 = tovi_string_alloc_set_str(args->path1);
    ToviString* path2 = tovi_string_alloc_set_str(args->path2);
    storage_path_trim_trailing_slashes(path1);
    storage_path_trim_trailing_slashes(path2);
    storage_process_alias(app, path1, args->thread_id, false);
    storage_process_alias(app, path2, args->thread_id, false);
    if(args->check_subdir) {
        // Whether path1 is path2 or one of its ancestors.
        tovi_string_push_back(path1, '/');
        // The added slash keeps siblings apart. For "/ext/a" and "/ext/a/b", path2 is cut to its
        // first 7 characters, "/ext/a/", and matches path1; with "/ext/ab" the cut leaves
        // "/ext/ab", which differs from "/ext/a/".
        tovi_string_push_back(path2, '/');
        tovi_string_left(path2, tovi_string_size(path1));
    }
    bool result = false;
    StorageData* storage = nullptr;
    if(storage_get_type_by_path(path1) == storage_get_type_by_path(path2) &&
       storage_get_data(app, path1, &storage) == FSE_OK) {
        result = api_of(storage)->common.equivalent_path(tovi_string_get_cstr(path1), tovi_string_get_cstr(path2));
    }
    tovi_string_free(path1);
    tovi_string_free(path2);
    return result;
}

} // namespace

StorageType storage_get_type_by_path(ToviString* path) {
    const char* p = tovi_string_get_cstr(path);
    // After the prefix must come a slash or the end, so "/ext" and "/ext/a" pass while "/extra" is
    // an error and not taken for the external storage.
    if(tovi_string_size(path) > kPrefixLength && p[kPrefixLength] != '/') return ST_ERROR;
    // A shorter path takes part with its terminating zero, so "/ex" matches nothing.
    if(strncmp(p, STORAGE_EXT_PATH_PREFIX, kPrefixLength) == 0) return ST_EXT;
    if(strncmp(p, STORAGE_INT_PATH_PREFIX, kPrefixLength) == 0) return ST_INT;
    if(strncmp(p, STORAGE_ANY_PATH_PREFIX, kPrefixLength) == 0) return ST_ANY;
    return ST_ERROR;
}

const char* cstr_path_without_vfs_prefix(ToviString* path) {
    const char* p = tovi_string_get_cstr(path);
    size_t size = tovi_string_size(path);
    // The slash after the prefix stays: "/ext/a" gives "/a" and "/ext" gives an empty string. The
    // clamp puts a path shorter than the prefix at its terminating zero. The pointer goes into
    // path's own text, so it must not be used after path is changed or freed.
    return p + (size < kPrefixLength ? size : kPrefixLength);
}

void storage_path_trim_trailing_slashes(ToviString* path) {
    size_t size = tovi_string_size(path);
    while(size > 0 && tovi_string_get_char(path, size - 1) == '/') tovi_string_left(path, --size);
}

// Turns app and internal paths into external ones, in place; storage_get_data accepts no other
// kind, so this has to run first. Paths with none of the three prefixes pass unchanged. The app id
// comes from the thread id the client sent, since this code runs on the service thread and not on
// the client's.
void storage_process_alias(Storage* app, ToviString* path, ToviThreadId thread_id, bool create_folders) {
    if(tovi_string_start_with_str(path, STORAGE_APP_DATA_PATH_PREFIX)) {
        ToviString* folder = tovi_string_alloc_printf(STORAGE_EXT_PATH_PREFIX "/apps_data/%s", tovi_thread_get_appid(thread_id));
        tovi_string_replace_at(path, 0, strlen(STORAGE_APP_DATA_PATH_PREFIX), tovi_string_get_cstr(folder));
        if(create_folders && common_stat(app, folder, nullptr) != FSE_OK) {
            ToviString* apps_data = tovi_string_alloc_set_str(STORAGE_EXT_PATH_PREFIX "/apps_data");
            // The outer folder comes first, since the app's folder needs its parent. Both results
            // are dropped, so an apps_data folder that is already there doesn't stop the second
            // call.
            common_mkdir(app, apps_data);
            common_mkdir(app, folder);
            tovi_string_free(apps_data);
        }
        tovi_string_free(folder);
    } else if(tovi_string_start_with_str(path, STORAGE_APP_ASSETS_PATH_PREFIX)) {
        // No folder is made in this branch, whatever create_folders says; a missing assets folder
        // shows up as an error of the request itself.
        ToviString* folder = tovi_string_alloc_printf(STORAGE_EXT_PATH_PREFIX "/apps_assets/%s", tovi_thread_get_appid(thread_id));
        tovi_string_replace_at(path, 0, strlen(STORAGE_APP_ASSETS_PATH_PREFIX), tovi_string_get_cstr(folder));
        tovi_string_free(folder);
    } else if(tovi_string_start_with_str(path, STORAGE_INT_PATH_PREFIX)) {
        tovi_string_replace_at(path, 0, strlen(STORAGE_INT_PATH_PREFIX), STORAGE_EXT_PATH_PREFIX "/.int");
        // Made whatever create_folders says: the internal storage lives in this folder.
        make_folder_if_missing(app, STORAGE_EXT_PATH_PREFIX "/.int");
    }
}

FS_Error storage_get_data(Storage* app, ToviString* path, StorageData** storage) {
    // Aliases should be resolved by now: an int or any path still standing here gets
    // FSE_INVALID_NAME, like an unknown prefix. The output pointer is written only on FSE_OK.
    if(storage_get_type_by_path(path) != ST_EXT) return FSE_INVALID_NAME;
    if(app->storage[ST_EXT].status != StorageStatusOK) return FSE_NOT_READY;
    *storage = &app->storage[ST_EXT];
    return FSE_OK;
}

StorageData* get_storage_by_file(File* file, StorageData* storages) {
    StorageData* found = nullptr;
    // Asks the registries and not the handle's own fields, so a handle that was never opened or is
    // already closed gives null.
    for(size_t i = 0; i < STORAGE_COUNT; i++) {
        if(storage_has_file(file, &storages[i])) found = &storages[i];
    }
    return found;
}

namespace {

void publish(Storage* app, StorageEventType type) {
    StorageEvent event = {.type = type};
    tovi_pubsub_publish(app->pubsub, &event);
}

// The command table; `closed` is told of each close. One body for the service thread and a
// host tool's, inlined into each.
template <typename Closed>
void process(Storage* app, StorageCommand command, SAData* data, SAReturn* ret,
                                                   Closed closed) {
    StorageData* storage = nullptr;
    // Set only by the cases that resolve a copy and freed once after the switch, so a case has to
    // leave by break; a return would leak it.
    ToviString* path = nullptr;

    switch(command) {
    case StorageCommandFileOpen:
        path = resolved_copy(app, data->fopen.path, data->fopen.thread_id, true);
        ret->bool_value =
            open_steps(app, data->fopen.file, path, false, data->fopen.access_mode, data->fopen.open_mode);
        break;
    case StorageCommandFileClose:
        // The cases on an open handle write false or 0 first, which is what an unregistered handle
        // gets back, with storage_of_file's code in its error_id.
        ret->bool_value = false;
        if((storage = storage_of_file(app, data->file.file))) {
            ret->bool_value = api_of(storage)->file.close(storage, data->file.file);
            // The entry goes after the backend close, which may still need the object stored in
            // it, and before closed is told, so an open retried on that notice finds the path
            // free. It goes even if the backend's close fails.
            storage_pop_storage_file(data->file.file, storage);
            closed(StorageEventTypeFileClose);
        }
        break;
    case StorageCommandFileRead:
        ret->uint16_value = 0;
        if((storage = storage_of_file(app, data->fread.file))) {
            ret->uint16_value =
                api_of(storage)->file.read(storage, data->fread.file, data->fread.buff, data->fread.bytes_to_read);
        }
        break;
    case StorageCommandFileWrite:
        ret->uint16_value = 0;
        if((storage = storage_of_file(app, data->fwrite.file))) {
            storage_data_timestamp(storage);
            ret->uint16_value = api_of(storage)->file.write(storage, data->fwrite.file, data->fwrite.buff,
                                                            data->fwrite.bytes_to_write);
        }
        break;
    case StorageCommandFileSeek:
        ret->bool_value = false;
        if((storage = storage_of_file(app, data->fseek.file))) {
            ret->bool_value =
                api_of(storage)->file.seek(storage, data->fseek.file, data->fseek.offset, data->fseek.from_start);
        }
        break;
    case StorageCommandFileTell:
        ret->uint64_value = 0;
        if((storage = storage_of_file(app, data->file.file))) {
            ret->uint64_value = api_of(storage)->file.tell(storage, data->file.file);
        }
        break;
    case StorageCommandFileTruncate:
        ret->bool_value = false;
        if((storage = storage_of_file(app, data->file.file))) {
            storage_data_timestamp(storage);
            ret->bool_value = api_of(storage)->file.truncate(storage, data->file.file);
        }
        break;
    case StorageCommandFileSize:
        ret->uint64_value = 0;
        if((storage = storage_of_file(app, data->file.file))) {
            ret->uint64_value = api_of(storage)->file.size(storage, data->file.file);
        }
        break;
    case StorageCommandFileSync:
        ret->bool_value = false;
        if((storage = storage_of_file(app, data->file.file))) {
            storage_data_timestamp(storage);
            ret->bool_value = api_of(storage)->file.sync(storage, data->file.file);
        }
        break;
    case StorageCommandFileEof:
        ret->bool_value = false;
        if((storage = storage_of_file(app, data->file.file))) {
            ret->bool_value = api_of(storage)->file.eof(storage, data->file.file);
        }
        break;
    case StorageCommandDirOpen:
        // Folders are made for an open, so an app can list its data folder before it has stored
        // anything there.
        path = resolved_copy(app, data->dopen.path, data->dopen.thread_id, true);
        ret->bool_value = open_steps(app, data->dopen.file, path, true, FSAM_READ, FSOM_OPEN_EXISTING);
        break;
    case StorageCommandDirClose:
        ret->bool_value = false;
        if((storage = storage_of_file(app, data->file.file))) {
            ret->bool_value = api_of(storage)->dir.close(storage, data->file.file);
            storage_pop_storage_file(data->file.file, storage);
            closed(StorageEventTypeDirClose);
        }
        break;
    case StorageCommandDirRead:
        ret->bool_value = false;
        if((storage = storage_of_file(app, data->dread.file))) {
            ret->bool_value = api_of(storage)->dir.read(storage, data->dread.file, data->dread.fileinfo,
                                                        data->dread.name, data->dread.name_length);
        }
        break;
    case StorageCommandDirRewind:
        ret->bool_value = false;
        if((storage = storage_of_file(app, data->file.file))) {
            ret->bool_value = api_of(storage)->dir.rewind(storage, data->file.file);
        }
        break;
    case StorageCommandCommonTimestamp:
        // Queries resolve with create_folders false, so asking about a path doesn't create the
        // app's data folder.
        path = resolved_copy(app, data->ctimestamp.path, data->ctimestamp.thread_id, false);
        ret->error_value = storage_get_data(app, path, &storage);
        if(ret->error_value == FSE_OK) *data->ctimestamp.timestamp = storage_data_get_timestamp(storage);
        break;
    case StorageCommandCommonStat:
        path = resolved_copy(app, data->cstat.path, data->cstat.thread_id, false);
        ret->error_value = common_stat(app, path, data->cstat.fileinfo);
        break;
    case StorageCommandCommonRemove:
        path = resolved_copy(app, data->path.path, data->path.thread_id, false);
        ret->error_value = storage_get_data(app, path, &storage);
        if(ret->error_value == FSE_OK) {
            // A file or directory in the registry blocks the removal of its own path. The client
            // isn't made to wait, as it is for an open, but gets the error at once.
            if(storage_path_already_open(path, storage)) {
                ret->error_value = FSE_ALREADY_OPEN;
            } else {
                storage_data_timestamp(storage);
                ret->error_value = api_of(storage)->common.remove(storage, cstr_path_without_vfs_prefix(path));
            }
        }
        break;
    case StorageCommandCommonMkDir:
        path = resolved_copy(app, data->path.path, data->path.thread_id, true);
        ret->error_value = common_mkdir(app, path);
        break;
    case StorageCommandCommonFSInfo:
        path = resolved_copy(app, data->cfsinfo.fs_path, data->cfsinfo.thread_id, false);
        ret->error_value = storage_get_data(app, path, &storage);
        if(ret->error_value == FSE_OK) {
            ret->error_value = api_of(storage)->common.fs_info(storage, cstr_path_without_vfs_prefix(path),
                                                               data->cfsinfo.total_space, data->cfsinfo.free_space);
        }
        break;
    case StorageCommandSDFormat:
        storage = &app->storage[ST_EXT];
        // This doesn't go through storage_get_data, which wants StorageStatusOK: a card without a
        // usable filesystem must still get through, as that is what formatting is for. Only the
        // not-ready state is refused.
        if(storage->status == StorageStatusNotReady) {
            ret->error_value = FSE_NOT_READY;
        } else {
            ret->error_value = sd_format_card(storage);
            storage_data_timestamp(storage);
        }
        break;
    case StorageCommandSDUnmount:
        storage = &app->storage[ST_EXT];
        if(storage->status == StorageStatusNotReady) {
            ret->error_value = FSE_NOT_READY;
        } else if(storage_open_files_count(storage) > 0) {
            ret->error_value = FSE_DENIED;
        } else {
            sd_unmount_card(storage);
            storage_data_timestamp(storage);
            ret->error_value = FSE_OK;
        }
        break;
    case StorageCommandSDInfo:
        storage = &app->storage[ST_EXT];
        if(storage->status == StorageStatusNotReady) {
            ret->error_value = FSE_NOT_READY;
        } else {
            ret->error_value = sd_card_info(storage, data->sdinfo.info);
        }
        break;
    case StorageCommandSDStatus:
        switch(app->storage[ST_EXT].status) {
        case StorageStatusOK:
            ret->error_value = FSE_OK;
            break;
        case StorageStatusNotReady:
            ret->error_value = FSE_NOT_READY;
            break;
        // Not mounted, no filesystem, not accessible and internal error all come out as
        // FSE_INTERNAL; a client can't tell them apart from this reply.
        default:
            ret->error_value = FSE_INTERNAL;
            break;
        }
        break;
    case StorageCommandCommonResolvePath:
        storage_process_alias(app, data->cresolvepath.path, data->cresolvepath.thread_id, true);
        break;
    case StorageCommandSDMount:
        storage = &app->storage[ST_EXT];
        if(storage->status == StorageStatusNotReady) {
            ret->error_value = sd_mount_card(storage, true);
            storage_data_timestamp(storage);
        } else {
            ret->error_value = FSE_NOT_READY;
        }
        break;
    case StorageCommandCommonEquivalentPath:
        ret->bool_value = equivalent_path(app, &data->cequivpath);
        break;
    }

    if(path) tovi_string_free(path);
}

} // namespace

// For a caller that does its own publishing. event is written only when the result is true, and a
// request closes at most one handle, so one slot is enough.
bool storage_process_request(Storage* app, StorageCommand command, SAData* data, SAReturn* ret,
                             StorageEventType* event) {
    bool any = false;
    process(app, command, data, ret, [&](StorageEventType type) {
        *event = type;
        any = true;
    });
    return any;
}

void storage_process_message(Storage* app, StorageMessage* message) {
    process(app, message->command, message->data, message->return_data,
            [app](StorageEventType type) { publish(app, type); });
    // Has to come last: the client waiting on the lock may go on at once, and the request and
    // reply it built on its stack are gone when its call returns. Nothing reached through the
    // message may be used after this.
    tovi_event_flag_set(message->lock, TOVI_API_LOCK_DONE);
}
