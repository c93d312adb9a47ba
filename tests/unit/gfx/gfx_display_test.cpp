/*
 * Checks the path from the display calls down to the hardware callbacks by recording, as text, the
 * messages that arrive at the bottom. A display callback answers driver messages with gfx_cad_*
 * calls, gfx_cad_001 turns those into byte messages, and the byte and pin callbacks append a line
 * for each message they handle. The callbacks are plain functions, so they reach the log through
 * the global rec, which the fixture sets before setup and clears afterwards. A test usually
 * empties the log with take(), acts, and then compares the exact sequence of lines.
 */
#include "gfx_test_support.h"

#include <sstream>

namespace {

// Records every message that reaches the byte and pin callbacks, as text, and drives a
// small controller protocol through the CAD layer the way a display driver does.
struct Recorder {
    std::vector<std::string> log;
    // The display keeps a pointer to this object once setup has run, so it has to live as long as
    // the display does. 16 by 8 tiles give 128 by 64 pixels.
    GfxDisplayInfo info = gfx_test::make_info(16, 8);
    std::vector<const GfxTile*> tiles;
    // Copied while the message is being handled, so that tests can check the fields after the call
    // without relying on how long the original record lives.
    std::vector<GfxTile> tile_copies;
};
// Null outside GfxDisplayTest, so a plain TEST must not install the recording callbacks, which
// dereference it.
Recorder* rec = nullptr;

std::string hex(uint8_t b) {
    char s[8];
    std::snprintf(s, sizeof(s), "%02X", b);
    return s;
}

uint8_t byte_cb(GfxDisplay*, uint8_t msg, uint8_t arg_int, void* arg_ptr) {
    switch(msg) {
    case GfxMsgByteInit: rec->log.push_back("byte init"); return 1;
    case GfxMsgByteStartTransfer: rec->log.push_back("start"); return 1;
    case GfxMsgByteEndTransfer: rec->log.push_back("end"); return 1;
    case GfxMsgByteSetDc: rec->log.push_back("dc " + std::to_string(arg_int)); return 1;
    case GfxMsgByteSend: {
        const auto* data = static_cast<const uint8_t*>(arg_ptr);
        // One or two bytes are spelled out, as in "send E2"; longer data is logged as its length
        // and first byte, as in "send 128 bytes from 10", to keep the expected logs short.
        if(arg_int <= 2) {
            std::string line = "send";
            for(int i = 0; i < arg_int; i++) line += " " + hex(data[i]);
            rec->log.push_back(line);
        } else {
            rec->log.push_back("send " + std::to_string(arg_int) + " bytes from " + hex(data[0]));
        }
        return 1;
    }
    default: return 0;
    }
}

uint8_t gpio_cb(GfxDisplay*, uint8_t msg, uint8_t arg_int, void*) {
    switch(msg) {
    case GfxMsgGpioAndDelayInit: rec->log.push_back("gpio init"); return 1;
    case GfxMsgGpioReset: rec->log.push_back("reset " + std::to_string(arg_int)); return 1;
    case GfxMsgDelayMilli: rec->log.push_back("delay ms " + std::to_string(arg_int)); return 1;
    case GfxMsgDelay10Micro: rec->log.push_back("delay 10us " + std::to_string(arg_int)); return 1;
    default: return 0;
    }
}

// A made-up controller: init = reset command E2 then 2F; power save AE/AF; draw tile =
// page command B0|y and column x*8 + offset, then the data.
uint8_t display_cb(GfxDisplay* d, uint8_t msg, uint8_t arg_int, void* arg_ptr) {
    switch(msg) {
    case GfxMsgDisplaySetupMemory:
        rec->log.push_back("setup memory");
        gfx_display_helper_setup_memory(d, &rec->info);
        return 1;
    case GfxMsgDisplayInit:
        gfx_display_helper_init(d);
        gfx_cad_start_transfer(d);
        gfx_cad_send_cmd(d, 0xE2);
        gfx_cad_send_cmd(d, 0x81);
        // An argument goes out at the same DC level as a command, so the whole init transfer logs
        // a single "dc 0" before E2, 81 and 20.
        gfx_cad_send_arg(d, 0x20);
        gfx_cad_end_transfer(d);
        return 1;
    case GfxMsgDisplaySetPowerSave:
        gfx_cad_start_transfer(d);
        gfx_cad_send_cmd(d, arg_int ? 0xAE : 0xAF);
        gfx_cad_end_transfer(d);
        return 1;
    case GfxMsgDisplayDrawTile: {
        auto* tile = static_cast<GfxTile*>(arg_ptr);
        rec->tiles.push_back(tile);
        rec->tile_copies.push_back(*tile);
        gfx_cad_start_transfer(d);
        gfx_cad_send_cmd(d, static_cast<uint8_t>(0xB0 | tile->y_pos));
        // With tile column 3 and the x offset of 2 that the expected logs show, this is 3 * 8 + 2
        // = 26, logged as 1A.
        gfx_cad_send_cmd(d, static_cast<uint8_t>(tile->x_pos * 8 + d->x_offset));
        // arg_int is the repeat count: the position commands go out once, then the same cnt tiles
        // of 8 bytes each are sent that many times.
        for(int i = 0; i < arg_int; i++) gfx_cad_send_data(d, tile->cnt * 8U, tile->tile_ptr);
        gfx_cad_end_transfer(d);
        return 1;
    }
    default: return 0;
    }
}

class GfxDisplayTest : public testing::Test {
protected:
    void SetUp() override {
        // Has to come first: gfx_display_setup calls display_cb straight away, and that writes
        // through rec.
        rec = &recorder;
        gfx_display_setup(&gfx.display, display_cb, gfx_cad_001, byte_cb, gpio_cb);
        ASSERT_TRUE(gfx_setup_buffer(&gfx, buffer.data(), buffer.size(), &gfx_r0));
    }
    void TearDown() override { rec = nullptr; }

    std::vector<std::string> take() {
        // Hands over the lines logged since the last call and empties the log. A first take() in a
        // test drops the "setup memory" line left by SetUp.
        auto out = recorder.log;
        recorder.log.clear();
        return out;
    }

    Recorder recorder;
    Gfx gfx{};
    // 16 * 8 tiles of 8 bytes each.
    std::vector<uint8_t> buffer = std::vector<uint8_t>(1024);
};

using Log = std::vector<std::string>;

TEST_F(GfxDisplayTest, SetupAsksTheDriverForItsDescription) {
    EXPECT_EQ(take(), (Log{"setup memory"}));
    EXPECT_EQ(gfx.display.display_info, &recorder.info);
    EXPECT_EQ(gfx.display.x_offset, recorder.info.default_x_offset);
    EXPECT_EQ(gfx_get_display_width(&gfx), 128);
    EXPECT_EQ(gfx_get_display_height(&gfx), 64);
}

TEST_F(GfxDisplayTest, InitRunsPinsResetPulseThenCommands) {
    take();
    // The reset line must go high, low and high again, with its delays, before display_cb opens
    // its own transfer.
    gfx_init_display(&gfx);
    EXPECT_EQ(take(), (Log{"gpio init", "byte init", "reset 1", "delay ms 1", "reset 0",
                           "delay ms 3", "reset 1", "delay ms 7", "start", "dc 0", "send E2",
                           "send 81", "send 20", "end"}));
}

TEST_F(GfxDisplayTest, PowerSaveMessages) {
    take();
    gfx_set_power_save(&gfx, 1);
    gfx_set_power_save(&gfx, 0);
    EXPECT_EQ(take(), (Log{"start", "dc 0", "send AE", "end", "start", "dc 0", "send AF", "end"}));
}

TEST_F(GfxDisplayTest, SendBufferIsOneDrawTilePerPage) {
    // Gives each 128-byte page its own value, 10 to 17 in hex, so the first byte in the log shows
    // which page was sent.
    for(size_t i = 0; i < buffer.size(); i++) buffer[i] = static_cast<uint8_t>(i / 128 + 0x10);
    take();
    gfx_send_buffer(&gfx);
    Log expected;
    for(int page = 0; page < 8; page++) {
        expected.insert(expected.end(), {"start", "dc 0", "send " + hex(static_cast<uint8_t>(0xB0 | page)),
                                         "send 02", "dc 1", "send 128 bytes from " + hex(static_cast<uint8_t>(0x10 + page)), "end"});
    }
    EXPECT_EQ(take(), expected);
    ASSERT_EQ(recorder.tile_copies.size(), 8U);
    for(uint8_t page = 0; page < 8; page++) {
        const GfxTile& t = recorder.tile_copies[page];
        EXPECT_EQ(t.tile_ptr, buffer.data() + page * 128);
        EXPECT_EQ(t.cnt, 16);
        EXPECT_EQ(t.x_pos, 0);
        EXPECT_EQ(t.y_pos, page);
    }
}

TEST_F(GfxDisplayTest, DrawTileCarriesItsRecordAndRepeat) {
    uint8_t tile[16] = {0x55};
    take();
    // Two tiles at column 3, page 5: B0 | 5 gives B5, and 2 * 8 gives 16 data bytes, sent once.
    gfx_display_draw_tile(&gfx.display, 3, 5, 2, tile);
    EXPECT_EQ(take(), (Log{"start", "dc 0", "send B5", "send 1A", "dc 1", "send 16 bytes from 55", "end"}));
}

TEST_F(GfxDisplayTest, CadSplitsLongDataAndSendsDcOnlyOnChange) {
    // The length travels in the 8-bit arg_int, so 600 bytes must leave as 255 + 255 + 90. They
    // share one "dc 1", while the second transfer sends "dc 0" again although the level was
    // already 0.
    std::vector<uint8_t> data(600, 0x11);
    take();
    gfx_cad_start_transfer(&gfx.display);
    gfx_cad_send_data(&gfx.display, data.size(), data.data());
    gfx_cad_send_cmd(&gfx.display, 0x40);
    gfx_cad_send_arg(&gfx.display, 0x01);
    gfx_cad_end_transfer(&gfx.display);
    gfx_cad_start_transfer(&gfx.display);
    gfx_cad_send_cmd(&gfx.display, 0x40);
    gfx_cad_end_transfer(&gfx.display);
    EXPECT_EQ(take(), (Log{"start", "dc 1", "send 255 bytes from 11", "send 255 bytes from 11",
                           "send 90 bytes from 11", "dc 0", "send 40", "send 01", "end",
                           "start", "dc 0", "send 40", "end"}));
}

TEST_F(GfxDisplayTest, HelpersReachThePinCallback) {
    take();
    gfx_delay_10us(&gfx.display, 4);
    gfx_gpio_set_reset(&gfx.display, 0);
    gfx_delay_ns(&gfx.display, 100);  // not handled by this driver: nothing logged
    EXPECT_EQ(take(), (Log{"delay 10us 4", "reset 0"}));
}

TEST(GfxDisplay, UnknownMessagesAreUnhandled) {
    GfxDisplay d{};
    d.byte_cb = gfx_msg_cb_none;
    // 99 is a number gfx_cad_001 does not handle. The empty callback below returns 0 even for a
    // real message.
    EXPECT_EQ(gfx_cad_001(&d, 99, 0, nullptr), 0);
    EXPECT_EQ(gfx_msg_cb_none(&d, GfxMsgDisplayInit, 0, nullptr), 0);
}

TEST(GfxDisplay, MissingCallbacksAreSkipped) {
    GfxDisplay d{};
    // With no display callback to supply a description, setup must still leave display_info
    // non-null, and the calls after it must get past the null callbacks.
    gfx_display_setup(&d, nullptr, nullptr, nullptr, nullptr);
    gfx_display_init(&d);
    gfx_display_helper_init(&d);
    gfx_display_set_power_save(&d, 1);
    EXPECT_NE(d.display_info, nullptr);
}

} // namespace
