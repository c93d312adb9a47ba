// The key-value grammar over any stream: forward-only key search and token reads.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "core/string.h"
#include "stream/stream.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VantrelStreamValueIgnore = 0,
    VantrelStreamValueStr = 1,
    VantrelStreamValueHex = 2,
    VantrelStreamValueFloat = 3,
    VantrelStreamValueInt32 = 4,
    VantrelStreamValueUint32 = 5,
    VantrelStreamValueHexUint64 = 6,
    VantrelStreamValueBool = 7,
} VantrelStreamValue;

typedef enum {
    VantrelFormatOffsetFromCurrent = 0,
    VantrelFormatOffsetFromStart = 1,
    VantrelFormatOffsetFromEnd = 2,
} VantrelFormatOffset;

// Space, tab and "\r".
bool vantrel_format_stream_is_space(char c);

// Searches forward for a line "key: "; on success the stream stands on the value.
bool vantrel_format_stream_seek_to_key(Stream* stream, const char* key, bool strict_mode);

// Next token of the line; `last` tells whether the line ended after it.
bool vantrel_format_stream_read_value(Stream* stream, ToviString* value, bool* last);

// Finds `key` and reads its line: a ToviString* for VantrelStreamValueStr, otherwise an
// array of data_size elements of the type.
bool vantrel_format_stream_read_value_line(Stream* stream, const char* key, VantrelStreamValue type, void* data,
                                           uint16_t data_size, bool strict_mode);

#ifdef __cplusplus
}
#endif
