// The System Control Space (0xE000E000) and the DWT (0xE0001000) of the emulated Cortex-M4F.
#pragma once

#include "cortex_m4.h"

namespace sim::cpu {

class CortexM4::Scs : public Peripheral {
public:
    explicit Scs(CortexM4& cpu) : cpu_(cpu) {}
    bool read(uint32_t offset, unsigned size, uint32_t& value) override;
    bool write(uint32_t offset, unsigned size, uint32_t value) override;

private:
    bool read_word(uint32_t offset, uint32_t& value);
    bool write_word(uint32_t offset, uint32_t value);
    // The byte-addressed priority registers: NVIC IPR and SHPR1-3.
    bool priority_byte(uint32_t offset, uint32_t& exception) const;
    CortexM4& cpu_;
};

class CortexM4::Dwt : public Peripheral {
public:
    explicit Dwt(CortexM4& cpu) : cpu_(cpu) {}
    bool read(uint32_t offset, unsigned size, uint32_t& value) override;
    bool write(uint32_t offset, unsigned size, uint32_t value) override;

private:
    CortexM4& cpu_;
};

} // namespace sim::cpu
