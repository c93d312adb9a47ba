#include "update_check.h"

#include <string.h>

#include <utility>

namespace {

bool in_writable_flash(const UpdateFlashLayout* layout, uint32_t address) {
    return address >= layout->flash_base && address < layout->free_end;
}

// The type is left out on purpose of the match; stack mode compares it separately, and FUS mode
// does without it.
bool versions_match(const UpdateRadioVersion* a, const UpdateRadioVersion* b) {
    return a->major == b->major && a->minor == b->minor && a->sub == b->sub && a->branch == b->branch &&
           a->release == b->release;
}

uint32_t word_at(const uint8_t* block, size_t index) {
    uint32_t value;
    // Copied because a byte block need not be aligned for a 32-bit load.
    memcpy(&value, block + index * 4, sizeof(value));
    return value;
}

} // namespace

UpdateElementVerdict update_check_element(const UpdateFlashLayout* layout, uint32_t address, uint32_t size) {
    if(address % layout->page_size) return UpdateElementUnaligned;
    // 64 bits: a size near 4 GiB must not wrap into the writable range.
    const uint64_t end = static_cast<uint64_t>(address) + size;
    if(in_writable_flash(layout, address) && end <= layout->free_end) {
        return update_check_flash_guard(layout, address, size) == UpdateFlashFree ? UpdateElementWrite
                                                                                   : UpdateElementProtected;
    }
    // Only what the flash does not hold may be left out: firmware this core cannot write is
    // missing firmware.
    const uint64_t flash_end = static_cast<uint64_t>(layout->flash_base) + UPDATE_FLASH_SIZE;
    if(address >= flash_end || end <= layout->flash_base) return UpdateElementSkip;
    if(address >= layout->free_end && end <= flash_end) return UpdateElementSecure;
    return UpdateElementOverrun;
}

UpdateFlashGuard update_check_flash_guard(const UpdateFlashLayout* layout, uint32_t address, uint64_t size) {
    if(!layout->option_words || size == 0 || address < layout->flash_base) return UpdateFlashFree;
    const uint64_t first = (address - layout->flash_base) / layout->page_size;
    const uint64_t last = (address - layout->flash_base + size - 1) / layout->page_size;
    const uint32_t* words = layout->option_words;
    // WRP ranges: start page in bits 7-0, end page in bits 23-16; start above end protects nothing.
    for(size_t w : {size_t(3), size_t(4)}) {
        const uint32_t start = words[w] & 0xFFu, end_page = (words[w] >> 16) & 0xFFu;
        if(start <= end_page && first <= end_page && last >= start) return UpdateFlashWriteProtected;
    }
    // PCROP areas: start and end offsets in 2 KiB units (9 bits), both inclusive.
    const uint64_t first_unit = first * layout->page_size / 2048u;
    const uint64_t last_unit = ((last + 1) * layout->page_size - 1) / 2048u;
    for(auto [start_word, end_word] : {std::pair<size_t, size_t>{1, 2}, std::pair<size_t, size_t>{5, 6}}) {
        const uint32_t start = words[start_word] & 0x1FFu, end_unit = words[end_word] & 0x1FFu;
        if(start <= end_unit && first_unit <= end_unit && last_unit >= start) return UpdateFlashPcrop;
    }
    return UpdateFlashFree;
}

const char* update_check_flash_guard_text(UpdateFlashGuard guard) {
    switch(guard) {
    case UpdateFlashFree: return "writable";
    case UpdateFlashWriteProtected: return "write-protected (WRP) pages";
    case UpdateFlashPcrop: return "PCROP-protected pages";
    }
    return "?";
}

uint32_t update_check_radio_fus_start(const UpdateFlashLayout* layout, bool stack_installed) {
    return stack_installed ? layout->flash_base + UPDATE_RADIO_FUS_START_PAGE * layout->page_size : layout->free_end;
}

uint32_t update_check_radio_address(const UpdateRadioTarget* target, const StackFooter* footer) {
    const uint64_t below = static_cast<uint64_t>(stack_footer_install_pages(footer)) * target->page_size;
    if(target->fus_start < target->flash_base || below >= target->fus_start - target->flash_base) return 0;
    return static_cast<uint32_t>(target->fus_start - below);
}

uint32_t update_check_free_end_after_radio(const UpdateFlashLayout* layout, uint32_t radio_address) {
    // An address outside the flash stages nothing (the radio stage refuses it).
    if(radio_address < layout->flash_base || radio_address - layout->flash_base >= UPDATE_FLASH_SIZE) {
        return layout->free_end;
    }
    return radio_address - radio_address % layout->page_size;
}

UpdateRadioImageVerdict update_check_radio_image(const UpdateRadioTarget* target, const StackFooter* footer,
                                                 uint32_t address, uint32_t crc, uint32_t expected_crc,
                                                 const UpdateRadioVersion* version) {
    if(crc != expected_crc) return UpdateRadioImageCrcMismatch;
    if(footer->kind == StackImageKindNone) return UpdateRadioImageNotAnImage;
    if(!stack_footer_is_stack(footer)) return UpdateRadioImageNotAStack;
    if(footer->kind == StackImageKindStackNvm && target->fus_major < 2) return UpdateRadioImageNeedsFus2;
    const uint32_t v = footer->version;
    if(version->major != (v >> 24) || version->minor != ((v >> 16) & 0xFF) || version->sub != ((v >> 8) & 0xFF) ||
       version->branch != ((v >> 4) & 0xF) || version->release != (v & 0xF)) {
        return UpdateRadioImageVersionMismatch;
    }
    const uint32_t expected = update_check_radio_address(target, footer);
    if(expected == 0) return UpdateRadioImageTooLarge;
    if(address != expected) return UpdateRadioImageWrongAddress;
    return UpdateRadioImageOk;
}

const char* update_check_radio_image_text(UpdateRadioImageVerdict verdict) {
    switch(verdict) {
    case UpdateRadioImageOk: return "FUS finds it there";
    case UpdateRadioImageCrcMismatch: return "its CRC-32 is not the manifest's Radio CRC";
    case UpdateRadioImageNotAnImage: return "it is not a radio-core image (no valid footer)";
    case UpdateRadioImageNotAStack: return "it is a radio-core image but no wireless stack";
    case UpdateRadioImageNeedsFus2: return "it is a new-format stack, which FUS 1.x refuses";
    case UpdateRadioImageVersionMismatch: return "its footer's version is not the manifest's Radio version";
    case UpdateRadioImageTooLarge: return "it does not fit below FUS";
    case UpdateRadioImageWrongAddress: return "the Radio address is not where FUS looks for it";
    }
    return "?";
}

// In stack mode a full match ends the work, and otherwise the next step is a switch to FUS. In FUS
// mode a version match starts the stack, or forces its removal when c2_update is set. Without a
// match, an existing stack is removed first and the package is installed once none is left.
UpdateRadioStep update_check_radio_step(UpdateRadioMode mode, const UpdateRadioVersion* running,
                                        const UpdateRadioVersion* package, bool c2_update) {
    const bool match = versions_match(running, package);
    if(mode == UpdateRadioModeStack) {
        if(match && running->type == package->type) return UpdateRadioStepUpToDate;
        // The flag still set while a stack runs: the install this update made did not bring
        // the package's stack, and deleting it again would loop for ever.
        if(c2_update) return UpdateRadioStepInstalledMismatch;
        return UpdateRadioStepSwitchToFus;
    }
    if(mode == UpdateRadioModeFus) {
        if(match) return c2_update ? UpdateRadioStepForceRemove : UpdateRadioStepStartStack;
        // A version of 0.0 stands for no stack; sub, branch and release are not consulted.
        const bool stack_present = running->major != 0 || running->minor != 0;
        return stack_present ? UpdateRadioStepRemove : UpdateRadioStepInstall;
    }
    return UpdateRadioStepFail;
}

// Only bits in compare_mask count. With device 0x12, reference 0x01 and both masks 0x0F, the
// masked value 0x02 differs and fixed becomes 0x11, keeping the device's upper bits. fixed is
// written only for UpdateObWordFix.
UpdateObWordVerdict update_check_ob_word(uint32_t device, uint32_t reference, uint32_t compare_mask,
                                         uint32_t write_mask, uint32_t* fixed) {
    const uint32_t masked = device & compare_mask;
    if(masked == reference) return UpdateObWordMatch;
    // None of the differing bits may be written, so a write could not help. A single writable one
    // among them is enough to go on to a fix.
    if(((masked ^ reference) & write_mask) == 0) return UpdateObWordMismatch;
    *fixed = (device & ~write_mask) | (reference & write_mask);
    return UpdateObWordFix;
}

UpdateObPlanVerdict update_check_ob_plan(const uint32_t stored[16], const uint8_t reference[128],
                                         const uint8_t compare_mask[128], const uint8_t write_mask[128],
                                         uint32_t writable, uint32_t words[16], uint8_t* word) {
    // The read-out protection in effect: level 2 (RDP 0xCC) freezes the option bytes for good.
    const bool frozen = (words[0] & 0xFFu) == 0xCCu;
    UpdateObPlanVerdict verdict = UpdateObPlanOk;
    for(uint8_t i = 0; i < 16; i++) {
        uint32_t fixed = 0;
        const UpdateObWordVerdict v = update_check_ob_word(stored[i], word_at(reference, 2 * i),
                                                           word_at(compare_mask, 2 * i), word_at(write_mask, 2 * i), &fixed);
        if(v == UpdateObWordMatch) continue;
        UpdateObPlanVerdict failed = UpdateObPlanOk;
        if(v == UpdateObWordMismatch || !((writable >> i) & 1)) failed = UpdateObPlanMismatch;
        else if(frozen) failed = UpdateObPlanFrozen;
        else words[i] = fixed;
        if(failed != UpdateObPlanOk && verdict == UpdateObPlanOk) {
            verdict = failed;
            *word = i;
        }
    }
    return verdict;
}

const char* update_check_ob_plan_text(UpdateObPlanVerdict verdict) {
    switch(verdict) {
    case UpdateObPlanOk: return "the option bytes match or can be written";
    case UpdateObPlanMismatch: return "an option word differs where it cannot be written";
    case UpdateObPlanFrozen: return "an option word needs a write, but read-out protection level 2 freezes them";
    }
    return "?";
}

// Treats each 128-byte block as 16 entries of two 32-bit words and requires both words of an entry
// to have equal masks.
bool update_check_ob_data_usable(const uint8_t reference[128], const uint8_t compare_mask[128],
                                 const uint8_t write_mask[128]) {
    bool any_reference = false;
    for(size_t i = 0; i < 128; i++) any_reference |= reference[i] != 0;
    // Zeros would pass the reference test below under any mask, so an empty block has to be
    // refused here.
    if(!any_reference) return false;
    for(size_t entry = 0; entry < 16; entry++) {
        if(word_at(write_mask, 2 * entry) != word_at(write_mask, 2 * entry + 1)) return false;
        if(word_at(compare_mask, 2 * entry) != word_at(compare_mask, 2 * entry + 1)) return false;
        for(size_t w = 2 * entry; w < 2 * entry + 2; w++) {
            // A reference bit outside the compare mask could never match, because
            // update_check_ob_word clears that bit on the device side. Reference 0x10 with mask
            // 0x0F is such a case.
            if((word_at(reference, w) & word_at(compare_mask, w)) != word_at(reference, w)) return false;
        }
    }
    return true;
}

