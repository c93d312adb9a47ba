/*
 * Implements the stream interface on top of a storage file. The generic stream functions reach
 * these methods through the vtable that allocation installs, and the file must be opened before
 * data can move. Position and size are kept by the file itself, so the methods share no cached
 * state. Replacing bytes in the middle goes through a second stream of the same kind, opened on a
 * temporary file.
 */
#include "file_stream.h"

#include <stdlib.h>

#include "core/check.h"
#include "stream_i.h"

namespace {

struct FileStream {
    // Must stay the first member: the same address is used both as Stream and as FileStream.
    Stream stream_base;
    // Borrowed from the caller and not released with the stream; it is kept so that an edit can
    // create its scratch file.
    Storage* storage;
    File* file;
};

void file_stream_free(Stream* stream);
bool file_stream_eof(Stream* stream);
void file_stream_clean(Stream* stream);
bool file_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type);
size_t file_stream_tell(Stream* stream);
size_t file_stream_size(Stream* stream);
size_t file_stream_write(Stream* stream, const uint8_t* data, size_t size);
size_t file_stream_read(Stream* stream, uint8_t* data, size_t size);
bool file_stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* ctx);

const StreamVTable file_stream_vtable = {
    .free = file_stream_free,
    .eof = file_stream_eof,
    .clean = file_stream_clean,
    .seek = file_stream_seek,
    .tell = file_stream_tell,
    .size = file_stream_size,
    .write = file_stream_write,
    .read = file_stream_read,
    .delete_and_insert = file_stream_delete_and_insert,
};

FileStream* file_stream_of(Stream* stream) {
    return reinterpret_cast<FileStream*>(stream);
}

void file_stream_free(Stream* stream) {
    FileStream* fs = file_stream_of(stream);
    storage_file_free(fs->file);
    free(fs);
}

bool file_stream_eof(Stream* stream) {
    return storage_file_eof(file_stream_of(stream)->file);
}

void file_stream_clean(Stream* stream) {
    File* file = file_stream_of(stream)->file;
    // Truncation cuts at the current position, so the file has to be rewound first to become
    // empty.
    storage_file_seek(file, 0, true);
    storage_file_truncate(file);
}

// Positions and sizes are 32-bit, as on the device; every file seek is absolute, so the
// stream can move backwards although the file layer's relative seek cannot.
bool file_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    File* file = file_stream_of(stream)->file;
    // Signed 64-bit arithmetic lets a target fall below zero without wrapping: position 10 with
    // offset -20 gives -10.
    int64_t position = static_cast<uint32_t>(storage_file_tell(file));
    int64_t size = static_cast<uint32_t>(storage_file_size(file));
    int64_t target = -1;
    switch(offset_type) {
    case StreamOffsetFromStart:
        target = offset;
        break;
    case StreamOffsetFromCurrent:
        target = position + offset;
        break;
    case StreamOffsetFromEnd:
        target = size + offset;
        break;
    }
    // A target outside the file moves to the nearest end and still returns false, so a failed seek
    // can change the position. A target equal to the size is valid.
    if(target < 0) {
        storage_file_seek(file, 0, true);
        return false;
    }
    if(target > size) {
        storage_file_seek(file, static_cast<uint32_t>(size), true);
        return false;
    }
    return storage_file_seek(file, static_cast<uint32_t>(target), true);
}

size_t file_stream_tell(Stream* stream) {
    return static_cast<uint32_t>(storage_file_tell(file_stream_of(stream)->file));
}

size_t file_stream_size(Stream* stream) {
    return static_cast<uint32_t>(storage_file_size(file_stream_of(stream)->file));
}

size_t file_stream_write(Stream* stream, const uint8_t* data, size_t size) {
    return storage_file_write(file_stream_of(stream)->file, data, size);
}

size_t file_stream_read(Stream* stream, uint8_t* data, size_t size) {
    return storage_file_read(file_stream_of(stream)->file, data, size);
}

// Rebuilds the file through a scratch file: head, inserted data, tail after the deleted
// part, then everything copied back.
bool file_stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* ctx) {
    FileStream* fs = file_stream_of(stream);
    Stream* scratch = file_stream_alloc(fs->storage);
    ToviString* name = tovi_string_alloc();
    storage_get_next_filename(fs->storage, STORAGE_EXT_PATH_PREFIX, ".scratch", ".pad", name, 255);
    ToviString* scratch_path = tovi_string_alloc_printf(STORAGE_EXT_PATH_PREFIX "/%s.pad", tovi_string_get_cstr(name));

    bool result = false;
    do {
        if(!file_stream_open(scratch, tovi_string_get_cstr(scratch_path), FSAM_READ_WRITE, FSOM_CREATE_NEW)) break;

        // Both values are taken before the rewind, which would lose the position. As an example,
        // take a 10-byte file at position 4, with 3 bytes to delete and 2 to insert.
        size_t position = stream_tell(stream);
        size_t total = stream_size(stream);
        if(!stream_rewind(stream)) break;
        if(stream_copy(stream, scratch, position) != position) break;

        // The callback writes at the scratch position, directly after the head. Without a callback
        // the call only deletes.
        if(write_callback && !write_callback(scratch, ctx)) break;

        // The position just after the inserted data, 6 in the example, is where the stream ends up
        // on success.
        size_t new_position = stream_tell(scratch);
        size_t tail = total - position;
        // Limited to what is left, so deleting past the end removes the rest of the file. The
        // example has a tail of 6, skips 3 and copies 3.
        size_t skip = delete_size < tail ? delete_size : tail;
        if(!stream_seek(stream, static_cast<int32_t>(skip), StreamOffsetFromCurrent)) break;
        if(stream_copy(stream, scratch, tail - skip) != tail - skip) break;

        // Up to here the original has only been read, so an earlier failure leaves its contents as
        // they were, though its position may have moved.
        if(!stream_rewind(stream) || !stream_rewind(scratch)) break;
        size_t scratch_size = stream_size(scratch);
        if(stream_copy(scratch, stream, scratch_size) != scratch_size) break;
        // The copy back ends at the new length, 9 in the example; cutting there removes the
        // leftover tenth byte when the file has shrunk.
        if(!storage_file_truncate(fs->file)) break;
        result = stream_seek(stream, static_cast<int32_t>(new_position), StreamOffsetFromStart);
    } while(false);

    // Reached on success and failure alike; the scratch stream is released before its file is
    // removed.
    stream_free(scratch);
    storage_common_remove(fs->storage, tovi_string_get_cstr(scratch_path));
    tovi_string_free(scratch_path);
    tovi_string_free(name);
    return result;
}

} // namespace

Stream* file_stream_alloc(Storage* storage) {
    tovi_check(storage);
    FileStream* fs = static_cast<FileStream*>(calloc(1, sizeof(FileStream)));
    fs->stream_base.vtable = &file_stream_vtable;
    fs->storage = storage;
    fs->file = storage_file_alloc(storage);
    return &fs->stream_base;
}

bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    tovi_check(stream);
    // The cast to FileStream is valid only for streams made by file_stream_alloc, and the vtable
    // address identifies them.
    tovi_check(stream->vtable == &file_stream_vtable);
    return storage_file_open(file_stream_of(stream)->file, path, access_mode, open_mode);
}
