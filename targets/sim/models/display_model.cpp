/*
 * Models a monochrome display controller on SPI2. Each byte received while out of reset goes to
 * RAM at the current page and column or, as a command, changes the registers, depending on the
 * data/command pin. The picture is not stored: pixel() works it out from RAM and registers
 * whenever it is asked for. select() brackets a transfer and calls on_change at its end if the
 * visible picture differs from that at its start. attach() must run first to connect the bus and
 * the reset pin.
 */
#include "display_model.h"

#include "bounded_log.h"

namespace sim {

void Display::attach() {
    if(attached_) return;
    attached_ = true;
    spi2().attach(this, kChipSelect);
    // Only the change to low resets the registers; in_reset_ keeps a repeated low from counting
    // again.
    reset_watch_ = gpio().watch(kReset, [this](bool level) {
        if(!level && !in_reset_) {
            hardware_resets++;
            reset_registers();
        }
        in_reset_ = !level;
    });
    // A pin that is already low counts as reset only if it is configured as an output, so one not
    // yet set up does not hold the display in reset.
    in_reset_ = !gpio().level(kReset) && gpio().state(kReset).mode == PinMode::Output;
}

void Display::detach() {
    if(!attached_) return;
    spi2().detach(this);
    gpio().unwatch(reset_watch_);
    attached_ = false;
}

// Clears RAM as well as registers, unlike a reset. The bus attachment, selection and reset state
// stay.
void Display::power_on() {
    for(auto& page : ram_) page.fill(0);
    reset_registers();
    received.clear();
    transfers = unknown_commands = hardware_resets = frames = 0;
    frame_argument_ = false;
}

void Display::reset_registers() {
    regs_ = Registers{};
    // Forgets a half-received command, so the next command byte is not taken for its argument.
    pending_ = 0;
}

void Display::select(bool selected) {
    if(selected == selected_) return;
    selected_ = selected;
    if(selected) {
        byte_in_period_ = false;
        // The signature renders the whole picture, so it is taken only when someone listens.
        if(on_change) before_ = screen_signature();
        return;
    }
    // A selection without any byte accepted is not a transfer.
    if(byte_in_period_) transfers++;
    if(on_change && byte_in_period_ && screen_signature() != before_) on_change();
}

uint8_t Display::exchange(uint8_t mosi) {
    if(in_reset_) return 0xFF;
    byte_in_period_ = true;
    const bool data = gpio().level(kDataCommand);
    model_log::append(received, {data, mosi});
    if(!data) {
        // Counts a frame when the command for page kPages - 2 arrives. Argument bytes are skipped,
        // since a contrast value could equal that command.
        if(frame_argument_) frame_argument_ = false;
        else if(mosi == 0x81 || mosi == 0xF8) frame_argument_ = true;
        else if(mosi == (0xB0 | (kPages - 2))) frames++;
        command(mosi);
    } else {
        pending_ = 0;
        // The column stops at kColumns instead of wrapping, so excess bytes are dropped until a
        // command sets a new column.
        if(regs_.page < kPages && regs_.column < kColumns) ram_[regs_.page][regs_.column] = mosi;
        if(regs_.column < kColumns) regs_.column++;
    }
    return 0xFF; // write-only interface
}

void Display::command(uint8_t v) {
    // An awaited argument is taken before any decoding, as it may look like a command: 0x81 then
    // 0xAF sets contrast 0x2F and does not switch the display on.
    if(pending_ == 0x81) {
        regs_.contrast = v & 0x3F;
        pending_ = 0;
        return;
    }
    if(pending_ == 0xF8) { // booster ratio argument
        pending_ = 0;
        return;
    }
    if(v == 0x81 || v == 0xF8) {
        pending_ = v;
        return;
    }
    // The ranges do not overlap. The column is set in two halves: 0x12 then 0x04 selects column
    // 0x24.
    if(v == 0xAE || v == 0xAF) regs_.on = v & 1;
    else if(v >= 0x40 && v <= 0x7F) regs_.start_line = v & 0x3F;
    else if(v >= 0xB0 && v <= 0xBF) regs_.page = v & 0x0F;
    else if(v >= 0x10 && v <= 0x1F) regs_.column = static_cast<uint8_t>((regs_.column & 0x0F) | ((v & 0x0F) << 4));
    else if(v <= 0x0F) regs_.column = static_cast<uint8_t>((regs_.column & 0xF0) | v);
    else if(v == 0xA0 || v == 0xA1) regs_.segment_reverse = v & 1;
    else if(v >= 0xC0 && v <= 0xCF) regs_.com_reverse = v & 0x08;
    else if(v == 0xA2 || v == 0xA3) regs_.bias_1_7 = v & 1;
    else if(v >= 0x28 && v <= 0x2F) regs_.power = v & 7;
    else if(v >= 0x20 && v <= 0x27) regs_.regulation_ratio = v & 7;
    else if(v == 0xA4 || v == 0xA5) regs_.all_on = v & 1;
    else if(v == 0xA6 || v == 0xA7) regs_.inverse = v & 1;
    else if(v == 0xE2) reset_registers(); // software reset keeps RAM
    else if(v == 0xE3) {}                  // no operation
    else unknown_commands++;
}

bool Display::pixel(unsigned x, unsigned y) const {
    if(x >= kWidth || y >= kHeight || !regs_.on) return false;
    // All-on wins over both RAM and inversion.
    if(regs_.all_on) return true;
    // The panel's top row is COM63 and its left edge SEG0: with the common scan reversed,
    // row y shows RAM line y (plus the start line); a reversed segment order shows the
    // columns from the controller's far end.
    const unsigned com = kHeight - 1 - y;
    const unsigned line = ((regs_.com_reverse ? kHeight - 1 - com : com) + regs_.start_line) % kHeight;
    const unsigned column = regs_.segment_reverse ? kColumns - 1 - x : x;
    const bool lit = (ram_[line / 8][column] >> (line % 8)) & 1;
    return lit != regs_.inverse;
}

std::vector<uint8_t> Display::frame() const {
    std::vector<uint8_t> out(kWidth * kHeight / 8, 0);
    // Packs eight rows to a byte, topmost in bit 0: pixel (3, 10) is bit 2 of byte kWidth + 3.
    for(unsigned y = 0; y < kHeight; y++)
        for(unsigned x = 0; x < kWidth; x++)
            if(pixel(x, y)) out[(y / 8) * kWidth + x] |= static_cast<uint8_t>(1u << (y % 8));
    return out;
}

// Comparing the rendered picture means that a contrast change, or a write of identical data, is no
// change.
std::vector<uint8_t> Display::screen_signature() const { return frame(); }

Display& display() {
    static Display instance;
    return instance;
}

} // namespace sim
