// The package rules at their edges: where elements and the staged radio image may go, the
// radio procedure's next step for every state CPU2 can report, and option-word repairs.
#include <cstring>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "update_check.h"
#include "update_stages.h"

namespace {

const UpdateFlashLayout kFactory = {0x08000000, 4096, 0x080CB000, nullptr};

TEST(UpdateCheck, ElementVerdicts) {
    const struct {
        uint32_t address, size;
        UpdateElementVerdict verdict;
    } cases[] = {
        {0x08000000, 0, UpdateElementWrite},
        {0x08000000, 0xCB000, UpdateElementWrite}, // ends exactly at the free end
        {0x080CA000, 0x1000, UpdateElementWrite},
        {0x08000000, 0xCB001, UpdateElementOverrun}, // one byte into the secure area
        {0x08000000, 0x100000, UpdateElementOverrun}, // 1 MiB
        {0x08000000, 0xFFFFF000, UpdateElementOverrun}, // near 4 GiB: must not wrap
        {0x07FFF000, 0x1001, UpdateElementOverrun}, // from below the flash into it
        {0x07000000, 0x02000000, UpdateElementOverrun}, // over the whole flash
        {0x07FFF000, 0x1000, UpdateElementSkip}, // ends at the flash base
        // The radio core's area is flash this core cannot write: the firmware would be missing.
        {0x080CB000, 0x10, UpdateElementSecure},
        {0x080CB000, 0, UpdateElementSecure},
        {0x080FF000, 0x1000, UpdateElementSecure}, // the last page
        {0x080FF000, 0x2000, UpdateElementOverrun}, // past the end of flash too
        {0x08100000, 0x1000, UpdateElementSkip}, // just above the flash
        {0x20000000, 8, UpdateElementSkip},
        {0xFFFFF000, 0x1000, UpdateElementSkip}, // ends at 4 GiB
        {0x08000100, 8, UpdateElementUnaligned},
        {0x20000100, 8, UpdateElementUnaligned}, // alignment before the range, as the walk checks
    };
    for(const auto& c : cases) {
        EXPECT_EQ(update_check_element(&kFactory, c.address, c.size), c.verdict) << std::hex << c.address << "+" << c.size;
    }
}

// The factory's option words: WRP and PCROP areas off (start above end).
std::array<uint32_t, 16> factory_words() {
    return {0x0F8F71AAu, 0x1FFu, 0, 0xFFu, 0xFFu, 0x1FFu, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
            0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0x10CBu, 0x90508000u};
}

TEST(UpdateCheck, FlashGuardsByTheOptionWords) {
    const struct {
        std::initializer_list<std::pair<int, uint32_t>> words;
        uint32_t address;
        uint64_t size;
        UpdateFlashGuard guard;
    } cases[] = {
        {{}, 0x08000000, 0xCB000, UpdateFlashFree},
        {{{3, 0x00110010u}}, 0x08010000, 1, UpdateFlashWriteProtected}, // WRP A pages 16-17
        {{{3, 0x00110010u}}, 0x08011FFF, 1, UpdateFlashWriteProtected},
        {{{3, 0x00110010u}}, 0x0800F000, 0x1000, UpdateFlashFree}, // ends where the range starts
        {{{3, 0x00110010u}}, 0x08012000, 0x1000, UpdateFlashFree},
        {{{3, 0x00110010u}}, 0x08010000, 0, UpdateFlashFree}, // touches no page
        {{{4, 0x00100010u}}, 0x08000000, 0x11000, UpdateFlashWriteProtected}, // WRP B, one page
        {{{4, 0x00100011u}}, 0x08000000, 0xCB000, UpdateFlashFree}, // start above end
        {{{1, 0x41u}, {2, 0x41u}}, 0x08020000, 0x1000, UpdateFlashPcrop}, // unit 0x41 is in page 32
        {{{1, 0x41u}, {2, 0x41u}}, 0x08021000, 0x1000, UpdateFlashFree},
        {{{5, 0x40u}, {6, 0x40u}}, 0x08020800, 8, UpdateFlashPcrop}, // the page of unit 0x40
        {{{2, 0x80000041u}, {1, 0x41u}}, 0x08020000, 8, UpdateFlashPcrop}, // PCROP_RDP is not the field
    };
    for(const auto& c : cases) {
        std::array<uint32_t, 16> words = factory_words();
        for(auto [w, v] : c.words) words[w] = v;
        UpdateFlashLayout layout = kFactory;
        layout.option_words = words.data();
        EXPECT_EQ(update_check_flash_guard(&layout, c.address, c.size), c.guard) << std::hex << c.address;
        // The walk refuses an element there before anything is written.
        if(c.size && c.guard != UpdateFlashFree && c.address % 4096 == 0) {
            EXPECT_EQ(update_check_element(&layout, c.address, static_cast<uint32_t>(c.size)), UpdateElementProtected);
        }
    }
    EXPECT_EQ(update_check_flash_guard(&kFactory, 0x08000000, 0x1000), UpdateFlashFree); // no option words
}

// 128-byte blocks with word `w` set as the manifest holds it (value and complement; masks twice).
struct ObBlocks {
    uint8_t reference[128] = {}, compare[128] = {}, write[128] = {};
    void set(int w, uint32_t ref, uint32_t compare_mask, uint32_t write_mask) {
        const uint32_t r[2] = {ref, ~ref}, c[2] = {compare_mask, compare_mask}, wm[2] = {write_mask, write_mask};
        std::memcpy(reference + w * 8, r, 8);
        std::memcpy(compare + w * 8, c, 8);
        std::memcpy(write + w * 8, wm, 8);
    }
};

TEST(UpdateCheck, OptionStagePlannedAhead) {
    const struct {
        const char* name;
        int word;
        uint32_t reference, compare, write_mask;
        uint32_t rdp_word;
        UpdateObPlanVerdict verdict;
        uint32_t after; // the word after the stage
    } cases[] = {
        {"a match", 2, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0x0F8F71AAu, UpdateObPlanOk, 0},
        {"a repair", 2, 0x10, 0xFFFFFFFF, 0xFFFFFFFF, 0x0F8F71AAu, UpdateObPlanOk, 0x10},
        {"bits outside the write mask", 2, 0x10, 0xFFFFFFFF, 0, 0x0F8F71AAu, UpdateObPlanMismatch, 0},
        {"a read-only word", 14, 0xC0, 0xFFFFFFFF, 0xFFFFFFFF, 0x0F8F71AAu, UpdateObPlanMismatch, 0x10CBu},
        {"a repair at level 2", 2, 0x10, 0xFFFFFFFF, 0xFFFFFFFF, 0x0F8F71CCu, UpdateObPlanFrozen, 0},
        {"a match at level 2", 2, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0x0F8F71CCu, UpdateObPlanOk, 0},
        {"level 1 is no freeze", 2, 0x10, 0xFFFFFFFF, 0xFFFFFFFF, 0x0F8F71BBu, UpdateObPlanOk, 0x10},
    };
    for(const auto& c : cases) {
        std::array<uint32_t, 16> stored = factory_words();
        stored[0] = c.rdp_word;
        std::array<uint32_t, 16> words = stored;
        ObBlocks blocks;
        blocks.set(c.word, c.reference, c.compare, c.write_mask);
        uint8_t failing = 99;
        EXPECT_EQ(update_check_ob_plan(stored.data(), blocks.reference, blocks.compare, blocks.write, 0x207Fu,
                                       words.data(), &failing),
                  c.verdict)
            << c.name;
        EXPECT_EQ(words[c.word], c.after) << c.name;
        if(c.verdict != UpdateObPlanOk) {
            EXPECT_EQ(failing, c.word) << c.name;
        }
    }
}

// A footer as the vendor's files end: the last 104 bytes of an N-byte file.
struct Tail {
    uint8_t bytes[STACK_FOOTER_SIZE];
    void put(uint32_t back, uint32_t value) {
        for(int i = 0; i < 4; i++) bytes[STACK_FOOTER_SIZE - back + i] = static_cast<uint8_t>(value >> (8 * i));
    }
};

Tail vendor_tail(uint32_t kind, uint32_t memory, uint32_t version) {
    Tail t;
    std::memset(t.bytes, 0x5A, sizeof(t.bytes));
    t.put(104, kind == 0xB10C8B99u ? 0x040104CDu : 0xABCDABCDu);
    t.put(100, 0xABCDABCDu);
    t.put(96, memory);
    t.put(92, version);
    t.put(88, kind);
    t.put(20, 0x12341234u);
    t.put(16, 0xABCDABCDu);
    t.put(12, 0xFFFF5740u);
    t.put(8, 0x22110045u);
    t.put(4, 0xD3A12C5Eu);
    return t;
}

TEST(UpdateCheck, StackFooters) {
    // The vendor's full BLE stacks 1.24.0 (new format) and 1.17.3 (old format).
    const Tail new_format = vendor_tail(0xB10C8B99u, 0x0F0A0220u, 0x01180003u);
    const Tail old_format = vendor_tail(0x23372991u, 0x0F0AFF26u, 0x01110302u);
    StackFooter f;
    ASSERT_TRUE(stack_footer_parse(new_format.bytes, 129460, &f));
    EXPECT_EQ(f.kind, StackImageKindStackNvm);
    EXPECT_EQ(f.version, 0x01180003u);
    EXPECT_EQ(f.pages, 32);
    EXPECT_EQ(stack_footer_install_pages(&f), 36u);
    ASSERT_TRUE(stack_footer_parse(old_format.bytes, 151732, &f));
    EXPECT_EQ(f.kind, StackImageKindStack);
    EXPECT_EQ(stack_footer_install_pages(&f), 38u);

    const struct {
        const char* what;
        uint32_t back, value; // a word changed, back from the end (0: none)
        uint64_t size;
        StackImageKind kind;
    } cases[] = {
        {"the vendor's file", 0, 0, 151732, StackImageKindStack},
        {"a FUS image", 88, 0x32279221u, 151732, StackImageKindFus},
        {"a safe-boot image", 88, 0x927A6741u, 151732, StackImageKindSafeBoot},
        {"an unknown kind", 88, 0x23372992u, 151732, StackImageKindNone},
        {"no trailer magic", 4, 0xD3A12C5Fu, 151732, StackImageKindNone},
        {"a constant off", 12, 0xFFFF5741u, 151732, StackImageKindNone},
        {"another constant off", 20, 0x12341235u, 151732, StackImageKindNone},
        {"a page count that is not the size's", 96, 0x0F0AFF25u, 151732, StackImageKindNone},
        {"one page more than the count", 0, 0, 151732 + 4096, StackImageKindNone},
        {"a size not a multiple of 4", 0, 0, 151731, StackImageKindNone},
        {"shorter than a footer", 96, 0x0F0AFF01u, 100, StackImageKindNone},
    };
    for(const auto& c : cases) {
        Tail t = old_format;
        if(c.back) t.put(c.back, c.value);
        const bool valid = stack_footer_parse(t.bytes, c.size, &f);
        EXPECT_EQ(f.kind, c.kind) << c.what;
        EXPECT_EQ(valid, c.kind != StackImageKindNone) << c.what;
    }
}

// Where FUS finds a new stack once the old one is deleted, and what the device refuses
// before it deletes anything.
TEST(UpdateCheck, RadioImageVerdicts) {
    StackFooter new_1_24, old_1_17, fus_image, junk;
    ASSERT_TRUE(stack_footer_parse(vendor_tail(0xB10C8B99u, 0x0F0A0220u, 0x01180003u).bytes, 129460, &new_1_24));
    ASSERT_TRUE(stack_footer_parse(vendor_tail(0x23372991u, 0x0F0AFF26u, 0x01110302u).bytes, 151732, &old_1_17));
    ASSERT_TRUE(stack_footer_parse(vendor_tail(0x32279221u, 0x00000006u, 0xFFFFFFFFu).bytes, 24576, &fus_image));
    std::memset(&junk, 0, sizeof(junk));
    const UpdateRadioVersion v1_24 = {1, 24, 0, 0, 3, 1}, v1_17 = {1, 17, 3, 0, 2, 1};
    // FUS alone from 0xF4, as on real parts: the vendor's own staging addresses.
    const UpdateRadioTarget fus2 = {0x08000000, 4096, 0x080F4000, 2}, fus1 = {0x08000000, 4096, 0x080F4000, 1};
    EXPECT_EQ(update_check_radio_address(&fus2, &new_1_24), 0x080D0000u);
    EXPECT_EQ(update_check_radio_address(&fus2, &old_1_17), 0x080CE000u);
    // While the factory stack (secure start 0xCE) is installed, the plan is for FUS alone.
    const UpdateFlashLayout with_stack = {0x08000000, 4096, 0x080CE000, nullptr};
    EXPECT_EQ(update_check_radio_fus_start(&with_stack, true), 0x080F4000u);
    EXPECT_EQ(update_check_radio_fus_start(&with_stack, false), 0x080CE000u);

    const struct {
        const char* what;
        const UpdateRadioTarget* target;
        const StackFooter* footer;
        uint32_t address, crc;
        const UpdateRadioVersion* version;
        UpdateRadioImageVerdict verdict;
    } cases[] = {
        {"1.24.0 where FUS looks", &fus2, &new_1_24, 0x080D0000, 7, &v1_24, UpdateRadioImageOk},
        {"1.17.3 where FUS looks", &fus1, &old_1_17, 0x080CE000, 7, &v1_17, UpdateRadioImageOk},
        {"the checksum comes first", &fus2, &new_1_24, 0x080D0000, 8, &v1_24, UpdateRadioImageCrcMismatch},
        {"one page too high: FUS cannot fit it", &fus2, &new_1_24, 0x080D1000, 7, &v1_24, UpdateRadioImageWrongAddress},
        {"lower: a gap below FUS", &fus2, &new_1_24, 0x08080000, 7, &v1_24, UpdateRadioImageWrongAddress},
        {"not page-aligned", &fus2, &new_1_24, 0x080D0100, 7, &v1_24, UpdateRadioImageWrongAddress},
        {"new format under FUS 1.x", &fus1, &new_1_24, 0x080D0000, 7, &v1_24, UpdateRadioImageNeedsFus2},
        {"a manifest version not the footer's", &fus2, &new_1_24, 0x080D0000, 7, &v1_17, UpdateRadioImageVersionMismatch},
        {"a FUS image", &fus2, &fus_image, 0x080EE000, 7, &v1_24, UpdateRadioImageNotAStack},
        {"no image at all", &fus2, &junk, 0x080D0000, 7, &v1_24, UpdateRadioImageNotAnImage},
    };
    for(const auto& c : cases) {
        EXPECT_EQ(update_check_radio_image(c.target, c.footer, c.address, c.crc, 7, c.version), c.verdict) << c.what;
    }
    // A stack that needs the whole flash below FUS does not fit at all.
    StackFooter huge = old_1_17;
    huge.pages = 0xF4;
    EXPECT_EQ(update_check_radio_address(&fus2, &huge), 0u);
    EXPECT_EQ(update_check_radio_image(&fus2, &huge, 0x08000000, 7, 7, &v1_17), UpdateRadioImageTooLarge);
}

TEST(UpdateCheck, RadioStepForEveryReport) {
    const UpdateRadioVersion package = {1, 18, 0, 2, 1, 1};
    const UpdateRadioVersion same = package;
    const UpdateRadioVersion other_type = {1, 18, 0, 2, 1, 2};
    const UpdateRadioVersion in_fus = {1, 18, 0, 2, 1, 0}; // FUS does not know the type
    const UpdateRadioVersion older = {1, 17, 3, 0, 0, 1};
    const UpdateRadioVersion none = {0, 0, 5, 0, 0, 0}; // major and minor 0: no stack
    const struct {
        UpdateRadioMode mode;
        const UpdateRadioVersion* running;
        bool flag;
        UpdateRadioStep step;
    } cases[] = {
        {UpdateRadioModeStack, &same, false, UpdateRadioStepUpToDate},
        {UpdateRadioModeStack, &same, true, UpdateRadioStepUpToDate},
        {UpdateRadioModeStack, &other_type, false, UpdateRadioStepSwitchToFus},
        {UpdateRadioModeStack, &older, false, UpdateRadioStepSwitchToFus},
        // Still not the package's after this update's own install: stop, do not loop.
        {UpdateRadioModeStack, &other_type, true, UpdateRadioStepInstalledMismatch},
        {UpdateRadioModeStack, &older, true, UpdateRadioStepInstalledMismatch},
        {UpdateRadioModeFus, &in_fus, false, UpdateRadioStepStartStack},
        {UpdateRadioModeFus, &in_fus, true, UpdateRadioStepForceRemove},
        {UpdateRadioModeFus, &older, false, UpdateRadioStepRemove},
        {UpdateRadioModeFus, &older, true, UpdateRadioStepRemove},
        {UpdateRadioModeFus, &none, false, UpdateRadioStepInstall},
        {UpdateRadioModeFus, &none, true, UpdateRadioStepInstall},
        {UpdateRadioModeUnknown, &same, false, UpdateRadioStepFail},
    };
    for(const auto& c : cases) {
        EXPECT_EQ(update_check_radio_step(c.mode, c.running, &package, c.flag), c.step)
            << int(c.mode) << " " << int(c.running->minor) << "." << int(c.running->type) << " flag " << c.flag;
    }
}

TEST(UpdateCheck, OptionWordRepair) {
    uint32_t fixed = 0;
    EXPECT_EQ(update_check_ob_word(0x3DFFE1AA, 0x000000AA, 0x000000FF, 0x000000FF, &fixed), UpdateObWordMatch);
    // Differing bits outside the write mask cannot be repaired.
    EXPECT_EQ(update_check_ob_word(0x00000000, 0x00000010, 0xFFFFFFFF, 0x0000000F, &fixed), UpdateObWordMismatch);
    // Only the write mask's bits change; the others stay as read.
    EXPECT_EQ(update_check_ob_word(0xAB000001, 0x00000010, 0x000000FF, 0x000000F0, &fixed), UpdateObWordFix);
    EXPECT_EQ(fixed, 0xAB000011u);
}

TEST(UpdateCheck, DeviceTexts) {
    EXPECT_STREQ(update_stage_error_text(9, 1), "Failed to open DFU file"); // first match wins
    EXPECT_STREQ(update_stage_error_text(3, 98), "FS Read error");
    EXPECT_STREQ(update_stage_error_text(10, 0), "Flash write error");
    EXPECT_STREQ(update_stage_error_text(12, 0), "Unknown error");
    EXPECT_STREQ(update_stage_text(17), "Restarting...");
    EXPECT_STREQ(update_stage_text(200), "");
}

} // namespace
