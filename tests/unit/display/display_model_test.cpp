// The LCD model's command interpreter and its visible screen, fed byte by byte.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display_model.h"
#include "gpio_model.h"

namespace {

class LcdModel : public ::testing::Test {
protected:
    sim::Display lcd;
    void SetUp() override { lcd.power_on(); }
    // The data/command line is set before the chip is selected, so one call carries either
    // commands or data for its whole length; changing the kind takes a second call.
    void send(bool data, std::vector<uint8_t> bytes) {
        sim::gpio().drive(sim::Display::kDataCommand, data);
        lcd.select(true);
        for(uint8_t b : bytes) lcd.exchange(b);
        lcd.select(false);
    }
    unsigned dark() const {
        unsigned n = 0;
        for(unsigned y = 0; y < sim::Display::kHeight; y++)
            for(unsigned x = 0; x < sim::Display::kWidth; x++) n += lcd.pixel(x, y);
        return n;
    }
};

struct MappingCase {
    const char* what;
    std::vector<uint8_t> commands; // after one set bit: page 0, column 0, row 0
    unsigned dark;
    int x, y; // where it shows (when dark is 1)
};

class Mapping : public LcdModel, public ::testing::WithParamInterface<MappingCase> {};

TEST_P(Mapping, DirectionsStartLineAndDisplayModesPlaceTheRamOnTheScreen) {
    const MappingCase& c = GetParam();
    // 0xB0 selects page 0, 0x10 and 0x00 the high and low halves of column 0; bit 0 of the data
    // byte is then the page's top row.
    send(false, {0xB0, 0x10, 0x00});
    send(true, {0x01});
    send(false, c.commands);
    EXPECT_EQ(dark(), c.dark) << c.what;
    if(c.dark == 1) {
        EXPECT_TRUE(lcd.pixel(c.x, c.y)) << c.what;
    }
}

// Start line s shows RAM row 0 at (0 - s) mod 64: 0x41 gives 63 and 0x7F, which is 0x40 + 63,
// gives 1. Inverse leaves 8192 - 1 pixels dark. After 0xE2 the direction and display-on commands
// are sent again, so that case tests the RAM and not the registers.
INSTANTIATE_TEST_SUITE_P(
    Commands, Mapping,
    ::testing::Values(MappingCase{"as initialised", {0xA0, 0xC8, 0x40, 0xAF}, 1, 0, 0},
                      MappingCase{"off", {0xA0, 0xC8, 0x40}, 0, 0, 0},
                      MappingCase{"common scan normal", {0xA0, 0xC0, 0x40, 0xAF}, 1, 0, 63},
                      MappingCase{"segments reversed: column 0 is beyond the panel", {0xA1, 0xC8, 0xAF}, 0, 0, 0},
                      MappingCase{"start line 1", {0xC8, 0x41, 0xAF}, 1, 0, 63},
                      MappingCase{"start line 63", {0xC8, 0x7F, 0xAF}, 1, 0, 1},
                      MappingCase{"inverse", {0xC8, 0xA7, 0xAF}, 128 * 64 - 1, 0, 0},
                      MappingCase{"inverse undone", {0xC8, 0xA7, 0xA6, 0xAF}, 1, 0, 0},
                      MappingCase{"all points on", {0xC8, 0xA5, 0xAF}, 128 * 64, 0, 0},
                      MappingCase{"software reset keeps RAM", {0xC8, 0xAF, 0xE2, 0xC8, 0xAF}, 1, 0, 0},
                      MappingCase{"off after on", {0xC8, 0xAF, 0xAE}, 0, 0, 0}));

TEST_F(LcdModel, DataFollowsTheColumnAddressAndStopsAtTheLastColumn) {
    send(false, {0xB2, 0x18, 0x02}); // page 2, column 130
    // Two columns are left, 130 and 131, so 0xCC and 0xDD are dropped: neither wraps to the next
    // page, and the address stays at 132.
    send(true, {0xAA, 0xBB, 0xCC, 0xDD});
    EXPECT_EQ(lcd.ram(2, 130), 0xAA);
    EXPECT_EQ(lcd.ram(2, 131), 0xBB);
    EXPECT_EQ(lcd.ram(3, 0), 0x00);
    EXPECT_EQ(lcd.registers().column, 132);
    send(false, {0xA1, 0xC8, 0xAF}); // reversed: column 131 is the left edge
    // Page 2 starts at row 16. Column 131 holds 0xBB, whose bit 0 is set; column 130 holds 0xAA,
    // whose lowest set bit is bit 1, hence row 17 one pixel further right.
    EXPECT_TRUE(lcd.pixel(0, 16 + 0));
    EXPECT_TRUE(lcd.pixel(1, 16 + 1));
}

struct RegisterCase {
    std::vector<uint8_t> commands;
    uint8_t contrast, ratio, power;
    bool bias;
    uint64_t unknown;
};

class Registers : public LcdModel, public ::testing::WithParamInterface<RegisterCase> {};

TEST_P(Registers, CommandsWithArgumentsAndRangesSetTheirRegisters) {
    const RegisterCase& c = GetParam();
    send(false, c.commands);
    EXPECT_EQ(lcd.registers().contrast, c.contrast);
    EXPECT_EQ(lcd.registers().regulation_ratio, c.ratio);
    EXPECT_EQ(lcd.registers().power, c.power);
    EXPECT_EQ(lcd.registers().bias_1_7, c.bias);
    EXPECT_EQ(lcd.unknown_commands, c.unknown);
}

// Ranges carry their value in the low bits: 0x26 sets ratio 6, 0x2F power 7. The contrast keeps
// six bits, so 0xAF becomes 0x2F. It is 0x20 where no 0x81 sets it, and 0xE2 returns it there.
INSTANTIATE_TEST_SUITE_P(Commands, Registers,
                         ::testing::Values(RegisterCase{{0x81, 0x1C, 0x26, 0x2F, 0xA2}, 0x1C, 6, 7, false, 0},
                                           // The volume's argument is not a command (0xAF would turn it on).
                                           RegisterCase{{0x81, 0xAF}, 0x2F, 0, 0, false, 0},
                                           RegisterCase{{0xA3, 0x2B, 0x21}, 0x20, 1, 3, true, 0},
                                           RegisterCase{{0xF8, 0x01, 0xE3, 0xD3}, 0x20, 0, 0, false, 1},
                                           RegisterCase{{0x81, 0x3F, 0xE2}, 0x20, 0, 0, false, 0}));

TEST_F(LcdModel, ChangeCallbackOnlyWhenTheVisibleScreenChanged) {
    int changes = 0;
    lcd.on_change = [&changes] { changes++; };
    send(false, {0xC8, 0xAF});
    EXPECT_EQ(changes, 0); // blank RAM: nothing to see
    send(false, {0xB0, 0x10, 0x05});
    send(true, {0xFF});
    EXPECT_EQ(changes, 1);
    // Writing moved the column on, so the address is set again; the same byte in the same place
    // must not count as a change.
    send(false, {0xB0, 0x10, 0x05});
    send(true, {0xFF});
    EXPECT_EQ(changes, 1);
    // One per send() call, although ten bytes went out: transfers counts selections, not bytes.
    EXPECT_EQ(lcd.transfers, 5u);
}

} // namespace
