// Memory the application core reads directly and writes only through controllers: the
// flash array, the OTP area with the factory ids beside it, the option-byte image, and the
// flash controller's registers.
#include <cstring>

#include "blocks.h"
#include "chip_memory.h"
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

namespace fr = chip::flash;

class FlashController : public Block {
protected:
    bool read32(uint32_t offset, uint32_t& value) override {
        switch(offset) {
        case fr::ACR.offset: value = flash::read_acr() | rcc().config().flash_latency; return true;
        case fr::SR.offset: value = flash::read_sr(); return true;
        case fr::CR.offset: value = flash::read_cr(); return true;
        case fr::ECCR.offset: value = 0; return true; // no ECC error
        default:
            if(!option_register(offset)) return false;
            value = flash::read_option_register(fr::kBlock.base + offset);
            return true;
        }
    }
    bool write32(uint32_t offset, uint32_t value) override {
        constexpr uint32_t kLatency = fr::ACR.bit("LATENCY");
        switch(offset) {
        case fr::ACR.offset:
            rcc().config().flash_latency = value & kLatency;
            flash::write_acr(value & ~kLatency);
            return true;
        case fr::KEYR.offset: flash::write_keyr(value); return true;
        case fr::OPTKEYR.offset: flash::write_optkeyr(value); return true;
        case fr::SR.offset: flash::clear_sr(value); return true;
        case fr::CR.offset: flash::write_cr(value); return true;
        case fr::ECCR.offset: return true;
        default:
            if(!option_register(offset)) return false;
            flash::write_option_register(fr::kBlock.base + offset, value);
            return true;
        }
    }

private:
    // The registers the model loads from the option bytes.
    static bool option_register(uint32_t offset) {
        for(const chip::Register* r : {&fr::OPTR, &fr::PCROP1ASR, &fr::PCROP1AER, &fr::WRP1AR, &fr::WRP1BR, &fr::PCROP1BSR,
                                       &fr::PCROP1BER, &fr::IPCCBR, &fr::SFR, &fr::SRRVR})
            if(r->offset == offset) return true;
        return false;
    }
};

} // namespace

void add_memory_blocks(std::vector<Mapped>& out) {
    out.push_back({flash::kBase, flash::kSize, "FLASH array", std::make_unique<FlashArray>()});
    out.push_back({0x1FFF7000u, 0x1000, "OTP", std::make_unique<SystemData>()});
    out.push_back({flash::kObImageBase, 0x1000, "option bytes", std::make_unique<OptionBytes>()});
    out.push_back({fr::kBlock.base, fr::kBlock.size, "FLASH", std::make_unique<FlashController>()});
}

} // namespace sim::board
