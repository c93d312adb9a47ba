#include "dfu_format.h"

#include <string.h>

// File bytes are read straight into these structs, so any padding would shift the fields. The
// prefix, for example, is 5 + 1 + 4 + 1 = 11 bytes.
static_assert(sizeof(DfuPrefix) == DFU_PREFIX_SIZE, "DfuSe prefix layout");
static_assert(sizeof(TargetPrefix) == DFU_TARGET_PREFIX_SIZE, "DfuSe target prefix layout");
static_assert(sizeof(ImageElementHeader) == DFU_ELEMENT_HEADER_SIZE, "DfuSe element header layout");
static_assert(sizeof(DfuSuffix) == DFU_SUFFIX_SIZE, "DfuSe suffix layout");

// Signature and version are tested before the size. A file of 1000 bytes must declare a
// DFUImageSize of 984.
DfuHeaderVerdict dfu_check_prefix(const DfuPrefix* prefix, uint64_t file_size) {
    if(memcmp(prefix->szSignature, "DfuSe", sizeof(prefix->szSignature)) != 0 || prefix->bVersion != 1) {
        return DfuHeaderSignature;
    }
    // Compared in 64 bits: a file below 16 bytes must not wrap into a match.
    if(file_size < DFU_SUFFIX_SIZE || static_cast<uint64_t>(prefix->DFUImageSize) != file_size - DFU_SUFFIX_SIZE) {
        return DfuHeaderImageSize;
    }
    return DfuHeaderOk;
}

// The format fields are tested before the ids. dwCRC is not looked at here, since it can only be
// verified over the whole file.
DfuHeaderVerdict dfu_check_suffix(const DfuSuffix* suffix, const DfuValidationParams* reference_params) {
    if(suffix->bLength != sizeof(DfuSuffix) || suffix->bcdDFU != DFU_SUFFIX_BCD_DFU) return DfuHeaderSuffix;
    if(suffix->idVendor != reference_params->vendor || suffix->idProduct != reference_params->product ||
       suffix->bcdDevice != reference_params->device) {
        return DfuHeaderIds;
    }
    return DfuHeaderOk;
}

const char* dfu_header_text(DfuHeaderVerdict verdict) {
    switch(verdict) {
    case DfuHeaderOk: return "DfuSe prefix and suffix are fine";
    case DfuHeaderSignature: return "no DfuSe prefix of version 1";
    case DfuHeaderImageSize: return "the prefix's image size is not the file size minus the 16-byte suffix";
    case DfuHeaderSuffix: return "the suffix's length is not 16 or its bcdDFU is not 0x011A";
    case DfuHeaderIds: return "the suffix's vendor, product or device id is not 0483:DF11 device FFFF";
    }
    // Reached only by a value outside the enum. Without a default case, the compiler can warn
    // about a new verdict that has no text.
    return "?";
}

namespace {

void report(const DfuWalk* walk, uint8_t percent) {
    if(walk->progress_cb) walk->progress_cb(walk->context, percent);
}

// Hands an element's data over page by page; each piece starts a page.
DfuWalkResult write_element(const DfuWalk* walk, const DfuReader* reader, uint32_t start, uint32_t size) {
    const UpdateFlashLayout* layout = walk->layout;
    uint32_t offset = 0;
    while(offset < size) {
        uint32_t want = size - offset;
        if(want > layout->page_size) want = layout->page_size;
        // A short read would shift the rest of the element off its page boundaries.
        if(reader->read(reader->file, walk->buffer, want) != want) return DfuWalkReadError;
        // Pages count from flash_base. With base 0x08000000 and 4096-byte pages, start 0x08008000
        // and offset 4096 give page 9.
        const uint32_t page = (start + offset - layout->flash_base) / layout->page_size;
        // The callback takes an 8-bit index, so page 256 would turn into page 0 and hit the start
        // of flash.
        if(page > UINT8_MAX) return DfuWalkOverrun;
        // The length is passed in 16 bits, so page_size must not exceed 65535.
        if(!walk->page_cb(walk->context, static_cast<uint8_t>(page), walk->buffer, static_cast<uint16_t>(want))) {
            return DfuWalkPageFailed;
        }
        offset += want;
        // Multiplied in 64 bits because offset * 100 outgrows 32 bits above about 42.9 million
        // bytes. The last piece always gives exactly 100.
        report(walk, static_cast<uint8_t>(static_cast<uint64_t>(offset) * 100u / size));
    }
    return DfuWalkOk;
}

// A target prefix or element header at `*at`, which must end before the suffix.
DfuWalkResult read_record(const DfuReader* reader, uint64_t* at, uint32_t image_size, void* record, size_t size) {
    // The sum is 64-bit and cannot wrap. A record may end exactly at image_size, and the offset
    // moves only after a full read.
    if(*at + size > image_size) return DfuWalkTruncated;
    if(reader->read(reader->file, record, size) != size) return DfuWalkReadError;
    *at += size;
    return DfuWalkOk;
}

// One element whose header was just read: checked, then skipped or handed over.
DfuWalkResult walk_element(const DfuWalk* walk, const DfuReader* reader, uint64_t* at, uint32_t image_size,
                           const ImageElementHeader* header, DfuWalkSummary* counts) {
    counts->elements++;
    report(walk, 0);
    const uint32_t start = header->dwElementAddress;
    const uint32_t size = header->dwElementSize;
    const UpdateElementVerdict verdict = update_check_element(walk->layout, start, size);
    if(walk->element_cb) walk->element_cb(walk->context, start, size, verdict);
    if(verdict == UpdateElementUnaligned) return DfuWalkUnaligned;
    if(verdict == UpdateElementOverrun) return DfuWalkOverrun;
    if(verdict == UpdateElementSecure || verdict == UpdateElementProtected) return DfuWalkProtected;
    if(*at + size > image_size) return DfuWalkTruncated;
    *at += size;

    if(verdict == UpdateElementSkip || !walk->page_cb) {
        if(size && !reader->skip(reader->file, size)) return DfuWalkReadError;
        if(verdict == UpdateElementSkip) {
            counts->skipped++;
            report(walk, 100);
            return DfuWalkOk;
        }
    } else {
        const DfuWalkResult written = write_element(walk, reader, start, size);
        if(written != DfuWalkOk) return written;
    }
    counts->bytes_written += size;
    return DfuWalkOk;
}

} // namespace

DfuWalkResult dfu_walk_targets(const DfuWalk* walk, const DfuReader* reader, uint8_t n_targets, uint32_t image_size,
                               DfuWalkSummary* summary) {
    DfuWalkSummary counts = {};
    DfuWalkResult result = DfuWalkOk;
    // Offsets count from the start of the file, as image_size does, so the prefix already read is
    // included.
    uint64_t at = DFU_PREFIX_SIZE;
    for(uint8_t t = 0; t < n_targets && result == DfuWalkOk; t++) {
        TargetPrefix target;
        result = read_record(reader, &at, image_size, &target, sizeof(target));
        // The result is tested first because target holds no valid count when its read failed.
        for(uint32_t e = 0; result == DfuWalkOk && e < target.dwNbElements; e++) {
            ImageElementHeader header;
            result = read_record(reader, &at, image_size, &header, sizeof(header));
            if(result == DfuWalkOk) result = walk_element(walk, reader, &at, image_size, &header, &counts);
        }
    }
    // Filled in on failure too, showing how far the walk got.
    if(summary) *summary = counts;
    return result;
}

const char* dfu_walk_text(DfuWalkResult result) {
    switch(result) {
    case DfuWalkOk: return "walked";
    case DfuWalkUnaligned: return "an element address is not a page boundary";
    case DfuWalkOverrun: return "an element lies partly outside the writable flash";
    case DfuWalkTruncated: return "a target or element runs past the end of the image";
    case DfuWalkReadError: return "the file ends before its elements do";
    case DfuWalkPageFailed: return "a page was refused";
    case DfuWalkProtected: return "an element lies in flash this core may not write";
    }
    return "?";
}
