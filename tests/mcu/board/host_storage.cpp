// The storage service's client API, served from the host's files through semihosting:
// read-only, one thread at a time. It stands in for the storage thread and its SD card.
#include <stdlib.h>

#include "board.h"
#include "core/record.h"
#include "core/string.h"
#include "storage.h"

namespace {

// An open file's host handle and position; the record's file_id is its slot + 1.
struct HostFile {
    int handle;
    uint32_t position;
    uint32_t size;
};
// At most four files are open at once. A slot whose handle and size are both zero counts as free:
// the table starts that way and closing restores it.
HostFile open_files[4];
// Only its address matters, as the value behind the record; the functions here never read through
// a Storage pointer.
uint32_t host_storage;

// Null for a closed file, whose file_id is 0; id 1 maps to slot 0. A File fresh from
// storage_file_alloc is zeroed and so starts closed.
HostFile* host(File* file) {
    return file->file_id ? &open_files[file->file_id - 1] : nullptr;
}

} // namespace

extern "C" {

void board_storage_init(void) {
    tovi_record_create(RECORD_STORAGE, &host_storage);
}

File* storage_file_alloc(Storage* storage) {
    File* file = static_cast<File*>(calloc(1, sizeof(File)));
    file->storage = storage;
    return file;
}

void storage_file_free(File* file) {
    storage_file_close(file);
    free(file);
}

bool storage_file_is_open(File* file) {
    return host(file) != nullptr;
}

bool storage_file_open(File* file, const char* path, FS_AccessMode, FS_OpenMode) {
    int handle = board_file_open(path);
    // Set ahead of the checks, so each failing return leaves it in place; only a filled slot
    // replaces it with FSE_OK.
    file->error_id = FSE_NOT_EXIST;
    if(handle < 0) return false;
    for(uint32_t slot = 0; slot < sizeof(open_files) / sizeof(open_files[0]); slot++) {
        if(open_files[slot].size || open_files[slot].handle) continue;
        open_files[slot] = {handle, 0, static_cast<uint32_t>(board_file_length(handle))};
        file->file_id = slot + 1;
        file->error_id = FSE_OK;
        return true;
    }
    // No slot was free, so nothing would own the host handle: it is closed here.
    board_file_close(handle);
    return false;
}

bool storage_file_close(File* file) {
    HostFile* f = host(file);
    if(!f) return false;
    // The host handle goes first, as clearing the slot wipes it.
    board_file_close(f->handle);
    *f = {};
    file->file_id = 0;
    return true;
}

size_t storage_file_read(File* file, void* buffer, size_t bytes) {
    HostFile* f = host(file);
    // A closed file becomes -1 too, so the return below comes before f is dereferenced. A failed
    // read leaves the position alone.
    int got = f ? board_file_read(f->handle, buffer, bytes, f->position) : -1;
    if(got < 0) return 0;
    f->position += static_cast<uint32_t>(got);
    return static_cast<size_t>(got);
}

bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    HostFile* f = host(file);
    if(!f) return false;
    // Summed in 64 bits so that a large offset is clamped, not wrapped: position 100 plus
    // 0xFFFFFFF0 is 0x100000054, which ends at the size; in 32 bits it would land on 84.
    uint64_t target = from_start ? offset : static_cast<uint64_t>(f->position) + offset;
    f->position = target > f->size ? f->size : static_cast<uint32_t>(target);
    return true;
}

uint64_t storage_file_tell(File* file) {
    HostFile* f = host(file);
    return f ? f->position : 0;
}

uint64_t storage_file_size(File* file) {
    HostFile* f = host(file);
    return f ? f->size : 0;
}

bool storage_file_eof(File* file) {
    HostFile* f = host(file);
    // A closed file counts as ended, so a loop reading until the end stops.
    return !f || f->position >= f->size;
}

FS_Error storage_file_get_error(File* file) {
    return file->error_id;
}

FS_Error storage_common_stat(Storage*, const char* path, FileInfo* info) {
    int handle = board_file_open(path);
    if(handle < 0) return FSE_NOT_EXIST;
    // With a null info the call only tells whether the file opens.
    if(info) {
        info->flags = 0;
        info->size = static_cast<uint32_t>(board_file_length(handle));
    }
    board_file_close(handle);
    return FSE_OK;
}

// Read-only: nothing is written, removed or listed.
size_t storage_file_write(File*, const void*, size_t) {
    return 0;
}
bool storage_file_truncate(File*) {
    return false;
}
FS_Error storage_common_remove(Storage*, const char*) {
    return FSE_DENIED;
}
bool storage_simply_remove(Storage*, const char*) {
    return false;
}
bool storage_dir_open(File*, const char*) {
    return false;
}
bool storage_dir_read(File*, FileInfo*, char*, uint16_t) {
    return false;
}
void storage_get_next_filename(Storage*, const char*, const char* filename, const char*, ToviString* next,
                               uint8_t) {
    // Hands the wanted name back unchanged, without looking for files that already bear it.
    tovi_string_set_str(next, filename);
}

} // extern "C"
