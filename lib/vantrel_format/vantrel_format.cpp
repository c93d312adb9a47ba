/*
 * Binds the key-value grammar to a file: each object owns one file stream, and the typed readers
 * pass it on with a value type and the strict flag. Open comes before the reads, and every read
 * moves the shared position forward.
 */
#include "vantrel_format.h"

#include <stdlib.h>

#include "core/check.h"
#include "stream/file_stream.h"
#include "vantrel_format_stream.h"

struct VantrelFormat {
    Stream* stream;
    // False from allocation on, so a lookup passes over other keys instead of failing at the first
    // one that differs.
    bool strict_mode;
};

VantrelFormat* vantrel_format_file_alloc(Storage* storage) {
    VantrelFormat* vf = static_cast<VantrelFormat*>(calloc(1, sizeof(VantrelFormat)));
    vf->stream = file_stream_alloc(storage);
    vf->strict_mode = false;
    return vf;
}

// The file must already exist; a missing one is not created.
bool vantrel_format_file_open_existing(VantrelFormat* vantrel_format, const char* path) {
    tovi_check(vantrel_format);
    return file_stream_open(vantrel_format->stream, path, FSAM_READ_WRITE, FSOM_OPEN_EXISTING);
}

void vantrel_format_free(VantrelFormat* vantrel_format) {
    tovi_check(vantrel_format);
    stream_free(vantrel_format->stream);
    free(vantrel_format);
}

// The && keeps the file order: the version is looked for only after the file type was read.
bool vantrel_format_read_header(VantrelFormat* vantrel_format, ToviString* filetype, uint32_t* version) {
    tovi_check(vantrel_format);
    return vantrel_format_read_string(vantrel_format, "Filetype", filetype) &&
           vantrel_format_read_uint32(vantrel_format, "Version", version, 1);
}

bool vantrel_format_read_string(VantrelFormat* vantrel_format, const char* key, ToviString* data) {
    tovi_check(vantrel_format);
    return vantrel_format_stream_read_value_line(vantrel_format->stream, key, VantrelStreamValueStr, data, 1,
                                                 vantrel_format->strict_mode);
}

// data_size counts array elements, not bytes.
bool vantrel_format_read_uint32(VantrelFormat* vantrel_format, const char* key, uint32_t* data, uint16_t data_size) {
    tovi_check(vantrel_format);
    return vantrel_format_stream_read_value_line(vantrel_format->stream, key, VantrelStreamValueUint32, data,
                                                 data_size, vantrel_format->strict_mode);
}

// Here one element is one byte, written as its own two-digit token, so a 32-bit field takes four.
bool vantrel_format_read_hex(VantrelFormat* vantrel_format, const char* key, uint8_t* data, uint16_t data_size) {
    tovi_check(vantrel_format);
    return vantrel_format_stream_read_value_line(vantrel_format->stream, key, VantrelStreamValueHex, data, data_size,
                                                 vantrel_format->strict_mode);
}
