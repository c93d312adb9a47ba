/*
 * Keeps the bookkeeping for one storage: mount status, change time and a singly linked list of
 * open files. Pushing a file allocates an entry and writes its address into the handle as an
 * identity; lookups, the backend-object accessors and the pop find the entry through that
 * identity. The list has no lock, so calls must not overlap. A file has to be pushed before its
 * backend object is set, and popped after that object is released.
 */
#include "storage_glue.h"

#include <stdlib.h>

#include "core/check.h"
#include "tovi_hal_rtc.h"

namespace {

// An entry matches its own handle only: a closed handle keeps the identity of its old
// entry, and that address may since belong to another file's entry.
bool entry_matches(const StorageFile* entry, const File* file) {
    // Both halves must agree. A handle whose file_id is 0 matches nothing, because push refuses a
    // zero identity.
    return entry->file == file && file->file_id == static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entry));
}

} // namespace

void storage_data_init(StorageData* storage) {
    storage->fs_api = nullptr;
    storage->api.tick = nullptr;
    storage->data = nullptr;
    storage->status = StorageStatusNotReady;
    storage->files = nullptr;
}

StorageStatus storage_data_status(StorageData* storage) {
    return storage->status;
}

const char* storage_data_status_text(StorageData* storage) {
    switch(storage->status) {
    case StorageStatusOK:
        return "ok";
    case StorageStatusNotReady:
        return "not ready";
    case StorageStatusNotMounted:
        return "not mounted";
    case StorageStatusNoFS:
        return "no filesystem";
    case StorageStatusNotAccessible:
        return "not accessible";
    case StorageStatusErrorInternal:
        return "internal";
    }
    return "unknown";
}

void storage_data_timestamp(StorageData* storage) {
    storage->timestamp = tovi_hal_rtc_get_timestamp();
}

uint32_t storage_data_get_timestamp(StorageData* storage) {
    return storage->timestamp;
}

void storage_push_storage_file(File* file, ToviString* path, StorageData* storage) {
    StorageFile* entry = static_cast<StorageFile*>(malloc(sizeof(StorageFile)));
    tovi_check(entry);
    // The identity is the entry's address: heap addresses of the device fit 32 bits.
    uintptr_t identity = reinterpret_cast<uintptr_t>(entry);
    // The identity is stored in 32 bits below, so a wider address would be cut and could no longer
    // match its entry.
    tovi_check(identity != 0 && identity <= UINT32_MAX);
    entry->file = file;
    entry->file_data = nullptr;
    // The entry needs its own string: the service frees the request's path when the request ends,
    // while this one lives until the pop.
    entry->path = tovi_string_alloc_set(path);
    entry->next = storage->files;
    storage->files = entry;
    file->file_id = static_cast<uint32_t>(identity);
}

bool storage_pop_storage_file(File* file, StorageData* storage) {
    // link is the address of the pointer that leads to the current entry, either the list head or
    // the previous entry's next, so removing the first entry needs no special case.
    for(StorageFile** link = &storage->files; *link; link = &(*link)->next) {
        StorageFile* entry = *link;
        if(entry_matches(entry, file)) {
            *link = entry->next;
            // Only the path and the entry are freed. file_data belongs to the backend, whose close
            // must have run before.
            tovi_string_free(entry->path);
            free(entry);
            return true;
        }
    }
    return false;
}

StorageFile* storage_get_file(File* file, StorageData* storage) {
    for(StorageFile* entry = storage->files; entry; entry = entry->next) {
        if(entry_matches(entry, file)) return entry;
    }
    return nullptr;
}

bool storage_has_file(File* file, StorageData* storage) {
    return storage_get_file(file, storage) != nullptr;
}

bool storage_path_already_open(ToviString* path, StorageData* storage) {
    for(StorageFile* entry = storage->files; entry; entry = entry->next) {
        // The comparison is on the text, so callers pass a path with its aliases already resolved.
        if(tovi_string_cmp(entry->path, path) == 0) return true;
    }
    return false;
}

size_t storage_open_files_count(StorageData* storage) {
    size_t count = 0;
    for(StorageFile* entry = storage->files; entry; entry = entry->next) count++;
    return count;
}

void storage_set_storage_file_data(File* file, void* file_data, StorageData* storage) {
    StorageFile* entry = storage_get_file(file, storage);
    tovi_check(entry != nullptr);
    entry->file_data = file_data;
}

void* storage_get_storage_file_data(File* file, StorageData* storage) {
    StorageFile* entry = storage_get_file(file, storage);
    tovi_check(entry != nullptr);
    return entry->file_data;
}
