// The rules by which the device judges an update package: where firmware and the staged radio
// image may be written, what the radio procedure does next, and how an option word is
// repaired. Plain functions over plain values, without storage or hardware, so that the host
// tool that checks packages runs exactly the same decisions as the device.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "stack_footer.h"

#ifdef __cplusplus
extern "C" {
#endif

// The longest manifest path the update pointer file may hold.
#define UPDATE_POINTER_MAX_PATH 255u

// The internal flash: 1 MiB from the flash base.
#define UPDATE_FLASH_SIZE (1024u * 1024u)

// The flash the application core may write: from the flash base up to the radio core's secure
// start (everything from `free_end` on belongs to CPU2).
typedef struct {
    uint32_t flash_base; // address of page 0
    uint32_t page_size;
    uint32_t free_end; // one past the last writable byte
    // The 16 option words in effect, for their write protection (WRP) and PCROP areas below
    // `free_end`; null: none.
    const uint32_t* option_words;
} UpdateFlashLayout;

// What keeps this core from erasing and programming the pages under a range of flash.
typedef enum : uint8_t {
    UpdateFlashFree = 0,
    UpdateFlashWriteProtected = 1, // a page in one of the two WRP ranges (option words 3 and 4)
    UpdateFlashPcrop = 2, // a page holding part of a PCROP area (option words 1-2 and 5-6)
} UpdateFlashGuard;

// The guard of the pages that [address, address + size) touches (a page erase takes the whole
// page), by the layout's option words; an empty range touches none.
UpdateFlashGuard update_check_flash_guard(const UpdateFlashLayout* layout, uint32_t address, uint64_t size);
const char* update_check_flash_guard_text(UpdateFlashGuard guard);

// What the device does with one DfuSe element.
typedef enum : uint8_t {
    UpdateElementWrite = 0, // wholly inside the writable flash
    UpdateElementSkip = 1, // wholly outside the internal flash: a package may carry such elements on purpose
    UpdateElementUnaligned = 2, // its address is not a page boundary: the walk fails
    UpdateElementOverrun = 3, // partly inside (a truncated firmware): the walk fails
    UpdateElementSecure = 4, // in the internal flash, but in the radio core's secure area: the walk fails
    UpdateElementProtected = 5, // in the writable flash, but on WRP or PCROP pages: the walk fails
} UpdateElementVerdict;

UpdateElementVerdict update_check_element(const UpdateFlashLayout* layout, uint32_t address, uint32_t size);

typedef struct {
    uint8_t major;
    uint8_t minor;
    uint8_t sub;
    uint8_t branch;
    uint8_t release;
    uint8_t type; // stack type; known only while the stack runs
} UpdateRadioVersion;

// Where FUS looks for a new wireless stack on one device.
typedef struct {
    uint32_t flash_base;
    uint32_t page_size;
    uint32_t fus_start; // FUS's first page: the secure start once no stack is installed
    uint8_t fus_major; // FUS's version: new-format stacks need 2 or later
} UpdateRadioTarget;

// FUS's first page on real parts with FUS 1.1 or later: the secure start with FUS alone.
#define UPDATE_RADIO_FUS_START_PAGE 0xF4u

// The secure start the radio stage plans for: the one measured while no stack is installed,
// else FUS's own start (the old stack is deleted before the install).
uint32_t update_check_radio_fus_start(const UpdateFlashLayout* layout, bool stack_installed);

// Whether the staged radio image can install, checked before the installed stack is touched:
// a package that can never install must not cost the device its wireless stack.
typedef enum : uint8_t {
    UpdateRadioImageOk = 0,
    UpdateRadioImageCrcMismatch = 1, // the file's CRC-32 is not the manifest's
    UpdateRadioImageNotAnImage = 2, // no radio-core image footer
    UpdateRadioImageNotAStack = 3, // a FUS or safe-boot image
    UpdateRadioImageNeedsFus2 = 4, // a new-format stack, FUS 1.x
    UpdateRadioImageVersionMismatch = 5, // the footer's version is not the manifest's
    UpdateRadioImageTooLarge = 6, // it does not fit below FUS at all
    UpdateRadioImageWrongAddress = 7, // FUS will not look for it there
} UpdateRadioImageVerdict;

// The address FUS finds a stack at once no stack is installed: `fus_start` less the image's
// pages and, for a new-format stack, 4 pages for its stored data. 0 when it does not fit.
uint32_t update_check_radio_address(const UpdateRadioTarget* target, const StackFooter* footer);

// Where the free flash ends once the radio stage has run for a package that stages its stack
// at `radio_address`: the new stack's first page, where it is staged (FUS finds the image by its
// footer and installs it in place; the stack that is up to date was staged there too). An
// address outside the flash leaves the present end.
uint32_t update_check_free_end_after_radio(const UpdateFlashLayout* layout, uint32_t radio_address);

// `footer` as stack_footer_parse left it (kind None for a file that is no image); `version`
// the manifest's (its type is not in the file).
UpdateRadioImageVerdict update_check_radio_image(const UpdateRadioTarget* target, const StackFooter* footer,
                                                 uint32_t address, uint32_t crc, uint32_t expected_crc,
                                                 const UpdateRadioVersion* version);
const char* update_check_radio_image_text(UpdateRadioImageVerdict verdict);

typedef enum : uint8_t {
    UpdateRadioModeUnknown = 0,
    UpdateRadioModeFus = 1,
    UpdateRadioModeStack = 2,
} UpdateRadioMode;

// The next step of the radio procedure for what CPU2 reports (after FUS has settled).
typedef enum : uint8_t {
    UpdateRadioStepUpToDate = 0, // the package's stack runs: go on
    UpdateRadioStepSwitchToFus = 1, // another stack runs: restart into FUS
    UpdateRadioStepStartStack = 2, // FUS, the package's version installed: start it to learn its type
    UpdateRadioStepRemove = 3, // FUS, another version installed: delete it
    UpdateRadioStepForceRemove = 4, // FUS, the package's version but the wrong type: delete it
    UpdateRadioStepInstall = 5, // FUS, no stack: write the image and install it
    UpdateRadioStepInstalledMismatch = 6, // the stack this update installed is not the package's
    UpdateRadioStepFail = 7, // CPU2 reports neither FUS nor a stack
} UpdateRadioStep;

// `c2_update`: the RTC flag set when the worker leaves a running stack for FUS and before it
// installs one, cleared once the stack is up to date.
UpdateRadioStep update_check_radio_step(UpdateRadioMode mode, const UpdateRadioVersion* running,
                                        const UpdateRadioVersion* package, bool c2_update);

// One option word: `device` as read, the manifest's reference, compare and write masks.
typedef enum : uint8_t {
    UpdateObWordMatch = 0,
    UpdateObWordMismatch = 1, // differs only in bits the package may not write
    UpdateObWordFix = 2, // write `*fixed`
} UpdateObWordVerdict;

UpdateObWordVerdict update_check_ob_word(uint32_t device, uint32_t reference, uint32_t compare_mask,
                                         uint32_t write_mask, uint32_t* fixed);

// The option-byte stage judged before it runs.
typedef enum : uint8_t {
    UpdateObPlanOk = 0, // every word matches or can be written
    UpdateObPlanMismatch = 1, // a word differs in bits the package may not write, or is read-only
    UpdateObPlanFrozen = 2, // a word needs a write, but read-out protection level 2 freezes them
} UpdateObPlanVerdict;

// `stored`: the 16 words as the stage compares them; the manifest's blocks; `writable`: bit i
// set when word i can be written. `words` holds the words in effect and becomes what they are
// after the stage; `*word` is the first word that fails.
UpdateObPlanVerdict update_check_ob_plan(const uint32_t stored[16], const uint8_t reference[128],
                                         const uint8_t compare_mask[128], const uint8_t write_mask[128],
                                         uint32_t writable, uint32_t words[16], uint8_t* word);
const char* update_check_ob_plan_text(UpdateObPlanVerdict verdict);

// Whether the manifest's option-byte blocks (128 bytes each, value and complement pairs, little-
// endian) may be used at all: a non-zero reference, self-complementary masks, and no reference
// bit outside the compare mask.
bool update_check_ob_data_usable(const uint8_t reference[128], const uint8_t compare_mask[128],
                                 const uint8_t write_mask[128]);

#ifdef __cplusplus
}
#endif
