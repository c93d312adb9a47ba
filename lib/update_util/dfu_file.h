// DfuSe firmware images on the card: whole-file checksum, prefix and suffix checks, and the
// walk over the targets' elements in flash pages.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "dfu_format.h"
#include "storage.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef bool (*DfuPageTaskCb)(uint8_t page_index, const uint8_t* data, uint16_t length);
typedef void (*DfuPageTaskProgressCb)(uint8_t progress, void* context);
typedef void (*DfuElementCb)(uint32_t address, uint32_t size, UpdateElementVerdict verdict, void* context);

typedef struct {
    DfuPageTaskCb task_cb;
    DfuPageTaskProgressCb progress_cb;
    // Elements wholly outside its writable flash are skipped; partly outside ones fail.
    UpdateFlashLayout layout;
    void* context;
} DfuUpdateTask;

// True when the CRC-32 of the whole file is 0xFFFFFFFF (the suffix's dwCRC makes it so).
bool dfu_file_validate_crc(File* dfuf, const DfuPageTaskProgressCb progress_cb, void* context);
// Number of targets of a well-formed file that matches `reference_params`, else 0.
uint8_t dfu_file_validate_headers(File* dfuf, const DfuValidationParams* reference_params);
// Hands every element's data to the task page by page; elements outside the writable flash
// are skipped.
bool dfu_file_process_targets(const DfuUpdateTask* task, File* dfuf, const uint8_t n_targets);
// The same walk over the headers alone, handing nothing over and reporting no progress: how it
// would end and what it would write. `element_cb` (may be null) sees every element.
DfuWalkResult dfu_file_plan_targets(const DfuUpdateTask* task, File* dfuf, const uint8_t n_targets,
                                    DfuElementCb element_cb, DfuWalkSummary* summary);

#ifdef __cplusplus
}
#endif
