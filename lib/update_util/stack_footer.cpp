#include "stack_footer.h"

#include <string.h>

namespace {

// Offsets back from the end of the file.
constexpr uint32_t kInfo = 104, kMemory = 96, kVersion = 92, kKind = 88;
constexpr uint32_t kConstant1 = 20, kConstant2 = 16, kConstant3 = 12, kTrailer = 4;

constexpr uint32_t kConstant1Value = 0x12341234u, kConstant2Value = 0xABCDABCDu, kConstant3Value = 0xFFFF5740u;
constexpr uint32_t kTrailerMagic = 0xD3A12C5Eu;

constexpr uint32_t kKindStack = 0x23372991u, kKindStackNvm = 0xB10C8B99u, kKindFus = 0x32279221u,
                   kKindSafeBoot = 0x927A6741u;

uint32_t word_from_end(const uint8_t* tail, uint32_t back) {
    uint32_t value;
    memcpy(&value, tail + STACK_FOOTER_SIZE - back, sizeof(value));
    return value;
}

StackImageKind kind_of(uint32_t word) {
    switch(word) {
    case kKindStack: return StackImageKindStack;
    case kKindStackNvm: return StackImageKindStackNvm;
    case kKindFus: return StackImageKindFus;
    case kKindSafeBoot: return StackImageKindSafeBoot;
    default: return StackImageKindNone;
    }
}

} // namespace

bool stack_footer_parse(const uint8_t tail[STACK_FOOTER_SIZE], uint64_t file_size, StackFooter* footer) {
    memset(footer, 0, sizeof(*footer));
    // The largest image fits the flash; this also keeps the page count in 8 bits.
    if(file_size < STACK_FOOTER_SIZE || file_size % 4 || file_size > 255u * STACK_FOOTER_PAGE_SIZE) return false;
    if(word_from_end(tail, kTrailer) != kTrailerMagic || word_from_end(tail, kConstant1) != kConstant1Value ||
       word_from_end(tail, kConstant2) != kConstant2Value || word_from_end(tail, kConstant3) != kConstant3Value) {
        return false;
    }
    const StackImageKind kind = kind_of(word_from_end(tail, kKind));
    const uint32_t memory = word_from_end(tail, kMemory);
    const uint32_t pages = static_cast<uint32_t>((file_size + STACK_FOOTER_PAGE_SIZE - 1) / STACK_FOOTER_PAGE_SIZE);
    if(kind == StackImageKindNone || (memory & 0xFFu) != pages) return false;
    footer->kind = kind;
    footer->info = word_from_end(tail, kInfo);
    footer->memory = memory;
    footer->version = word_from_end(tail, kVersion);
    footer->size = static_cast<uint32_t>(file_size);
    footer->pages = static_cast<uint8_t>(pages);
    return true;
}

bool stack_footer_is_stack(const StackFooter* footer) {
    return footer->kind == StackImageKindStack || footer->kind == StackImageKindStackNvm;
}

uint32_t stack_footer_install_pages(const StackFooter* footer) {
    return footer->pages + (footer->kind == StackImageKindStackNvm ? STACK_FOOTER_NVM_PAGES : 0u);
}

const char* stack_footer_kind_text(StackImageKind kind) {
    switch(kind) {
    case StackImageKindStack: return "wireless stack";
    case StackImageKindStackNvm: return "new-format wireless stack";
    case StackImageKindFus: return "FUS image";
    case StackImageKindSafeBoot: return "safe-boot image";
    case StackImageKindNone: break;
    }
    return "not a radio-core image";
}
