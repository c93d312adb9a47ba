// DfuSe firmware images: whole-file checksum, prefix and suffix checks, and the walk over
// the targets' elements in flash pages.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "storage.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DFU_PREFIX_SIZE 11u
#define DFU_TARGET_PREFIX_SIZE 274u
#define DFU_ELEMENT_HEADER_SIZE 8u
#define DFU_SUFFIX_SIZE 16u
#define DFU_SUFFIX_BCD_DFU 0x011Au

typedef struct __attribute__((packed)) {
    char szSignature[5];
    uint8_t bVersion;
    uint32_t DFUImageSize;
    uint8_t bTargets;
} DfuPrefix;

typedef struct __attribute__((packed)) {
    char szSignature[6];
    uint8_t bAlternateSetting;
    uint8_t bTargetNamed;
    uint8_t _pad[3];
    char szTargetName[255];
    uint32_t dwTargetSize;
    uint32_t dwNbElements;
} TargetPrefix;

typedef struct __attribute__((packed)) {
    uint32_t dwElementAddress;
    uint32_t dwElementSize;
} ImageElementHeader;

typedef struct __attribute__((packed)) {
    uint16_t bcdDevice;
    uint16_t idProduct;
    uint16_t idVendor;
    uint16_t bcdDFU;
    uint8_t ucDfuSignature_U;
    uint8_t ucDfuSignature_F;
    uint8_t ucDfuSignature_D;
    uint8_t bLength;
    uint32_t dwCRC;
} DfuSuffix;

typedef struct {
    uint16_t vendor;
    uint16_t product;
    uint16_t device;
} DfuValidationParams;

typedef enum {
    UpdateBlockResult_Unknown = 0,
    UpdateBlockResult_OK = 1,
    UpdateBlockResult_Skipped = 2,
    UpdateBlockResult_Failed = 3,
} DfuUpdateBlockResult;

typedef bool (*DfuPageTaskCb)(uint8_t page_index, const uint8_t* data, uint16_t length);
typedef void (*DfuPageTaskProgressCb)(uint8_t progress, void* context);
typedef bool (*DfuAddressValidationCb)(size_t address);

typedef struct {
    DfuPageTaskCb task_cb;
    DfuPageTaskProgressCb progress_cb;
    DfuAddressValidationCb address_cb;
    void* context;
} DfuUpdateTask;

// True when the CRC-32 of the whole file is 0xFFFFFFFF (the suffix's dwCRC makes it so).
bool dfu_file_validate_crc(File* dfuf, const DfuPageTaskProgressCb progress_cb, void* context);
// Number of targets of a well-formed file that matches `reference_params`, else 0.
uint8_t dfu_file_validate_headers(File* dfuf, const DfuValidationParams* reference_params);
// Hands every element's data to the task page by page; elements outside the allowed
// addresses are skipped.
bool dfu_file_process_targets(const DfuUpdateTask* task, File* dfuf, const uint8_t n_targets);

#ifdef __cplusplus
}
#endif
