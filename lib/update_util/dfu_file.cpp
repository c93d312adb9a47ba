#include "dfu_file.h"

#include <stdlib.h>
#include <string.h>

#include "core/check.h"
#include "crc32_calc.h"
#include "tovi_hal_flash.h"

static_assert(sizeof(DfuPrefix) == DFU_PREFIX_SIZE, "DfuSe prefix layout");
static_assert(sizeof(TargetPrefix) == DFU_TARGET_PREFIX_SIZE, "DfuSe target prefix layout");
static_assert(sizeof(ImageElementHeader) == DFU_ELEMENT_HEADER_SIZE, "DfuSe element header layout");
static_assert(sizeof(DfuSuffix) == DFU_SUFFIX_SIZE, "DfuSe suffix layout");

bool dfu_file_validate_crc(File* dfuf, const DfuPageTaskProgressCb progress_cb, void* context) {
    if(!storage_file_is_open(dfuf) || !storage_file_seek(dfuf, 0, true)) return false;
    uint32_t crc = crc32_calc_file(dfuf, progress_cb, context);
    return crc == 0xFFFFFFFFu;
}

uint8_t dfu_file_validate_headers(File* dfuf, const DfuValidationParams* reference_params) {
    tovi_check(reference_params);
    if(!storage_file_is_open(dfuf) || !storage_file_seek(dfuf, 0, true)) return 0;

    const uint64_t file_size = storage_file_size(dfuf);
    DfuPrefix prefix;
    if(storage_file_read(dfuf, &prefix, sizeof(prefix)) != sizeof(prefix)) return 0;
    if(memcmp(prefix.szSignature, "DfuSe", sizeof(prefix.szSignature)) != 0 || prefix.bVersion != 1) return 0;
    // Compared in 64 bits: a file below 16 bytes must not wrap into a match.
    if(file_size < DFU_SUFFIX_SIZE || static_cast<uint64_t>(prefix.DFUImageSize) != file_size - DFU_SUFFIX_SIZE) {
        return 0;
    }

    DfuSuffix suffix;
    if(!storage_file_seek(dfuf, prefix.DFUImageSize, true)) return 0;
    if(storage_file_read(dfuf, &suffix, sizeof(suffix)) != sizeof(suffix)) return 0;
    if(suffix.bLength != sizeof(DfuSuffix) || suffix.bcdDFU != DFU_SUFFIX_BCD_DFU) return 0;
    if(suffix.idVendor != reference_params->vendor || suffix.idProduct != reference_params->product ||
       suffix.bcdDevice != reference_params->device) {
        return 0;
    }
    return prefix.bTargets;
}

static DfuUpdateBlockResult dfu_file_process_element(const DfuUpdateTask* task, File* dfuf,
                                                     const ImageElementHeader* header) {
    const size_t page_size = tovi_hal_flash_get_page_size();
    const uint32_t start = header->dwElementAddress;
    const uint32_t size = header->dwElementSize;

    if(start % page_size) return UpdateBlockResult_Failed;

    // The end is computed in 64 bits so that a huge size cannot wrap into the allowed range.
    const uint64_t end = static_cast<uint64_t>(start) + size;
    if(task->address_cb && (!task->address_cb(start) || end > SIZE_MAX || !task->address_cb(static_cast<size_t>(end)))) {
        if(size && !storage_file_seek(dfuf, size, false)) return UpdateBlockResult_Failed;
        task->progress_cb(100, task->context);
        return UpdateBlockResult_Skipped;
    }

    uint8_t* buffer = static_cast<uint8_t*>(malloc(page_size));
    uint32_t offset = 0;
    while(offset < size) {
        uint32_t want = size - offset;
        if(want > page_size) want = static_cast<uint32_t>(page_size);
        size_t got = storage_file_read(dfuf, buffer, want);
        if(got == 0) break;
        int16_t page = tovi_hal_flash_get_page_number(start + offset);
        if(page < 0) break;
        if(!task->task_cb(static_cast<uint8_t>(page), buffer, static_cast<uint16_t>(got))) break;
        offset += static_cast<uint32_t>(got);
        task->progress_cb(static_cast<uint8_t>(static_cast<uint64_t>(offset) * 100u / size), task->context);
    }
    free(buffer);
    return offset == size ? UpdateBlockResult_OK : UpdateBlockResult_Failed;
}

bool dfu_file_process_targets(const DfuUpdateTask* task, File* dfuf, const uint8_t n_targets) {
    tovi_check(task);
    tovi_check(task->task_cb);
    tovi_check(task->progress_cb);
    if(!storage_file_is_open(dfuf) || !storage_file_seek(dfuf, DFU_PREFIX_SIZE, true)) return false;

    for(uint8_t t = 0; t < n_targets; t++) {
        TargetPrefix target;
        if(storage_file_read(dfuf, &target, sizeof(target)) != sizeof(target)) return false;
        for(uint32_t e = 0; e < target.dwNbElements; e++) {
            ImageElementHeader header;
            if(storage_file_read(dfuf, &header, sizeof(header)) != sizeof(header)) return false;
            task->progress_cb(0, task->context);
            if(dfu_file_process_element(task, dfuf, &header) == UpdateBlockResult_Failed) return false;
        }
    }
    return true;
}
