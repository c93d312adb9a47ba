// Icon decoder: frames in the icon encoding (raw bitmap, or an LZSS block with a 4-byte
// header) decoded into one buffer owned by the decoder.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CompressIcon CompressIcon;

// The output buffer holds decode_buf_size + 4 bytes.
CompressIcon* compress_icon_alloc(size_t decode_buf_size);
void compress_icon_free(CompressIcon* instance);
// Raw frames are returned in place; compressed ones are valid until the next decode with the
// same object. A frame that does not decode into the buffer is a check failure.
void compress_icon_decode(CompressIcon* instance, const uint8_t* icon_data, uint8_t** output);

#ifdef __cplusplus
}
#endif
