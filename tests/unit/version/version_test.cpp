// Device version decoding of the OTP layouts, on the OTP model.
#include <cstring>
#include <string>

#include "ll/ll_memory.h"
#include "ll_sim.h"
#include "otp_model.h"
#include "test_util.h"
#include "tovi_hal_rtc.h"
#include "tovi_hal_version.h"

using test::run_runtime;

namespace {

// Every byte is 0xFF, the unprogrammed state, so whatever v0 and v1 leave unset still reads as
// never written.
otp_model::Image erased() {
    otp_model::Image i;
    i.fill(0xFF);
    return i;
}

// Builds the oldest layout by hand. Bytes 4 to 7 hold 0x12345678 with the low byte first, and the
// name takes bytes 8 to 15, padded with zeros.
otp_model::Image v0(uint8_t board_version, uint8_t target, const char* name) {
    otp_model::Image i = erased();
    i[0] = board_version;
    i[1] = target;
    i[2] = 3;
    i[3] = 4;
    i[4] = 0x78;
    i[5] = 0x56;
    i[6] = 0x34;
    i[7] = 0x12;
    std::memset(&i[8], 0, 8);
    // The copy stops at eight bytes. "ABCDEFGH" fills the field and leaves no terminating zero, so
    // its table row checks that decoding is bounded by the field and not by a terminator.
    std::memcpy(&i[8], name, std::strlen(name) < 8 ? std::strlen(name) : 8);
    return i;
}

// A 16-byte header, then the name in an eight-byte zeroed field. The copy has no cap of its own,
// so callers must pass at most eight characters; "Oneone" leaves two zero bytes.
otp_model::Image v1(uint8_t target, const char* name) {
    otp_model::Image i = erased();
    const uint8_t head[] = {0xBE, 0xBA, 1, 0, 1, 0, 0, 0, 11, target, 5, 6, 2, 3, 0, 0};
    std::memcpy(&i[0], head, sizeof head);
    std::memset(&i[16], 0, 8);
    std::memcpy(&i[16], name, std::strlen(name));
    return i;
}

// Only the fields the tests vary are parameters. Region is fixed at 2, which the eight-character
// test reads back as ToviHalVersionRegionUsCaAu; what is not set here keeps the value FactoryV2
// gives it.
otp_model::Image v2(uint8_t target, uint8_t display, uint8_t color, const char* name) {
    otp_model::FactoryV2 f;
    f.board_target = target;
    f.board_display = display;
    f.board_color = color;
    f.board_region = 2;
    f.name = name;
    return otp_model::factory_v2(f);
}

struct OtpCase {
    const char* what;
    otp_model::Image image;
    ToviHalVersionOtpVersion version;
    uint8_t target;
    uint8_t display;
    const char* device_name; // after the 0x09 byte
    bool belongs;
};

} // namespace

class OtpLayouts : public ::testing::TestWithParam<OtpCase> {};

TEST_P(OtpLayouts, Decode) {
    static OtpCase c;
    c = GetParam();
    auto run = run_runtime([] {
        otp_model::load(c.image);
        tovi_hal_version_init();
        EXPECT_EQ(tovi_hal_version_get_otp_version(), c.version);
        EXPECT_EQ(tovi_hal_version_get_hw_target(), c.target);
        EXPECT_EQ(tovi_hal_version_get_hw_display(), c.display);
        const char* name = tovi_hal_version_get_device_name_ptr();
        EXPECT_EQ(name[0], '\x09');
        EXPECT_STREQ(name + 1, c.device_name);
        EXPECT_EQ(tovi_hal_version_do_i_belong_here(), c.belongs);
        // A saved copy of the area (what vantrel-pkg reads from a state folder) decodes alike.
        EXPECT_EQ(tovi_hal_version_otp_hw_target(c.image.data(), c.image.size()), c.target);
        // A device address in the image's part of SRAM1 that holds the record, never a host
        // address (which would change from run to run).
        const uint32_t address = tovi_hal_rtc_get_register(ToviHalRtcRegisterVersion);
        EXPECT_GE(address, LL_SRAM1_BASE);
        EXPECT_LT(address, (uint32_t)(uintptr_t)ll_memory_heap_start());
        EXPECT_EQ(0, memcmp((const void*)(uintptr_t)address, tovi_hal_version_get_firmware_version(), sizeof(Version)));
    });
    EXPECT_RUN_OK(run);
    EXPECT_TRUE(contains(run.output, "[I][ToviHalVersion] \x1b[0mInit OK")) << run.output;
}

// Rows with an unknown layout expect target 0, display 0, the bare "Vantrel" and belongs true. An
// unprogrammed colour drops the name but keeps target and display.
INSTANTIATE_TEST_SUITE_P(
    Table, OtpLayouts,
    ::testing::Values(
        OtpCase{"v0", v0(10, 7, "Abc"), ToviHalVersionOtpVersion0, 7, 0, "Vantrel Abc", true},
        OtpCase{"v0 eight characters", v0(3, 7, "ABCDEFGH"), ToviHalVersionOtpVersion0, 7, 0, "Vantrel ABCDEFGH", true},
        OtpCase{"v0 board 11 is unknown", v0(11, 7, "Abc"), ToviHalVersionOtpVersionUnknown, 0, 0, "Vantrel", true},
        OtpCase{"v1", v1(7, "Oneone"), ToviHalVersionOtpVersion1, 7, 0, "Vantrel Oneone", true},
        OtpCase{"v2", v2(7, 2, 1, "Twotwo"), ToviHalVersionOtpVersion2, 7, 2, "Vantrel Twotwo", true},
        OtpCase{"v2 other target", v2(8, 1, 1, "Other"), ToviHalVersionOtpVersion2, 8, 1, "Vantrel Other", false},
        OtpCase{"v2 target 0", v2(0, 1, 1, "Zero"), ToviHalVersionOtpVersion2, 0, 1, "Vantrel Zero", true},
        OtpCase{"v2 colour unprogrammed", v2(7, 1, 0xFF, "Hidden"), ToviHalVersionOtpVersion2, 7, 1, "Vantrel", true},
        OtpCase{"erased", erased(), ToviHalVersionOtpVersionUnknown, 0, 0, "Vantrel", true},
        OtpCase{"magic with version 3", [] {
                    otp_model::Image i = v2(8, 1, 1, "Three");
                    // The rest of the image is a valid v2 with target 8, which would give belongs
                    // false. Expecting true and target 0 shows that no field is used once the
                    // version byte is unknown.
                    i[2] = 3;
                    return i;
                }(), ToviHalVersionOtpVersionUnknown, 0, 0, "Vantrel", true}));

// The 17 characters are the 0x09 byte, "Vantrel", a space and the eight-character name: 1 + 7 + 1
// + 8.
TEST(Version, EightCharacterNameGivesSeventeenCharacters) {
    auto run = run_runtime([] {
        otp_model::load(v2(7, 1, 1, "ABCDEFGH"));
        tovi_hal_version_init();
        EXPECT_EQ(std::strlen(tovi_hal_version_get_device_name_ptr()), 17u);
        EXPECT_STREQ(tovi_hal_version_get_name_ptr(), "ABCDEFGH");
        EXPECT_EQ(tovi_hal_version_get_hw_color(), ToviHalVersionColorBlack);
        EXPECT_EQ(tovi_hal_version_get_hw_region(), ToviHalVersionRegionUsCaAu);
        EXPECT_STREQ(tovi_hal_version_get_hw_display_name(), "Erc");
        EXPECT_EQ(tovi_hal_version_get_hw_version(), 12);
        EXPECT_EQ(tovi_hal_version_get_hw_timestamp(), 1767225600u);
    });
    EXPECT_RUN_OK(run);
}

// The OTP is erased, so the address cannot come from it. The name pointer is null here, although
// the device name still falls back to "Vantrel".
TEST(Version, MacFromTheUniqueId) {
    auto run = run_runtime([] {
        otp_model::load(erased());
        tovi_hal_version_init();
        const uint8_t* mac = tovi_hal_version_get_ble_mac();
        const uint8_t expected[6] = {0xC3, 0xB2, 0xA1, otp_model::kDeviceId, 0xE1, 0x80};
        for(int i = 0; i < 6; i++) EXPECT_EQ(mac[i], expected[i]) << i;
        EXPECT_EQ(tovi_hal_version_get_name_ptr(), nullptr);
    });
    EXPECT_RUN_OK(run);
}

// Needs no OTP image or runtime, since the target sits in the firmware's own record. This 7 is why
// table rows with target 8 do not belong.
TEST(Version, ImageTargetIsTheBuildConstant) {
    EXPECT_EQ(version_get_target(tovi_hal_version_get_firmware_version()), 7);
}
