/*
 * Forwards each stream operation to the implementation behind the stream's vtable, after checking
 * that the stream is not null. Callers can therefore handle any kind of stream the same way.
 * Rewinding and copying are built from those basic operations and need no vtable entry of their
 * own.
 */
#include "stream.h"

#include <stdlib.h>

#include "core/check.h"
#include "stream_i.h"

namespace {
const size_t kCopyChunk = 512;
}

void stream_free(Stream* stream) {
    tovi_check(stream);
    // The implementation releases the whole object, so the pointer is invalid afterwards.
    stream->vtable->free(stream);
}

bool stream_eof(Stream* stream) {
    tovi_check(stream);
    return stream->vtable->eof(stream);
}

void stream_clean(Stream* stream) {
    tovi_check(stream);
    stream->vtable->clean(stream);
}

bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    tovi_check(stream);
    return stream->vtable->seek(stream, offset, offset_type);
}

size_t stream_tell(Stream* stream) {
    tovi_check(stream);
    return stream->vtable->tell(stream);
}

size_t stream_size(Stream* stream) {
    tovi_check(stream);
    return stream->vtable->size(stream);
}

size_t stream_write(Stream* stream, const uint8_t* data, size_t size) {
    tovi_check(stream);
    return stream->vtable->write(stream, data, size);
}

size_t stream_read(Stream* stream, uint8_t* data, size_t size) {
    tovi_check(stream);
    return stream->vtable->read(stream, data, size);
}

bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* ctx) {
    tovi_check(stream);
    return stream->vtable->delete_and_insert(stream, delete_size, write_callback, ctx);
}

bool stream_rewind(Stream* stream) {
    tovi_check(stream);
    return stream->vtable->seek(stream, 0, StreamOffsetFromStart);
}

// Both streams advance as the data moves. A result below `size` is the only sign of failure, so
// callers compare the two.
size_t stream_copy(Stream* stream_from, Stream* stream_to, size_t size) {
    tovi_check(stream_from);
    tovi_check(stream_to);
    uint8_t* buffer = static_cast<uint8_t*>(malloc(kCopyChunk));
    size_t copied = 0;
    while(copied < size) {
        size_t chunk = size - copied < kCopyChunk ? size - copied : kCopyChunk;
        size_t got = stream_read(stream_from, buffer, chunk);
        // A chunk counts only when it is read and written in full. Copying 1200 bytes takes chunks
        // of 512, 512 and 176; if the source holds just 600, the second read is short and the
        // result is 512.
        if(got < chunk) break;
        size_t put = stream_write(stream_to, buffer, got);
        if(put < got) break;
        copied += put;
    }
    free(buffer);
    return copied;
}
