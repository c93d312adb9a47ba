/*
 * Plays the charger's side of the bus. The first byte of a write sets the register pointer,
 * further bytes go through write_register, and reads take bytes from the pointer on. As stop
 * leaves the pointer alone, a host can set it in one transaction and read in the next.
 */
#include "bq25896_model.h"

namespace bq25896_model {

namespace {

// Bits the host may write, per register; the rest are read-only or self-clearing.
constexpr std::array<uint8_t, kRegisters> kWritable = {
    0xFF, 0xFF, 0xFF, 0xBF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80,
};
constexpr uint8_t kRegReset = 0x14;
constexpr uint8_t kRegResetBit = 0x80;

} // namespace

void Charger::power_on() {
    regs_ = kPowerOn;
    pointer_ = 0;
}

bool Charger::start(bool read) {
    if(!responding_) return false;
    // A write begins with the register address.
    pointer_expected_ = !read;
    return true;
}

bool Charger::write(uint8_t byte) {
    if(pointer_expected_) {
        pointer_ = byte;
        pointer_expected_ = false;
        return true;
    }
    write_register(pointer_, byte);
    pointer_++;
    return true;
}

void Charger::write_register(uint8_t reg, uint8_t value) {
    if(reg >= kRegisters) return;
    writes_++;
    if(reg == kRegReset && (value & kRegResetBit)) {
        regs_ = kPowerOn;
        resets_++;
        return;
    }
    // Read-only bits keep their old value: writing 0xFF to register 3, whose mask is 0xBF, leaves
    // bit 6 as it was.
    regs_[reg] = static_cast<uint8_t>((regs_[reg] & ~kWritable[reg]) | (value & kWritable[reg]));
}

uint8_t Charger::read() {
    uint8_t value = pointer_ < kRegisters ? regs_[pointer_] : 0;
    pointer_++;
    return value;
}

void Charger::stop() {
    pointer_expected_ = false;
}

Charger& charger() {
    static Charger instance;
    return instance;
}

} // namespace bq25896_model
