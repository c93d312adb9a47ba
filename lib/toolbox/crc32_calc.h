// CRC-32 of IEEE 802.3 over buffers and open files.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct File File;

#define CRC32_CALC_FILE_BLOCK_SIZE 512u

typedef void (*FileCrcProgressCb)(uint8_t progress, void* context);

// Continues the checksum `crc` (0 starts a new one) over `size` bytes.
uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size);

// Checksum of a whole open file, read from its start in blocks of 512 bytes; the progress
// callback (may be null) gets the percentage after every whole block.
uint32_t crc32_calc_file(File* file, FileCrcProgressCb progress_cb, void* context);

// The percentage crc32_calc_file reports once `read_total` of `size` bytes are read, or -1
// when it reports none at that point.
int16_t crc32_calc_file_progress(uint32_t read_total, uint32_t size);
// The last percentage it reports over a file of `size` bytes read whole, or -1 for none.
int16_t crc32_calc_file_last_progress(uint32_t size);

#ifdef __cplusplus
}
#endif
