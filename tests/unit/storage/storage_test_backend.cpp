// The SD backend of the tests: the card's mount states as the service sees them, and the
// backend table over either our FAT library (an image in memory) or a writable tree.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/kernel.h"
#include "fat/fat.h"
#include "storage_sd_notify.h"
#include "storage_test_support.h"

namespace storage_test {
namespace {

// Despite its name, true means that the next insertion still has to be handled, and false that the
// card has been taken in. Only poll and storage_ext_init change it.
bool g_was_present = true;
// The library keeps using this work area from f_mount until the unmount, so it has to live as long
// as the program.
FATFS g_fs;
// Prevents a second start of the service in one process from linking the driver again.
bool g_linked = false;

// Records what reaches the backend, in order and with the path exactly as received. Tests compare
// whole lists, so a changed wording or an extra call here makes them fail.
void call(const std::string& what) {
    card().calls.push_back(what);
}

// --- disk driver over the image; reads fail while the card is out ---

DSTATUS disk_initialize(uint8_t) {
    return card().present ? 0 : STA_NOINIT;
}
DSTATUS disk_status(uint8_t) {
    return card().present ? 0 : STA_NOINIT;
}
DRESULT disk_read(uint8_t, uint8_t* buffer, LBA_t sector, uint32_t count) {
    const auto& image = card().image;
    // The end is computed in 64 bits so that a large sector number plus the count cannot wrap
    // round and pass the check. Reading 2 sectors from sector 10 needs an image of at least 12
    // sectors, or 6144 bytes.
    uint64_t end = static_cast<uint64_t>(sector) + count;
    if(!card().present || end > image.size() / 512) return RES_ERROR;
    std::memcpy(buffer, image.data() + static_cast<size_t>(sector) * 512, count * 512u);
    return RES_OK;
}
DRESULT disk_write(uint8_t, const uint8_t*, LBA_t, uint32_t) {
    // The image is never changed: each write is answered as write-protected.
    return RES_WRPRT;
}
DRESULT disk_ioctl(uint8_t, uint8_t command, void* buffer) {
    if(!card().present) return RES_NOTRDY;
    // The division drops an incomplete last sector, so an image of 1300 bytes counts as 2 sectors.
    if(command == GET_SECTOR_COUNT) {
        *static_cast<uint32_t*>(buffer) = static_cast<uint32_t>(card().image.size() / 512);
        return RES_OK;
    }
    // A sync has nothing to flush because no write is ever accepted. Other commands are refused as
    // a bad parameter.
    return command == CTRL_SYNC ? RES_OK : RES_PARERR;
}
const FatDiskDriver kDriver{disk_initialize, disk_status, disk_read, disk_write, disk_ioctl};

FS_Error parse_error(FRESULT r) {
    switch(r) {
    case FR_OK:
        return FSE_OK;
    case FR_NOT_READY:
        return FSE_NOT_READY;
    case FR_NO_FILE:
    case FR_NO_PATH:
    // A volume without a filesystem is reported in the same way as a missing file or folder.
    case FR_NO_FILESYSTEM:
        return FSE_NOT_EXIST;
    case FR_INVALID_NAME:
        return FSE_INVALID_NAME;
    case FR_DENIED:
        return FSE_DENIED;
    case FR_EXIST:
        return FSE_EXIST;
    case FR_INVALID_OBJECT:
    case FR_INVALID_PARAMETER:
        return FSE_INVALID_PARAMETER;
    // Results without a case of their own, such as a disk error after the card was pulled, become
    // an internal error.
    default:
        return FSE_INTERNAL;
    }
}

// Keeps the library's own result next to the translated one and returns whether it was a success,
// so callers can pass the value straight on.
bool codes(File* file, FRESULT r) {
    file->internal_error_id = r;
    file->error_id = parse_error(r);
    return file->error_id == FSE_OK;
}

StorageData* sd(void* ctx) {
    return static_cast<StorageData*>(ctx);
}

// --- FAT backend ---

bool fat_file_open(void* ctx, File* file, const char* path, FS_AccessMode access, FS_OpenMode) {
    call(std::string("open ") + path);
    FIL* fil = new FIL();
    // Attached before the open is tried, so that after a failure the close still finds the object
    // and frees it.
    storage_set_storage_file_data(file, fil, sd(ctx));
    // Only the read bit is carried over, which fits a driver that refuses writes.
    uint8_t mode = (access & FSAM_READ) ? FA_READ : 0;
    return codes(file, f_open(fil, path, mode));
}
bool fat_file_close(void* ctx, File* file) {
    FIL* fil = static_cast<FIL*>(storage_get_storage_file_data(file, sd(ctx)));
    // The result is taken first because f_close still needs the object. It is then deleted even if
    // the close failed, and the registry pointer is cleared so that it does not point to freed
    // memory.
    bool ok = codes(file, f_close(fil));
    delete fil;
    storage_set_storage_file_data(file, nullptr, sd(ctx));
    return ok;
}
uint16_t fat_file_read(void* ctx, File* file, void* buff, uint16_t count) {
    // Noted before the read is tried, so tests can see how a long read is split into requests of
    // at most 65535 bytes, whatever their outcome.
    card().read_sizes.push_back(count);
    FIL* fil = static_cast<FIL*>(storage_get_storage_file_data(file, sd(ctx)));
    // Starts at zero so that a read which fails early reports no bytes. The value cannot exceed
    // count, so it fits the 16-bit result.
    uint32_t got = 0;
    codes(file, f_read(fil, buff, count, &got));
    return static_cast<uint16_t>(got);
}
uint16_t fat_file_write(void*, File*, const void*, uint16_t count) {
    // The size is noted for the tests, and zero tells the caller that nothing was written.
    card().write_sizes.push_back(count);
    return 0;
}
bool fat_file_seek(void* ctx, File* file, uint32_t offset, bool from_start) {
    FIL* fil = static_cast<FIL*>(storage_get_storage_file_data(file, sd(ctx)));
    // The offset is unsigned, so a relative seek only moves forward: from position 100 an offset
    // of 20 leads to 120.
    uint64_t target = from_start ? offset : f_tell(fil) + offset;
    return codes(file, f_lseek(fil, target));
}
uint64_t fat_file_tell(void* ctx, File* file) {
    file->error_id = FSE_OK;
    return f_tell(static_cast<FIL*>(storage_get_storage_file_data(file, sd(ctx))));
}
bool fat_file_truncate(void*, File*) {
    return true;
}
uint64_t fat_file_size(void* ctx, File* file) {
    file->error_id = FSE_OK;
    return f_size(static_cast<FIL*>(storage_get_storage_file_data(file, sd(ctx))));
}
bool fat_file_sync(void*, File*) {
    return true;
}
bool fat_file_eof(void* ctx, File* file) {
    file->error_id = FSE_OK;
    file->internal_error_id = 0;
    return f_eof(static_cast<FIL*>(storage_get_storage_file_data(file, sd(ctx))));
}
bool fat_dir_open(void* ctx, File* file, const char* path) {
    call(std::string("opendir ") + path);
    FATDIR* dir = new FATDIR();
    // As with files, the object is attached before the result is known and is freed by the close.
    storage_set_storage_file_data(file, dir, sd(ctx));
    return codes(file, f_opendir(dir, path));
}
bool fat_dir_close(void* ctx, File* file) {
    FATDIR* dir = static_cast<FATDIR*>(storage_get_storage_file_data(file, sd(ctx)));
    bool ok = codes(file, f_closedir(dir));
    delete dir;
    storage_set_storage_file_data(file, nullptr, sd(ctx));
    return ok;
}
void fill_info(FileInfo* info, const FILINFO& entry) {
    info->size = entry.fsize;
    info->flags = (entry.fattrib & AM_DIR) ? FSF_DIRECTORY : 0;
}
bool fat_dir_read(void* ctx, File* file, FileInfo* info, char* name, uint16_t name_length) {
    FATDIR* dir = static_cast<FATDIR*>(storage_get_storage_file_data(file, sd(ctx)));
    // Static, so it takes no stack from the calling thread. The next read overwrites it, which is
    // why the values are copied out to the caller.
    static FILINFO entry;
    codes(file, f_readdir(dir, &entry));
    if(info) fill_info(info, entry);
    if(name) std::snprintf(name, name_length, "%s", entry.fname);
    // At the end of a directory the library reports success with an empty name. That is turned
    // into "not exist", which makes the function return false and ends the caller's loop.
    if(entry.fname[0] == '\0') file->error_id = FSE_NOT_EXIST;
    return file->error_id == FSE_OK;
}
bool fat_dir_rewind(void* ctx, File* file) {
    // Passing null instead of an entry makes f_readdir go back to the start of the directory.
    return codes(file, f_readdir(static_cast<FATDIR*>(storage_get_storage_file_data(file, sd(ctx))), nullptr));
}
FS_Error fat_stat(void*, const char* path, FileInfo* info) {
    call(std::string("stat ") + path);
    static FILINFO entry;
    FRESULT r = f_stat(path, &entry);
    // The caller may pass null to ask only whether the path exists. On failure the caller's
    // structure is left untouched.
    if(info && r == FR_OK) fill_info(info, entry);
    return parse_error(r);
}
// Stands in the table for both remove and mkdir, so either one is recorded as "readonly" and
// refused.
FS_Error fat_not_ready(void*, const char* path) {
    call(std::string("readonly ") + path);
    return FSE_NOT_READY;
}
FS_Error fat_fs_info(void*, const char*, uint64_t*, uint64_t*) {
    return FSE_NOT_READY;
}
bool fat_equivalent(const char*, const char*) {
    return false;
}

// Within each group the functions are listed by position, so their order must follow the members
// of FS_Api.
const FS_Api kFatApi = {
    .file = {fat_file_open, fat_file_close, fat_file_read, fat_file_write, fat_file_seek, fat_file_tell,
             fat_file_truncate, fat_file_size, fat_file_sync, fat_file_eof},
    .dir = {fat_dir_open, fat_dir_close, fat_dir_read, fat_dir_rewind},
    .common = {fat_stat, fat_not_ready, fat_not_ready, fat_fs_info, fat_equivalent},
};

// --- writable tree ---

struct RamFile {
    // The key into the card's files. It is looked up again on each operation, so the handle never
    // holds a pointer to bytes that may move.
    std::string path;
    uint64_t position;
    FS_AccessMode access;
};
struct RamDir {
    std::string path;
    // Number of the next entry in the list that children() builds.
    size_t index;
};

std::string parent_of(const std::string& path) {
    size_t slash = path.rfind('/');
    // "/a/b" gives "/a", and "/a" gives the empty string, which is the root. The root itself also
    // gives the empty string.
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

bool set(File* file, FS_Error error) {
    file->error_id = error;
    file->internal_error_id = error;
    return error == FSE_OK;
}

bool ram_file_open(void* ctx, File* file, const char* path_c, FS_AccessMode access, FS_OpenMode mode) {
    std::string path = path_c;
    call("open " + path);
    auto& files = card().files;
    // Created and attached before any check, so each refusal below still leaves an object for the
    // close to delete.
    RamFile* f = new RamFile{path, 0, access};
    storage_set_storage_file_data(file, f, sd(ctx));
    // Must be read before files[path] is used, because that access creates a missing entry.
    bool exists = files.count(path) != 0;
    if(card().dirs.count(path)) return set(file, FSE_DENIED);
    if(mode == FSOM_OPEN_EXISTING && !exists) return set(file, FSE_NOT_EXIST);
    if(mode == FSOM_CREATE_NEW && exists) return set(file, FSE_EXIST);
    // A new file needs an existing folder: "/d/x" fails unless "/d" is there.
    if(!exists && !card().dirs.count(parent_of(path))) return set(file, FSE_NOT_EXIST);
    // The access creates a missing file, and clear empties an existing one for the mode that
    // always creates. In the other modes existing bytes stay.
    if(!exists || mode == FSOM_CREATE_ALWAYS) files[path].clear();
    // Only append starts at the end; the other modes keep position 0.
    if(mode == FSOM_OPEN_APPEND) f->position = files[path].size();
    return set(file, FSE_OK);
}
RamFile* ram_file(void* ctx, File* file) {
    return static_cast<RamFile*>(storage_get_storage_file_data(file, sd(ctx)));
}
bool ram_file_close(void* ctx, File* file) {
    delete ram_file(ctx, file);
    storage_set_storage_file_data(file, nullptr, sd(ctx));
    return set(file, FSE_OK);
}
uint16_t ram_file_read(void* ctx, File* file, void* buff, uint16_t count) {
    card().read_sizes.push_back(count);
    RamFile* f = ram_file(ctx, file);
    // Checked on each read, because the file may have gone from the card since it was opened. The
    // comma records the error and then returns zero bytes.
    if(!(f->access & FSAM_READ) || !card().files.count(f->path)) return set(file, FSE_DENIED), 0;
    auto& bytes = card().files[f->path];
    // The position is limited to the file size before subtracting, so the unsigned result cannot
    // wrap. With 10 bytes and position 8, a request for 5 takes 2; at position 12 it takes none.
    size_t take = std::min<uint64_t>(count, bytes.size() - std::min<uint64_t>(f->position, bytes.size()));
    if(take) std::memcpy(buff, bytes.data() + f->position, take);
    f->position += take;
    set(file, FSE_OK);
    return static_cast<uint16_t>(take);
}
uint16_t ram_file_write(void* ctx, File* file, const void* buff, uint16_t count) {
    card().write_sizes.push_back(count);
    RamFile* f = ram_file(ctx, file);
    if(!(f->access & FSAM_WRITE) || !card().files.count(f->path)) return set(file, FSE_DENIED), 0;
    auto& bytes = card().files[f->path];
    // Grown before data() is taken, since resizing can move the bytes. Writing 2 bytes at position
    // 3 of a 3-byte file makes it 5 long, while a write inside the file leaves its size alone.
    if(bytes.size() < f->position + count) bytes.resize(f->position + count);
    std::memcpy(bytes.data() + f->position, buff, count);
    f->position += count;
    set(file, FSE_OK);
    return count;
}
bool ram_file_seek(void* ctx, File* file, uint32_t offset, bool from_start) {
    RamFile* f = ram_file(ctx, file);
    uint64_t target = from_start ? offset : f->position + offset;
    // A target beyond the end stops at the end and still succeeds: in a 10-byte file a seek to 50
    // gives position 10.
    f->position = std::min<uint64_t>(target, card().files[f->path].size());
    return set(file, FSE_OK);
}
uint64_t ram_file_tell(void* ctx, File* file) {
    set(file, FSE_OK);
    return ram_file(ctx, file)->position;
}
bool ram_file_truncate(void* ctx, File* file) {
    RamFile* f = ram_file(ctx, file);
    // The current position becomes the new size, so a caller seeks first and then truncates.
    card().files[f->path].resize(f->position);
    return set(file, FSE_OK);
}
uint64_t ram_file_size(void* ctx, File* file) {
    set(file, FSE_OK);
    return card().files[ram_file(ctx, file)->path].size();
}
bool ram_file_sync(void*, File* file) {
    return set(file, FSE_OK);
}
bool ram_file_eof(void* ctx, File* file) {
    set(file, FSE_OK);
    RamFile* f = ram_file(ctx, file);
    return f->position == card().files[f->path].size();
}

std::vector<std::pair<std::string, FileInfo>> children(const std::string& dir) {
    std::vector<std::pair<std::string, FileInfo>> out;
    // The root is its own parent according to parent_of, so the test for an empty name keeps it
    // from listing itself. Cutting dir.size() + 1 characters also removes the slash: "/a/b" inside
    // "/a" becomes "b". Folders come before files.
    for(const auto& d : card().dirs)
        if(!d.empty() && parent_of(d) == dir) out.push_back({d.substr(dir.size() + 1), FileInfo{FSF_DIRECTORY, 0}});
    for(const auto& [path, bytes] : card().files)
        if(parent_of(path) == dir) out.push_back({path.substr(dir.size() + 1), FileInfo{0, bytes.size()}});
    return out;
}

bool ram_dir_open(void* ctx, File* file, const char* path) {
    call(std::string("opendir ") + path);
    storage_set_storage_file_data(file, new RamDir{path, 0}, sd(ctx));
    return set(file, card().dirs.count(path) ? FSE_OK : FSE_NOT_EXIST);
}
bool ram_dir_close(void* ctx, File* file) {
    delete static_cast<RamDir*>(storage_get_storage_file_data(file, sd(ctx)));
    return set(file, FSE_OK);
}
bool ram_dir_read(void* ctx, File* file, FileInfo* info, char* name, uint16_t name_length) {
    RamDir* d = static_cast<RamDir*>(storage_get_storage_file_data(file, sd(ctx)));
    // The list is built anew for each read and the index counts into it, so files added or removed
    // between two reads shift what comes next.
    auto list = children(d->path);
    // Running past the last entry is reported as "not exist", the same end mark that the FAT
    // backend gives.
    if(d->index >= list.size()) return set(file, FSE_NOT_EXIST);
    const auto& [leaf, entry] = list[d->index++];
    if(info) *info = entry;
    if(name) std::snprintf(name, name_length, "%s", leaf.c_str());
    return set(file, FSE_OK);
}
bool ram_dir_rewind(void* ctx, File* file) {
    static_cast<RamDir*>(storage_get_storage_file_data(file, sd(ctx)))->index = 0;
    return set(file, FSE_OK);
}
FS_Error ram_stat(void*, const char* path_c, FileInfo* info) {
    std::string path = path_c;
    call("stat " + path);
    // Folders are looked up first. The root is stored as the empty string, so a stat of "/ext"
    // alone finds a directory here.
    if(card().dirs.count(path)) {
        if(info) *info = FileInfo{FSF_DIRECTORY, 0};
        return FSE_OK;
    }
    auto it = card().files.find(path);
    if(it == card().files.end()) return FSE_NOT_EXIST;
    if(info) *info = FileInfo{0, it->second.size()};
    return FSE_OK;
}
FS_Error ram_remove(void*, const char* path_c) {
    std::string path = path_c;
    call("remove " + path);
    if(card().files.erase(path)) return FSE_OK;
    // The root cannot be removed and is answered as if it were missing.
    if(!card().dirs.count(path) || path.empty()) return FSE_NOT_EXIST;
    // A folder must be empty before it can go.
    if(!children(path).empty()) return FSE_DENIED;
    card().dirs.erase(path);
    return FSE_OK;
}
FS_Error ram_mkdir(void*, const char* path_c) {
    std::string path = path_c;
    call("mkdir " + path);
    if(card().dirs.count(path) || card().files.count(path)) return FSE_EXIST;
    // Only one level is made at a time, so "/a/b" needs "/a" to be made first.
    if(!card().dirs.count(parent_of(path))) return FSE_NOT_EXIST;
    card().dirs.insert(path);
    return FSE_OK;
}
FS_Error ram_fs_info(void*, const char*, uint64_t* total, uint64_t* free_space) {
    // Fixed figures, 1048576 bytes in total and half of that free, whatever the card holds. Either
    // pointer may be null.
    if(total) *total = 1 << 20;
    if(free_space) *free_space = 1 << 19;
    return FSE_OK;
}
bool ram_equivalent(const char* path1, const char* path2) {
    call(std::string("equiv ") + path1 + " " + path2);
    // A plain, case-sensitive comparison; the trimming and cutting of the paths has been done
    // before they get here.
    return std::strcmp(path1, path2) == 0;
}

const FS_Api kRamApi = {
    .file = {ram_file_open, ram_file_close, ram_file_read, ram_file_write, ram_file_seek, ram_file_tell,
             ram_file_truncate, ram_file_size, ram_file_sync, ram_file_eof},
    .dir = {ram_dir_open, ram_dir_close, ram_dir_read, ram_dir_rewind},
    .common = {ram_stat, ram_remove, ram_mkdir, ram_fs_info, ram_equivalent},
};

// Presence edges as the SD backend polls them.
void poll(StorageData* storage, bool notify) {
    if(g_was_present && card().present) {
        // Cleared before mounting, so a card whose mount fails is not tried again at each tick but
        // only after it has been taken out and put back.
        g_was_present = false;
        sd_mount_card(storage, notify);
        // The card may be pulled while it is being mounted. The mount is then undone and the flag
        // set again, so that the next insertion counts as a new one.
        if(!card().present) {
            sd_unmount_card(storage);
            g_was_present = true;
        }
    } else if(!g_was_present && !card().present) {
        g_was_present = true;
        sd_unmount_card(storage);
        // The eject notice belongs to a real removal seen here; an unmount made on request does
        // not pass this way.
        if(notify) sd_notify_eject();
    }
}

void tick(StorageData* storage) {
    // The time is taken before polling, so a mount done in this tick cannot shift the recorded
    // value.
    card().tick_at.push_back(tovi_get_tick());
    poll(storage, true);
}

} // namespace
} // namespace storage_test

using namespace storage_test;

void storage_ext_init(StorageData* storage) {
    if(!g_linked) {
        char root[4];
        FATFS_LinkDriver(&kDriver, root);
        g_linked = true;
    }
    // Makes the poll below treat a card that is already in as just inserted, so it is mounted
    // during start-up.
    g_was_present = true;
    storage->fs_api = card().backend == Backend::Fat ? &kFatApi : &kRamApi;
    storage->api.tick = tick;
    poll(storage, card().mount_notifies_at_init);
}

FS_Error sd_mount_card(StorageData* storage, bool notify) {
    if(card().present) {
        if(notify) sd_notify_wait();
        if(card().backend == Backend::Ram) {
            storage->status = StorageStatusOK;
        } else {
            // The final 1 mounts at once, so a missing filesystem shows up here and not at the
            // first file access.
            FRESULT r = f_mount(&g_fs, "0:/", 1);
            storage->status = r == FR_OK             ? StorageStatusOK
                              : r == FR_NO_FILESYSTEM ? StorageStatusNoFS
                                                      : StorageStatusNotMounted;
        }
        if(notify) sd_notify_wait_off();
    }
    // Updated after each attempt, whether or not it succeeded.
    storage_data_timestamp(storage);
    // Without a card the status has not been touched above, so the one left by the last unmount
    // makes this attempt fail.
    if(storage->status != StorageStatusOK) {
        if(notify) sd_notify_error();
        return FSE_INTERNAL;
    }
    if(notify) sd_notify_success();
    return FSE_OK;
}

void sd_unmount_card(StorageData* storage) {
    storage->status = StorageStatusNotReady;
    // Passing null makes the library let go of g_fs. The in-memory tree was never mounted through
    // it.
    if(card().backend == Backend::Fat) f_mount(nullptr, "0:/", 0);
}

FS_Error sd_format_card(StorageData*) {
    return FSE_NOT_READY;
}

FS_Error sd_card_info(StorageData*, SDInfo* info) {
    *info = SDInfo{};
    char label[FAT_LABEL_BUF] = "";
    // The in-memory tree has no label, so it reports success with the empty one. For FAT a failed
    // read is returned as an error, after the structure has been filled in.
    FRESULT r = card().backend == Backend::Fat ? f_getlabel("0:/", label, nullptr) : FR_OK;
    std::snprintf(info->label, sizeof info->label, "%s", label);
    return r == FR_OK ? FSE_OK : FSE_INTERNAL;
}
