#include "compress.h"

#include <stdlib.h>
#include <string.h>

#include "core/check.h"
#include "lzss/lzss.h"

namespace {

constexpr size_t CompressWorkSize = 256;
constexpr size_t CompressHeaderSize = 4;

// A cursor over memory it does not own: each transfer advances the pointer and lowers the count of
// bytes left.
struct MemoryStream {
    uint8_t* data_ptr;
    size_t data_size;
};

// Moves min(requested, left) bytes from a source or into a sink.
size_t memory_stream_read(MemoryStream* stream, uint8_t* to, size_t size) {
    size_t n = size < stream->data_size ? size : stream->data_size;
    memcpy(to, stream->data_ptr, n);
    stream->data_ptr += n;
    stream->data_size -= n;
    return n;
}

size_t memory_stream_write(MemoryStream* stream, const uint8_t* from, size_t size) {
    size_t n = size < stream->data_size ? size : stream->data_size;
    memcpy(stream->data_ptr, from, n);
    stream->data_ptr += n;
    stream->data_size -= n;
    return n;
}

} // namespace

struct CompressIcon {
    LzssDecoder decoder;
    uint8_t compressed_chunk[CompressWorkSize];
    uint8_t decompressed_chunk[CompressWorkSize];
    uint8_t* buffer;
    size_t buffer_size;
};

namespace {

bool drain(CompressIcon* icon, MemoryStream* sink) {
    for(;;) {
        size_t produced = 0;
        LzssPollResult r = lzss_decoder_poll(&icon->decoder, icon->decompressed_chunk, CompressWorkSize, &produced);
        if(r < 0) return false;
        // A short write means the sink is full, so the decode fails instead of returning a cut-off
        // image.
        if(memory_stream_write(sink, icon->decompressed_chunk, produced) < produced) return false;
        if(r != LzssPollMore) return true;
    }
}

bool decode_stream(CompressIcon* icon, MemoryStream* source, MemoryStream* sink) {
    for(;;) {
        size_t read = memory_stream_read(source, icon->compressed_chunk, CompressWorkSize);
        if(read == 0) break;
        size_t offset = 0;
        while(offset < read) {
            size_t taken = 0;
            // The decoder may accept only part of the input. If it takes 200 of 256 bytes, the
            // drain below makes room and the other 56 are offered on the next pass.
            LzssSinkResult r = lzss_decoder_sink(&icon->decoder, icon->compressed_chunk + offset, read - offset, &taken);
            if(r < 0) return false;
            offset += taken;
            if(!drain(icon, sink)) return false;
        }
    }
    // Output can still be pending once the input has ended, so finish and drain alternate until
    // the decoder reports it is done.
    for(;;) {
        LzssFinishResult r = lzss_decoder_finish(&icon->decoder);
        if(r < 0) return false;
        if(r == LzssFinishDone) return true;
        if(!drain(icon, sink)) return false;
    }
}

bool compress_decode_internal(CompressIcon* icon, const uint8_t* data_in, size_t data_in_size, uint8_t* data_out,
                              size_t data_out_size, size_t* result_size) {
    if(data_in[0]) {
        size_t compressed_size = (size_t)data_in[2] | ((size_t)data_in[3] << 8);
        MemoryStream source = {const_cast<uint8_t*>(data_in + CompressHeaderSize), compressed_size};
        MemoryStream sink = {data_out, data_out_size};
        lzss_decoder_reset(&icon->decoder);
        if(!decode_stream(icon, &source, &sink)) return false;
        *result_size = data_out_size - sink.data_size;
        return true;
    }
    if(data_in_size == 0 || data_in_size - 1 > data_out_size) return false; // no byte to skip
    memcpy(data_out, data_in + 1, data_in_size - 1);
    *result_size = data_in_size - 1;
    return true;
}

} // namespace

extern "C" CompressIcon* compress_icon_alloc(size_t decode_buf_size) {
    CompressIcon* icon = (CompressIcon*)malloc(sizeof(CompressIcon));
    lzss_decoder_reset(&icon->decoder);
    icon->buffer_size = decode_buf_size + CompressHeaderSize;
    icon->buffer = (uint8_t*)malloc(icon->buffer_size);
    return icon;
}

extern "C" void compress_icon_free(CompressIcon* icon) {
    tovi_check(icon);
    free(icon->buffer);
    free(icon);
}

extern "C" void compress_icon_decode(CompressIcon* icon, const uint8_t* icon_data, uint8_t** output) {
    tovi_check(icon);
    tovi_check(icon_data);
    tovi_check(output);
    if(icon_data[0] == 0) {
        *output = const_cast<uint8_t*>(icon_data + 1);
        return;
    }
    size_t size = 0;
    // The input size of 0 has no effect here: only the raw branch reads it, and raw frames have
    // already returned above.
    tovi_check(compress_decode_internal(icon, icon_data, 0, icon->buffer, icon->buffer_size, &size));
    *output = icon->buffer;
}
