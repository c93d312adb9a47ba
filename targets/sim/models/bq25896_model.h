// The BQ25896 charger on the power bus: 21 registers 0x00-0x14 behind an auto-incrementing
// register pointer that survives a stop. Bit 7 of register 0x14 resets every register to
// its power-on value; the status, fault and ADC registers are read-only.
#pragma once

#include <array>
#include <cstdint>

#include "i2c_model.h"

namespace bq25896_model {

constexpr uint16_t kAddress = 0xD6 >> 1;
constexpr uint32_t kRegisters = 21;

// Power-on values (datasheet defaults; the status and ADC registers as a charger with a
// 3.9 V battery and no input would read).
constexpr std::array<uint8_t, kRegisters> kPowerOn = {
    0x48, 0x06, 0x3D, 0x3A, 0x20, 0x13, 0x5E, 0x9D, 0x03, 0x44, 0x73,
    0x00, 0x00, 0x12, 0x50, 0x50, 0x40, 0x00, 0x00, 0x08, 0x02,
};

class Charger : public i2c_model::Device {
public:
    Charger() { power_on(); }

    // Host controls ---------------------------------------------------------------------------
    void power_on();
    // A charger that does not acknowledge its address.
    void set_responding(bool responding) { responding_ = responding; }
    std::array<uint8_t, kRegisters>& registers() { return regs_; }
    uint32_t resets() const { return resets_; }
    uint32_t writes() const { return writes_; }

    // Bus side ------------------------------------------------------------------------------
    bool start(bool read) override;
    bool write(uint8_t byte) override;
    uint8_t read() override;
    void stop() override;

private:
    void write_register(uint8_t reg, uint8_t value);

    std::array<uint8_t, kRegisters> regs_{};
    bool responding_ = true;
    uint8_t pointer_ = 0;
    bool pointer_expected_ = false;
    uint32_t resets_ = 0;
    uint32_t writes_ = 0;
};

Charger& charger();

} // namespace bq25896_model
