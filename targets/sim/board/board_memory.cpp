// Memory the application core reads directly and writes only through controllers: the
// flash array, the OTP area with the factory ids beside it, the option-byte image, and the
// flash controller's registers.
#include <cstring>

#include "blocks.h"
#include "flash.h"
#include "otp_model.h"
#include "rcc_model.h"

namespace sim::board {

namespace {

// The flash array: reads see the model's bytes, except where the flash refuses this core's
// reads (the radio core's area, PCROP): a bus error. A 32-bit write is a bus write the
// controller takes (programming when PG or FSTPG is set, an error otherwise).
class FlashArray : public cpu::Peripheral {
public:
    bool read(uint32_t offset, unsigned size, uint32_t& value) override {
        value = 0;
        if(flash::refuses_data_read(flash::kBase + offset)) processor().bus_error(flash::kBase + offset, false);
        else std::memcpy(&value, flash::contents() + offset, size);
        return true;
    }
    bool write(uint32_t offset, unsigned size, uint32_t value) override {
        // The controller programs from 32-bit writes only.
        if(size != 4) return false;
        flash::write_word(flash::kBase + offset, value);
        return true;
    }
};

// 0x1FFF7000: the OTP area, then the engineering bytes with the unique id and flash size.
class SystemData : public Block {
protected:
    bool read32(uint32_t offset, uint32_t& value) override {
        if(offset < otp_model::kSize) {
            std::memcpy(&value, otp_model::data().data() + offset, 4);
            return true;
        }
        switch(offset) {
        case 0x580: value = otp_model::kDeviceNumber; return true;
        case 0x584: value = otp_model::kCompanyId << 8 | otp_model::kDeviceId; return true;
        case 0x5E0: value = 0xFFFF0000u | (flash::kSize / 1024); return true; // FLASH_SIZE in KB
        default: return false;
        }
    }
    bool write32(uint32_t offset, uint32_t value) override {
        // Programming the OTP goes through the flash controller, as for the array.
        if(offset >= otp_model::kSize) return false;
        flash::write_word(0x1FFF7000u + offset, value);
        return true;
    }
};

class OptionBytes : public Block {
protected:
    bool read32(uint32_t offset, uint32_t& value) override {
        if(offset >= flash::kObImageSize) return false;
        std::memcpy(&value, flash::ob_image() + offset, 4);
        return true;
    }
    bool write32(uint32_t, uint32_t) override { return false; }
};

// The flash controller (0x58004000).
class FlashController : public Block {
protected:
    bool read32(uint32_t offset, uint32_t& value) override {
        switch(offset) {
        case 0x000: value = flash::read_acr() | rcc().config().flash_latency; return true;
        case 0x010: value = flash::read_sr(); return true;
        case 0x014: value = flash::read_cr(); return true;
        case 0x018: value = 0; return true; // ECCR: no ECC error
        case 0x020: case 0x024: case 0x028: case 0x02C: case 0x030: case 0x034: case 0x038: case 0x03C:
        case 0x080: case 0x084: value = flash::read_option_register(kBase + offset); return true;
        default: return false;
        }
    }
    bool write32(uint32_t offset, uint32_t value) override {
        switch(offset) {
        case 0x000:
            rcc().config().flash_latency = value & 7u;
            flash::write_acr(value & ~7u);
            return true;
        case 0x008: flash::write_keyr(value); return true;
        case 0x00C: flash::write_optkeyr(value); return true;
        case 0x010: flash::clear_sr(value); return true;
        case 0x014: flash::write_cr(value); return true;
        case 0x018: return true;
        case 0x020: case 0x024: case 0x028: case 0x02C: case 0x030: case 0x034: case 0x038: case 0x03C:
        case 0x080: case 0x084: flash::write_option_register(kBase + offset, value); return true;
        default: return false;
        }
    }

private:
    static constexpr uint32_t kBase = 0x58004000u;
};

} // namespace

void add_memory_blocks(std::vector<Mapped>& out) {
    out.push_back({flash::kBase, flash::kSize, "FLASH array", std::make_unique<FlashArray>()});
    out.push_back({0x1FFF7000u, 0x1000, "OTP", std::make_unique<SystemData>()});
    out.push_back({flash::kObImageBase, 0x1000, "option bytes", std::make_unique<OptionBytes>()});
    out.push_back({0x58004000u, 0x400, "FLASH", std::make_unique<FlashController>()});
}

} // namespace sim::board
