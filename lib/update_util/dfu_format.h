// The DfuSe file format: its prefix, target, element and suffix layouts, the checks of the
// prefix and suffix fields, and the walk over the targets' elements in flash pages. The walk
// reads through a small reader, so the device (files of the storage service) and the host
// tool that checks packages (bytes in memory) run the same code.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "update_check.h"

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

typedef enum : uint8_t {
    DfuHeaderOk = 0,
    DfuHeaderSignature = 1, // no "DfuSe" prefix of version 1
    DfuHeaderImageSize = 2, // DFUImageSize is not the file size minus the suffix
    DfuHeaderSuffix = 3, // suffix length or bcdDFU wrong
    DfuHeaderIds = 4, // vendor, product or device id not the expected ones
} DfuHeaderVerdict;

DfuHeaderVerdict dfu_check_prefix(const DfuPrefix* prefix, uint64_t file_size);
DfuHeaderVerdict dfu_check_suffix(const DfuSuffix* suffix, const DfuValidationParams* reference_params);
const char* dfu_header_text(DfuHeaderVerdict verdict);

typedef struct {
    // Reads up to `size` bytes at the current position; the count read, 0 at the end or on error.
    size_t (*read)(void* file, void* buffer, size_t size);
    // Moves the position forward by `size` bytes.
    bool (*skip)(void* file, uint32_t size);
    void* file;
} DfuReader;

typedef struct {
    const UpdateFlashLayout* layout;
    // Gets each page's data: the start of one page, at most one page. Null walks the headers
    // only and skips the data.
    bool (*page_cb)(void* context, uint8_t page, const uint8_t* data, uint16_t length);
    // Progress within the current element, 0..100 (may be null).
    void (*progress_cb)(void* context, uint8_t percent);
    // Every element with its verdict, before it is handled (may be null).
    void (*element_cb)(void* context, uint32_t address, uint32_t size, UpdateElementVerdict verdict);
    void* context;
    uint8_t* buffer; // one page, for page_cb
} DfuWalk;

typedef enum : uint8_t {
    DfuWalkOk = 0,
    DfuWalkUnaligned = 1, // an element address that is not a page boundary
    DfuWalkOverrun = 2, // an element partly outside the writable flash
    DfuWalkTruncated = 3, // a target, element header or element data past the image's end
    DfuWalkReadError = 4, // the file gave fewer bytes than its headers promise
    DfuWalkPageFailed = 5, // the page callback refused a page
    DfuWalkProtected = 6, // an element in flash this core may not write
} DfuWalkResult;

typedef struct {
    uint32_t elements; // walked, whatever their verdict
    uint32_t skipped;
    uint64_t bytes_written; // data of the elements inside the writable flash
} DfuWalkSummary;

// Walks `n_targets` targets of an image whose suffix starts at `image_size`; `reader` stands
// just after the prefix. `summary` (may be null) counts what was walked until the result.
DfuWalkResult dfu_walk_targets(const DfuWalk* walk, const DfuReader* reader, uint8_t n_targets, uint32_t image_size,
                               DfuWalkSummary* summary);
const char* dfu_walk_text(DfuWalkResult result);

#ifdef __cplusplus
}
#endif
