// The SD backend's FAT half: the storage API's file, directory and path calls over the FAT
// library's volume "0:", read-only. It touches no hardware, so a host tool serves a card
// image through it as the device serves its card. Runs on the storage thread only.
#include "storage_ext.h"

#include <stdio.h>
#include <stdlib.h>

#include "fat/fat.h"

namespace {

// Too large for the storage thread's stack.
FILINFO sd_fileinfo;

bool set_codes(File* file, FRESULT result) {
    file->internal_error_id = result;
    file->error_id = storage_ext_parse_error(result);
    return file->error_id == FSE_OK;
}

void fill_info(FileInfo* info, const FILINFO* entry) {
    info->size = entry->fsize;
    info->flags = (entry->fattrib & AM_DIR) ? FSF_DIRECTORY : 0;
}

FIL* file_object(void* ctx, File* file) {
    return static_cast<FIL*>(storage_get_storage_file_data(file, static_cast<StorageData*>(ctx)));
}

FATDIR* dir_object(void* ctx, File* file) {
    return static_cast<FATDIR*>(storage_get_storage_file_data(file, static_cast<StorageData*>(ctx)));
}

bool storage_ext_file_open(void* ctx, File* file, const char* path, FS_AccessMode access_mode,
                           FS_OpenMode open_mode) {
    uint8_t mode = 0;
    if(access_mode & FSAM_READ) mode |= FA_READ;
    if(access_mode & FSAM_WRITE) mode |= FA_WRITE;
    if(open_mode & FSOM_OPEN_ALWAYS) mode |= FA_OPEN_ALWAYS;
    if(open_mode & FSOM_OPEN_APPEND) mode |= FA_OPEN_APPEND;
    if(open_mode & FSOM_CREATE_NEW) mode |= FA_CREATE_NEW;
    if(open_mode & FSOM_CREATE_ALWAYS) mode |= FA_CREATE_ALWAYS;

    FIL* fp = static_cast<FIL*>(malloc(sizeof(FIL)));
    storage_set_storage_file_data(file, fp, static_cast<StorageData*>(ctx));
    return set_codes(file, f_open(fp, path, mode));
}

bool storage_ext_file_close(void* ctx, File* file) {
    FIL* fp = file_object(ctx, file);
    bool result = true;
    if(fp) {
        result = set_codes(file, f_close(fp));
        free(fp);
    }
    storage_set_storage_file_data(file, nullptr, static_cast<StorageData*>(ctx));
    return result;
}

uint16_t storage_ext_file_read(void* ctx, File* file, void* buff, uint16_t bytes_to_read) {
    uint32_t bytes_read = 0;
    set_codes(file, f_read(file_object(ctx, file), buff, bytes_to_read, &bytes_read));
    return static_cast<uint16_t>(bytes_read);
}

// The library is read-only: nothing is written, and the caller is told so.
uint16_t storage_ext_file_write(void* ctx, File* file, const void* buff, uint16_t bytes_to_write) {
    (void)ctx;
    (void)buff;
    (void)bytes_to_write;
    set_codes(file, FR_DENIED);
    return 0;
}

bool storage_ext_file_seek(void* ctx, File* file, uint32_t offset, bool from_start) {
    FIL* fp = file_object(ctx, file);
    uint64_t position = from_start ? offset : f_tell(fp) + offset;
    return set_codes(file, f_lseek(fp, position));
}

uint64_t storage_ext_file_tell(void* ctx, File* file) {
    file->error_id = FSE_OK;
    return f_tell(file_object(ctx, file));
}

bool storage_ext_file_truncate(void* ctx, File* file) {
    (void)ctx;
    return set_codes(file, FR_DENIED);
}

uint64_t storage_ext_file_size(void* ctx, File* file) {
    file->error_id = FSE_OK;
    return f_size(file_object(ctx, file));
}

bool storage_ext_file_sync(void* ctx, File* file) {
    // Nothing is ever pending on a read-only volume.
    (void)ctx;
    (void)file;
    return true;
}

bool storage_ext_file_eof(void* ctx, File* file) {
    file->error_id = FSE_OK;
    file->internal_error_id = 0;
    return f_eof(file_object(ctx, file));
}

bool storage_ext_dir_open(void* ctx, File* file, const char* path) {
    FATDIR* dp = static_cast<FATDIR*>(malloc(sizeof(FATDIR)));
    storage_set_storage_file_data(file, dp, static_cast<StorageData*>(ctx));
    return set_codes(file, f_opendir(dp, path));
}

bool storage_ext_dir_close(void* ctx, File* file) {
    FATDIR* dp = dir_object(ctx, file);
    bool result = true;
    if(dp) {
        result = set_codes(file, f_closedir(dp));
        free(dp);
    }
    storage_set_storage_file_data(file, nullptr, static_cast<StorageData*>(ctx));
    return result;
}

bool storage_ext_dir_read(void* ctx, File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    sd_fileinfo.fname[0] = '\0';
    FRESULT result = f_readdir(dir_object(ctx, file), &sd_fileinfo);
    set_codes(file, result);
    // A failed read is reported as such, not as the end of the directory.
    if(result == FR_OK) {
        if(fileinfo) fill_info(fileinfo, &sd_fileinfo);
        if(name && name_length > 0) snprintf(name, name_length, "%s", sd_fileinfo.fname);
        if(sd_fileinfo.fname[0] == '\0') file->error_id = FSE_NOT_EXIST;
    }
    return file->error_id == FSE_OK;
}

bool storage_ext_dir_rewind(void* ctx, File* file) {
    return set_codes(file, f_readdir(dir_object(ctx, file), nullptr));
}

FS_Error storage_ext_common_stat(void* ctx, const char* path, FileInfo* fileinfo) {
    (void)ctx;
    FRESULT result = f_stat(path, &sd_fileinfo);
    if(fileinfo && result == FR_OK) fill_info(fileinfo, &sd_fileinfo);
    return storage_ext_parse_error(result);
}

FS_Error storage_ext_common_not_ready(void* ctx, const char* path) {
    (void)ctx;
    (void)path;
    return FSE_NOT_READY;
}

FS_Error storage_ext_common_fs_info(void* ctx, const char* fs_path, uint64_t* total_space, uint64_t* free_space) {
    (void)ctx;
    (void)fs_path;
    (void)total_space;
    (void)free_space;
    return FSE_NOT_READY;
}

bool storage_ext_common_equivalent_path(const char* path1, const char* path2) {
    (void)path1;
    (void)path2;
    return false;
}

} // namespace

const FS_Api storage_ext_fat_api = {
    .file =
        {
            .open = storage_ext_file_open,
            .close = storage_ext_file_close,
            .read = storage_ext_file_read,
            .write = storage_ext_file_write,
            .seek = storage_ext_file_seek,
            .tell = storage_ext_file_tell,
            .truncate = storage_ext_file_truncate,
            .size = storage_ext_file_size,
            .sync = storage_ext_file_sync,
            .eof = storage_ext_file_eof,
        },
    .dir =
        {
            .open = storage_ext_dir_open,
            .close = storage_ext_dir_close,
            .read = storage_ext_dir_read,
            .rewind = storage_ext_dir_rewind,
        },
    .common =
        {
            .stat = storage_ext_common_stat,
            .remove = storage_ext_common_not_ready,
            .mkdir = storage_ext_common_not_ready,
            .fs_info = storage_ext_common_fs_info,
            .equivalent_path = storage_ext_common_equivalent_path,
        },
};

FS_Error storage_ext_parse_error(int32_t error) {
    switch(error) {
    case FR_OK: return FSE_OK;
    case FR_NOT_READY: return FSE_NOT_READY;
    case FR_NO_FILE:
    case FR_NO_PATH:
    case FR_NO_FILESYSTEM: return FSE_NOT_EXIST;
    case FR_INVALID_NAME: return FSE_INVALID_NAME;
    case FR_DENIED: return FSE_DENIED;
    case FR_EXIST: return FSE_EXIST;
    case FR_INVALID_OBJECT:
    case FR_INVALID_PARAMETER: return FSE_INVALID_PARAMETER;
    default: return FSE_INTERNAL;
    }
}

