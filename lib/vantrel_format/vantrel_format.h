// Reader of key-value text files ("Key: value" lines) through a file stream. Keys are
// found forward only: read them in the order in which they appear in the file.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "core/string.h"
#include "storage.h"
#include "stream/stream.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VantrelFormat VantrelFormat;

VantrelFormat* vantrel_format_file_alloc(Storage* storage);
bool vantrel_format_file_open_existing(VantrelFormat* vantrel_format, const char* path);
void vantrel_format_free(VantrelFormat* vantrel_format);

// "Filetype" (string), then "Version" (one unsigned number).
bool vantrel_format_read_header(VantrelFormat* vantrel_format, ToviString* filetype, uint32_t* version);
bool vantrel_format_read_string(VantrelFormat* vantrel_format, const char* key, ToviString* data);
bool vantrel_format_read_uint32(VantrelFormat* vantrel_format, const char* key, uint32_t* data, uint16_t data_size);
bool vantrel_format_read_hex(VantrelFormat* vantrel_format, const char* key, uint8_t* data, uint16_t data_size);

#ifdef __cplusplus
}
#endif
