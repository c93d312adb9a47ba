// The board's LCD: an ST756x-class controller (132 columns x 65 rows of RAM, 128x64 shown)
// on SPI2 behind chip select PC11, with its data/command line on PB1 (high: data) and its
// reset line on PB0 (low: reset). It interprets the command set and writes data bytes into
// RAM at the page/column address; the visible screen follows the segment and common
// directions, the start line, display on/off, all-points-on and inverse.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "gpio_model.h"
#include "spi_model.h"

namespace sim {

class Display : public SpiDevice {
public:
    static constexpr unsigned kColumns = 132, kPages = 9, kWidth = 128, kHeight = 64;
    static constexpr Pin kChipSelect{Port::C, 11}, kDataCommand{Port::B, 1}, kReset{Port::B, 0};

    struct Registers {
        bool on = false;
        uint8_t start_line = 0;
        uint8_t page = 0;
        uint8_t column = 0;
        bool segment_reverse = false; // 0xA1
        bool com_reverse = false;     // 0xC8
        bool bias_1_7 = false;        // 0xA3
        uint8_t power = 0;            // booster 4, regulator 2, follower 1
        uint8_t regulation_ratio = 0;
        uint8_t contrast = 0x20;      // electronic volume, 0-63
        bool all_on = false;
        bool inverse = false;
    };

    // One byte as the controller saw it.
    struct Byte {
        bool data;
        uint8_t value;
    };

    // Attaches to the SPI bus and watches the reset line (once; later calls do nothing).
    void attach();
    void detach();

    void select(bool selected) override;
    uint8_t exchange(uint8_t mosi) override;

    const Registers& registers() const { return regs_; }
    uint8_t ram(unsigned page, unsigned column) const { return ram_[page][column]; }
    // A visible pixel: true is dark.
    bool pixel(unsigned x, unsigned y) const;
    // The visible screen in the graphics library's page layout (8 pages of 128 bytes,
    // bit 0 the top row of a page).
    std::vector<uint8_t> frame() const;

    // The bytes received, for tests (the newest ones: bounded_log.h), and the chip-select
    // periods in which at least one byte arrived.
    std::vector<Byte> received;
    // Frames received: the glue writes the 8 pages of a frame in order, so a frame is a
    // command selecting the last page (0xB7). Counted as the bytes arrive, not read back
    // from the bounded log; a command byte after 0x81 or 0xF8 is their argument, also with
    // data bytes between.
    uint64_t frames = 0;
    uint64_t transfers = 0;
    uint64_t unknown_commands = 0;
    uint64_t hardware_resets = 0;
    // Called (in device context) after a chip-select period that changed the screen.
    std::function<void()> on_change;

    // Back to power-on: registers reset, RAM cleared, logs emptied.
    void power_on();

private:
    void command(uint8_t value);
    void reset_registers();
    std::vector<uint8_t> screen_signature() const;

    std::array<std::array<uint8_t, kColumns>, kPages> ram_{};
    Registers regs_;
    bool selected_ = false;
    bool in_reset_ = false;
    bool byte_in_period_ = false;
    uint8_t pending_ = 0; // command waiting for its argument
    bool frame_argument_ = false; // the frame count's own reading of arguments
    std::vector<uint8_t> before_;
    bool attached_ = false;
    int reset_watch_ = 0;
};

Display& display();

} // namespace sim
