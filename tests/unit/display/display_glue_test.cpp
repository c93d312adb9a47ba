// The display glue: its command sequences (through recording transport callbacks), and a
// whole frame through the SPI bus into the LCD model.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "canvas_i.h"
#include "core/record.h"
#include "display_model.h"
#include "otp_model.h"
#include "test_util.h"
#include "tovi_hal_bus.h"
#include "tovi_hal_clock.h"
#include "tovi_hal_dma.h"
#include "tovi_hal_resources.h"
#include "tovi_hal_spi.h"
#include "tovi_hal_spi_config.h"
#include "tovi_hal_version.h"
#include "u8g2_glue.h"
#include "vcpu.h"

using test::run_runtime;

namespace {

// Both recording callbacks append here in call order, so one string comparison checks the bytes,
// the reset pulse, the delays and their sequence together.
std::string trace;
// Holds the last data/command level and decides how later sends are recorded. The starting 0xFF is
// non-zero, so bytes sent before a GfxMsgByteSetDc would be counted as data rather than spelled
// out.
uint8_t dc = 0xFF;

// Each format ends in a space, which the expected strings repeat. The longest entry, such as
// "ms255 ", fits well inside the buffer.
void note(const char* fmt, unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, fmt, value);
    trace += text;
}

// Commands and arguments byte by byte, data as a count; [ and ] frame a transfer.
uint8_t recording_byte_cb(GfxDisplay*, uint8_t msg, uint8_t arg_int, void* arg_ptr) {
    switch(msg) {
    case GfxMsgByteInit: return 1;
    case GfxMsgByteStartTransfer: trace += "[ "; return 1;
    case GfxMsgByteEndTransfer: trace += "] "; return 1;
    case GfxMsgByteSetDc: dc = arg_int; return 1;
    case GfxMsgByteSend:
        // Level 0 means commands, spelled out in hex; any other level means pixel data, where only
        // the length is kept. Sending 128 tile bytes therefore leaves "D128 " and says nothing of
        // their values.
        if(dc == 0) {
            for(uint8_t i = 0; i < arg_int; i++) note("%02x ", static_cast<const uint8_t*>(arg_ptr)[i]);
        } else {
            note("D%u ", arg_int);
        }
        return 1;
    default: return 0;
    }
}

uint8_t recording_gpio_cb(GfxDisplay*, uint8_t msg, uint8_t arg_int, void*) {
    switch(msg) {
    case GfxMsgGpioAndDelayInit: return 1;
    case GfxMsgGpioReset: note("R%u ", arg_int); return 1;
    case GfxMsgDelayMilli: note("ms%u ", arg_int); return 1;
    default: return 0;
    }
}

// The OTP image has to be loaded before tovi_hal_version_init, so that the display type is in
// place when the version is set up. The glue's choice of contrast and ratio depends on it.
void load_panel(uint8_t display) {
    otp_model::FactoryV2 f;
    f.board_display = display;
    otp_model::load(otp_model::factory_v2(f));
    tovi_hal_version_init();
}

Gfx gfx;

void setup_recording(uint8_t panel) {
    load_panel(panel);
    u8g2_Setup_st756x_vantrel(&gfx, &gfx_r0, recording_byte_cb, recording_gpio_cb);
    // Cleared after the setup call, so that a test's trace holds only what its own calls send. The
    // level in dc is not cleared.
    trace.clear();
}

// Shared by two suites: PanelInit compares the init string, while OnTheBus leaves that empty and
// checks contrast and ratio in the LCD model.
struct PanelCase {
    uint8_t panel;
    const char* init;     // after the reset pulse
    uint8_t contrast;     // in the model after init
    uint8_t ratio;
};

const char* const kResetPulse = "R1 ms1 R0 ms1 R1 ms1 ";

class PanelInit : public ::testing::TestWithParam<PanelCase> {};

TEST_P(PanelInit, InitSendsTheControllerSetUpWithThePanelsContrastAndRatio) {
    // Static so that the lambda can use it without a capture, and assigned separately because a
    // static initialiser runs only once and would keep the first case's value for later ones.
    static PanelCase c;
    c = GetParam();
    auto run = run_runtime([] {
        setup_recording(c.panel);
        gfx_init_display(&gfx);
        EXPECT_EQ(trace, std::string(kResetPulse) + c.init);
    });
    EXPECT_RUN_OK(run);
}

// The ratio is the low three bits of the 0x20 command and the contrast is the byte after 81: ratio
// 6 gives 26, and contrast 28 gives 1c. An unknown panel gets the same values as Erc.
INSTANTIATE_TEST_SUITE_P(Panels, PanelInit,
                         ::testing::Values(PanelCase{ToviHalVersionDisplayMgg, "[ e2 a2 a0 c8 40 26 81 1c 2f ] ", 28, 6},
                                           PanelCase{ToviHalVersionDisplayErc, "[ e2 a2 a0 c8 40 25 81 20 2f ] ", 32, 5},
                                           PanelCase{ToviHalVersionDisplayUnknown, "[ e2 a2 a0 c8 40 25 81 20 2f ] ", 32, 5}));

TEST(St756xInit, BiasAndOutOfRangeValuesAreMasked) {
    auto run = run_runtime([] {
        setup_recording(ToviHalVersionDisplayErc);
        // Contrast keeps six bits, 0xFF becoming 3f, and the ratio three, 0x0F becoming 7 and so
        // 27. The true argument turns a2 into a3. Called directly, the function sends no reset
        // pulse.
        u8x8_d_st756x_init(&gfx.display, 0xFF, 0x0F, true);
        EXPECT_EQ(trace, "[ e2 a3 a0 c8 40 27 81 3f 2f ] ");
    });
    EXPECT_RUN_OK(run);
}

// The start column is x_offset + 8 * x_pos, y_pos is the page, and cnt tiles of 8 bytes each are
// sent repeat times.
struct TileCase {
    uint8_t x_offset;
    uint8_t x_pos, y_pos, cnt, repeat;
    const char* expected;
};

class DrawTile : public ::testing::TestWithParam<TileCase> {};

TEST_P(DrawTile, AddressesThePageAndColumnAndNeverWritesPastColumn132) {
    static TileCase c;
    c = GetParam();
    auto run = run_runtime([] {
        setup_recording(ToviHalVersionDisplayErc);
        gfx.display.x_offset = c.x_offset;
        static uint8_t tiles[16 * 8];
        GfxTile tile{tiles, c.cnt, c.x_pos, c.y_pos};
        EXPECT_EQ(u8x8_d_st756x_vantrel(&gfx.display, GfxMsgDisplayDrawTile, c.repeat, &tile), 1);
        EXPECT_EQ(trace, c.expected);
    });
    EXPECT_RUN_OK(run);
}

// The column goes out as high nibble, then low nibble, then the page. With offset 4 and tile 15 it
// is 124 = 0x7c, giving 17 0c; two tiles would need 16 bytes, but only 132 - 124 = 8 are sent.
// Tile 16 starts at 132, so the address is sent and no data follows.
INSTANTIATE_TEST_SUITE_P(Tiles, DrawTile,
                         ::testing::Values(TileCase{0, 0, 3, 16, 1, "[ 10 00 b3 D128 ] "},
                                           TileCase{0, 2, 7, 3, 1, "[ 11 00 b7 D24 ] "},
                                           TileCase{4, 0, 0, 16, 1, "[ 10 04 b0 D128 ] "},
                                           TileCase{4, 15, 1, 2, 1, "[ 17 0c b1 D8 ] "},
                                           TileCase{4, 16, 1, 1, 1, "[ 18 04 b1 ] "},
                                           TileCase{0, 1, 2, 1, 3, "[ 10 08 b2 D8 D8 D8 ] "}));

TEST(St756xMessages, PowerSaveAndUnhandledMessages) {
    auto run = run_runtime([] {
        setup_recording(ToviHalVersionDisplayErc);
        gfx_set_power_save(&gfx, 1);
        gfx_set_power_save(&gfx, 0);
        // The order is mirrored: entering power save switches the display off before setting all
        // points on, and leaving it restores normal points before switching the display on.
        EXPECT_EQ(trace, "[ ae a5 ] [ a4 af ] ");
        EXPECT_EQ(u8x8_d_st756x_vantrel(&gfx.display, 12, 0, nullptr), 0);
        // From here the real transport callbacks are called directly, so nothing is recorded. They
        // return 1 for the messages they handle and 0 for others.
        EXPECT_EQ(u8g2_gpio_and_delay_stm32(&gfx.display, GfxMsgDelayNano, 5, nullptr), 0);
        EXPECT_EQ(u8g2_gpio_and_delay_stm32(&gfx.display, GfxMsgGpioAndDelayInit, 0, nullptr), 1);
        EXPECT_EQ(u8x8_hw_spi_stm32(&gfx.display, GfxMsgByteInit, 0, nullptr), 1);
        EXPECT_EQ(u8x8_hw_spi_stm32(&gfx.display, GfxMsgCadSendCmd, 0, nullptr), 0);
        EXPECT_EQ(gfx.display.display_info, &u8x8_st756x_128x64_display_info);
        EXPECT_EQ(gfx.display.x_offset, 0);
    });
    EXPECT_RUN_OK(run);
}

struct ContrastCase {
    uint8_t panel;
    int8_t offset;
    const char* expected;
};

class Contrast : public ::testing::TestWithParam<ContrastCase> {};

TEST_P(Contrast, OffsetFromThePanelsBaseWrapsToSixBits) {
    static ContrastCase c;
    c = GetParam();
    auto run = run_runtime([] {
        setup_recording(c.panel);
        u8x8_d_st756x_set_contrast(&gfx.display, c.offset);
        EXPECT_EQ(trace, c.expected);
    });
    EXPECT_RUN_OK(run);
}

// The sum is kept modulo 64: 32 - 40 = -8 becomes 56 = 0x38, and 28 + 40 = 68 becomes 4.
INSTANTIATE_TEST_SUITE_P(Offsets, Contrast,
                         ::testing::Values(ContrastCase{ToviHalVersionDisplayMgg, 0, "[ 81 1c ] "},
                                           ContrastCase{ToviHalVersionDisplayErc, 0, "[ 81 20 ] "},
                                           ContrastCase{ToviHalVersionDisplayErc, 5, "[ 81 25 ] "},
                                           ContrastCase{ToviHalVersionDisplayErc, -40, "[ 81 38 ] "},
                                           ContrastCase{ToviHalVersionDisplayMgg, 40, "[ 81 04 ] "},
                                           ContrastCase{ToviHalVersionDisplayUnknown, -1, "[ 81 1f ] "}));

// The real transport on the board's SPI bus into the LCD model.
void board_up(uint8_t panel) {
    load_panel(panel);
    tovi_hal_clock_init_early();
    tovi_hal_bus_init_early();
    tovi_hal_dma_init_early();
    tovi_hal_resources_init_early();
    tovi_hal_spi_config_init_early();
    tovi_hal_clock_init();
    tovi_hal_resources_init();
    tovi_hal_spi_config_init();
    tovi_hal_spi_dma_init();
    // The model is attached before canvas_init runs, since the test expects it to have seen the
    // reset pulse and the set-up commands.
    sim::display().attach();
}

class OnTheBus : public ::testing::TestWithParam<PanelCase> {};

TEST_P(OnTheBus, TheCanvasFrameArrivesInTheModelOneTransferPerPage) {
    static PanelCase c;
    c = GetParam();
    auto run = run_runtime([] {
        board_up(c.panel);
        // The canvas's default display is this glue.
        Canvas* canvas = canvas_init();
        sim::Display& lcd = sim::display();
        EXPECT_EQ(lcd.hardware_resets, 1u);
        EXPECT_EQ(lcd.registers().contrast, c.contrast);
        EXPECT_EQ(lcd.registers().regulation_ratio, c.ratio);
        // These follow from the set-up bytes: 2f carries power 7 in its low three bits, c8
        // reverses the COM direction, and a0 leaves the segments unreversed.
        EXPECT_EQ(lcd.registers().power, 7);
        EXPECT_TRUE(lcd.registers().on);
        EXPECT_TRUE(lcd.registers().com_reverse);
        EXPECT_FALSE(lcd.registers().segment_reverse);
        EXPECT_EQ(lcd.unknown_commands, 0u);

        canvas_reset(canvas);
        canvas_draw_rframe(canvas, 0, 0, 128, 64, 3);
        canvas_draw_line(canvas, 0, 63, 127, 0);
        canvas_draw_box(canvas, 100, 5, 20, 13);
        canvas_draw_str_aligned(canvas, 64, 32, AlignCenter, AlignCenter, "Hello");
        // Counted from here to leave out the transfers made during init. A commit then adds one
        // per page, 64 rows / 8 = 8.
        const uint64_t before = lcd.transfers;
        canvas_commit(canvas);
        EXPECT_EQ(lcd.transfers - before, 8u);
        const std::vector<uint8_t> frame = lcd.frame();
        // The sizes must match before memcmp, which would otherwise read past the shorter buffer.
        // The drawing is not symmetric, so a mirrored frame or swapped pages would fail the
        // comparison.
        ASSERT_EQ(frame.size(), canvas_get_buffer_size(canvas));
        EXPECT_EQ(std::memcmp(frame.data(), canvas_get_buffer(canvas), frame.size()), 0);
        // The four columns beyond the visible ones were never written.
        for(unsigned page = 0; page < 8; page++)
            for(unsigned column = 128; column < 132; column++) EXPECT_EQ(lcd.ram(page, column), 0) << page;

        // The offset is added to the panel's base; 28 + 3 and 32 + 3 both stay below 64, so no
        // wrap enters the expected value.
        u8x8_d_st756x_set_contrast(&canvas->fb.display, 3);
        EXPECT_EQ(lcd.registers().contrast, c.contrast + 3);
        canvas_free(canvas);
    });
    EXPECT_RUN_OK(run);
}

INSTANTIATE_TEST_SUITE_P(Panels, OnTheBus,
                         ::testing::Values(PanelCase{ToviHalVersionDisplayMgg, "", 28, 6},
                                           PanelCase{ToviHalVersionDisplayErc, "", 32, 5}));

} // namespace
