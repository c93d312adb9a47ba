// The footer of a radio-core image file as the chip vendor ships them (wireless stacks, FUS,
// safe-boot): an encrypted body followed by a footer, read back from the end of the file.
// Nothing identifies such a file at its start. The stack type (full, HCI, ...) is not in the
// file.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The footer takes the last 104 bytes of the file.
#define STACK_FOOTER_SIZE 104u
#define STACK_FOOTER_PAGE_SIZE 4096u
// Extra pages FUS keeps for a new-format stack's stored data.
#define STACK_FOOTER_NVM_PAGES 4u

typedef enum : uint8_t {
    StackImageKindNone = 0, // not a radio-core image
    StackImageKindStack = 1, // old-format wireless stack
    StackImageKindStackNvm = 2, // new-format wireless stack (FUS 2.x only)
    StackImageKindFus = 3,
    StackImageKindSafeBoot = 4,
} StackImageKind;

typedef struct {
    StackImageKind kind;
    uint32_t info; // 0x040104CD in new-format stacks
    uint32_t memory; // SRAM2b KiB 31-24, SRAM2a 23-16, SRAM1 15-8, flash pages 7-0
    uint32_t version; // major 31-24, minor 23-16, sub 15-8, branch 7-4, release type 3-0
    uint32_t size; // of the whole file
    uint8_t pages; // flash pages of the image (= ceil(size / 4 KiB))
} StackFooter;

// `tail` holds the last STACK_FOOTER_SIZE bytes of a file of `file_size` bytes. The file is an
// image only when its size is a multiple of 4 and at least the footer's, the trailer magic,
// the three constants, a known kind and the page count all hold; otherwise the kind is
// StackImageKindNone and false is returned.
bool stack_footer_parse(const uint8_t tail[STACK_FOOTER_SIZE], uint64_t file_size, StackFooter* footer);

// A wireless stack of either format.
bool stack_footer_is_stack(const StackFooter* footer);
// The flash pages FUS needs below itself for the image: its own pages, and for a new-format
// stack the pages for its stored data.
uint32_t stack_footer_install_pages(const StackFooter* footer);
const char* stack_footer_kind_text(StackImageKind kind);

#ifdef __cplusplus
}
#endif
