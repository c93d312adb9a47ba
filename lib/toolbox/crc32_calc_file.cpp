// The file half of the checksum: kept apart from the buffer routine, which host tools
// build without the storage service.
#include <stdlib.h>

#include "core/check.h"
#include "crc32_calc.h"
#include "storage.h"

uint32_t crc32_calc_file(File* file, FileCrcProgressCb progress_cb, void* context) {
    tovi_check(storage_file_is_open(file) && storage_file_seek(file, 0, true));

    uint8_t* block = static_cast<uint8_t*>(malloc(CRC32_CALC_FILE_BLOCK_SIZE));
    uint32_t size = static_cast<uint32_t>(storage_file_size(file));
    uint32_t read_total = 0;
    uint32_t crc = 0;
    while(read_total < size) {
        size_t got = storage_file_read(file, block, CRC32_CALC_FILE_BLOCK_SIZE);
        if(got == 0) break;
        read_total += static_cast<uint32_t>(got);
        const int16_t percent = crc32_calc_file_progress(read_total, size);
        if(progress_cb && percent >= 0) progress_cb(static_cast<uint8_t>(percent), context);
        crc = crc32_calc_buffer(crc, block, got);
    }
    free(block);
    return crc;
}
