// The package rules at their edges: where elements and the staged radio image may go, the
// radio procedure's next step for every state CPU2 can report, and option-word repairs.
#include <gtest/gtest.h>

#include "update_check.h"

namespace {

const UpdateFlashLayout kFactory = {0x08000000, 4096, 0x080CB000};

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

TEST(UpdateCheck, RadioImageVerdicts) {
    const struct {
        uint32_t address;
        uint64_t size;
        uint32_t crc;
        UpdateRadioImageVerdict verdict;
    } cases[] = {
        {0x08080000, 180000, 7, UpdateRadioImageOk},
        {0x080A0000, 0x2B000, 7, UpdateRadioImageOk}, // ends exactly at the free end
        {0x08080100, 180000, 8, UpdateRadioImageCrcMismatch}, // the checksum comes first
        {0x08080000, 0, 7, UpdateRadioImageEmpty},
        {0x08080100, 180000, 7, UpdateRadioImageUnaligned},
        {0x080CB000, 4096, 7, UpdateRadioImageOutside}, // the radio core's own area
        {0x07FF0000, 4096, 7, UpdateRadioImageOutside},
        {0x080A0000, 0x2B001, 7, UpdateRadioImageTooLarge},
        {0x08000000, 0x100000000ull, 7, UpdateRadioImageTooLarge},
    };
    for(const auto& c : cases) {
        EXPECT_EQ(update_check_radio_image(&kFactory, c.address, c.size, c.crc, 7), c.verdict)
            << std::hex << c.address << "+" << c.size;
    }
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
    EXPECT_STREQ(update_check_error_text(9, 1), "Failed to open DFU file"); // first match wins
    EXPECT_STREQ(update_check_error_text(3, 98), "FS Read error");
    EXPECT_STREQ(update_check_error_text(10, 0), "Flash write error");
    EXPECT_STREQ(update_check_error_text(12, 0), "Unknown error");
    EXPECT_STREQ(update_check_stage_text(17), "Restarting...");
    EXPECT_STREQ(update_check_stage_text(200), "");
}

} // namespace
