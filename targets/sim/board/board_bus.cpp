// The SPI peripherals, the DMA controllers with their request multiplexer, and the I2C
// controllers.
#include <cstddef>
#include <cstdint>

#include "blocks.h"
#include "dma_model.h"
#include "flash.h"
#include "i2c_model.h"
#include "rcc_model.h"
#include "spi_model.h"

namespace sim::board {

namespace {

using namespace spi_reg;

namespace sd = chip::spi;

class SpiBlock : public Block {
public:
    explicit SpiBlock(Spi& spi) : spi_(spi) {}

    bool read(uint32_t offset, unsigned size, uint32_t& value) override {
        if(offset == sd::DR.offset) {
            // Each byte read pops one frame of 8 bits (a halfword read two).
            value = spi_.read_dr();
            if(size == 2) value |= static_cast<uint32_t>(spi_.read_dr()) << 8;
            return size <= 2;
        }
        return Block::read(offset, size, value);
    }

protected:
    bool read32(uint32_t offset, uint32_t& value) override {
        switch(offset) {
        case sd::CR1.offset: value = spi_.cr1(); return true;
        case sd::CR2.offset: value = spi_.cr2(); return true;
        case sd::SR.offset: {
            // A status poll: while a byte shifts, asking again later sees time pass.
            uint16_t sr = spi_.sr();
            if(spi_.next_change() != kNever && (!(sr & SR_TXE) || (sr & SR_BSY) || !(sr & SR_RXNE))) {
                poll_towards(spi_.next_change());
                sr = spi_.sr();
            }
            value = sr;
            return true;
        }
        case sd::CRCPR.offset: value = sd::CRCPR.reset; return true;
        default: return false;
        }
    }
    bool write32(uint32_t offset, uint32_t value) override {
        switch(offset) {
        case sd::CR1.offset: spi_.write_cr1(static_cast<uint16_t>(value)); return true;
        case sd::CR2.offset: spi_.write_cr2(static_cast<uint16_t>(value)); return true;
        case sd::SR.offset: return true; // the error flags clear by their sequences
        case sd::CRCPR.offset: return true;
        default: return false;
        }
    }
    bool write_narrow(uint32_t offset, unsigned size, uint32_t value) override {
        if(offset == sd::DR.offset) {
            // 8-bit frames: a byte write pushes one, a halfword write two (data packing).
            spi_.write_dr(static_cast<uint8_t>(value));
            if(size == 2) spi_.write_dr(static_cast<uint8_t>(value >> 8));
            return true;
        }
        if(size == 2 && (offset == sd::CR1.offset || offset == sd::CR2.offset)) return write32(offset, value);
        return false;
    }

private:
    Spi& spi_;
};

using namespace dma_reg;

// What a channel reaches on the bus: the device's RAM (at its own address in this process),
// and the flash array to read from. Anything else answers with a bus error, which the
// channel reports as a transfer error.
uint8_t* dma_bus_memory(uintptr_t address, size_t bytes, bool write) {
    const uint64_t end = static_cast<uint64_t>(address) + bytes;
    if(address >= 0x20000000u && end <= 0x20040000u) return reinterpret_cast<uint8_t*>(address);
    if(!write && address >= flash::kBase && end <= uint64_t{flash::kBase} + flash::kSize)
        return const_cast<uint8_t*>(flash::contents()) + (address - flash::kBase);
    return nullptr;
}

class DmaBlock : public Block {
public:
    explicit DmaBlock(uint32_t controller) : controller_(controller) {}

protected:
    bool read32(uint32_t offset, uint32_t& value) override {
        if(offset == 0x00) {
            value = dma().isr(controller_);
            return true;
        }
        if(offset == 0x04) {
            value = 0;
            return true;
        }
        uint32_t ch, reg;
        if(!channel_register(offset, ch, reg)) return false;
        const Dma::Channel& c = dma().channel(controller_, ch);
        switch(reg) {
        case 0x0: value = c.ccr; return true;
        case 0x4: value = c.cndtr; return true;
        case 0x8: value = static_cast<uint32_t>(c.cpar); return true;
        case 0xC: value = static_cast<uint32_t>(c.cmar); return true;
        default: return false;
        }
    }
    bool write32(uint32_t offset, uint32_t value) override {
        if(offset == 0x04) {
            dma().write_ifcr(controller_, value);
            return true;
        }
        uint32_t ch, reg;
        if(!channel_register(offset, ch, reg)) return false;
        switch(reg) {
        case 0x0: dma().write_ccr(controller_, ch, value); return true;
        case 0x4: dma().write_cndtr(controller_, ch, value & 0xFFFFu); return true;
        case 0x8: dma().write_cpar(controller_, ch, value); return true;
        case 0xC: dma().write_cmar(controller_, ch, value); return true;
        default: return false;
        }
    }

private:
    static bool channel_register(uint32_t offset, uint32_t& ch, uint32_t& reg) {
        if(offset < 0x08 || offset >= 0x08 + 7 * 0x14) return false;
        ch = (offset - 0x08) / 0x14 + 1;
        reg = (offset - 0x08) % 0x14;
        return reg <= 0xC;
    }
    uint32_t controller_;
};

// DMAMUX1: C0CR-C13CR select the request of DMA1 channels 1-7, then DMA2's.
class DmamuxBlock : public Block {
protected:
    bool read32(uint32_t offset, uint32_t& value) override {
        if(offset < 14 * 4) {
            value = ccr_[offset / 4];
            return true;
        }
        if(offset == 0x80 || offset == 0x100 || offset == 0x140) {
            value = 0; // no synchronisation or generator overrun
            return true;
        }
        return false;
    }
    bool write32(uint32_t offset, uint32_t value) override {
        if(offset < 14 * 4) {
            const uint32_t n = offset / 4;
            ccr_[n] = value;
            dma().write_request(n / 7, n % 7 + 1, value & 0x3Fu);
            return true;
        }
        return offset == 0x84 || offset == 0x104 || offset == 0x144; // flag clears
    }

private:
    uint32_t ccr_[14] = {};
};

class I2cBlock : public Block {
public:
    explicit I2cBlock(uint32_t index) : c_(i2c_model::controller(index)) {}

protected:
    bool read32(uint32_t offset, uint32_t& value) override {
        switch(offset) {
        case 0x00: value = (cr1_ & ~1u) | (c_.enabled() ? 1u : 0u); return true;
        case 0x04: value = cr2_ | (c_.auto_end_mode() ? 1u << 25 : 0u); return true;
        case 0x08: value = oar1_; return true;
        case 0x0C: value = oar2_; return true;
        case 0x10: value = c_.enabled() ? c_.timing() : timingr_; return true;
        case 0x14: value = timeoutr_; return true;
        case 0x18: value = c_.read_isr(); return true;
        case 0x24: value = c_.read_rxdr(); return true;
        default: return false;
        }
    }
    bool write32(uint32_t offset, uint32_t value) override {
        switch(offset) {
        case 0x00: {
            const bool was = cr1_ & 1u;
            cr1_ = value;
            c_.set_clock_stretching(!(value & (1u << 17)));
            if((value & 1u) && !was) {
                // PE: the controller starts with the filters, timing and own address written.
                c_.init(timingr_, !(value & (1u << 12)), (value >> 8) & 0xFu,
                        (oar1_ & (1u << 15)) ? oar1_ & 0x3FFu : 0u, true);
            } else if(!(value & 1u) && was) {
                c_.enable(false);
            }
            return true;
        }
        case 0x04: {
            cr2_ = value & ~((1u << 13) | (1u << 14) | (1u << 15));
            const bool start = value & (1u << 13);
            const bool read = value & (1u << 10), ten_bit = value & (1u << 11), head10r = value & (1u << 12);
            const uint32_t nbytes = (value >> 16) & 0xFFu;
            const auto end = (value & (1u << 24))   ? i2c_model::EndMode::Reload
                             : (value & (1u << 25)) ? i2c_model::EndMode::AutoEnd
                                                    : i2c_model::EndMode::SoftEnd;
            c_.set_auto_end_mode(value & (1u << 25));
            i2c_model::Request request = i2c_model::Request::NoStartStop;
            if(start) request = !read ? i2c_model::Request::StartWrite
                              : (ten_bit && head10r) ? i2c_model::Request::Restart10BitRead
                                                     : i2c_model::Request::StartRead;
            // A write that neither starts nor continues after TCR only configures.
            if(start || (c_.read_isr() & (1u << 7))) c_.program(value & 0x3FFu, ten_bit, nbytes, end, request);
            return true;
        }
        case 0x08: oar1_ = value; return true;
        case 0x0C: oar2_ = value; return true;
        case 0x10: timingr_ = value; return true; // taken when PE is set
        case 0x14: timeoutr_ = value; return true;
        case 0x1C:
            if(value & (1u << 5)) c_.clear_stop();
            if(value & (1u << 4)) c_.clear_nack();
            return true;
        case 0x28: c_.write_txdr(static_cast<uint8_t>(value)); return true;
        default: return false;
        }
    }
    bool write_narrow(uint32_t offset, unsigned, uint32_t value) override {
        if(offset != 0x28) return false;
        c_.write_txdr(static_cast<uint8_t>(value));
        return true;
    }

private:
    i2c_model::Controller& c_;
    uint32_t cr1_ = 0, cr2_ = 0, oar1_ = 0, oar2_ = 0, timingr_ = 0, timeoutr_ = 0;
};

} // namespace

void add_bus_blocks(std::vector<Mapped>& out) {
    out.push_back({sd::kSpi1.base, sd::kSpi1.size, "SPI1", std::make_unique<SpiBlock>(spi1())});
    out.push_back({sd::kSpi2.base, sd::kSpi2.size, "SPI2", std::make_unique<SpiBlock>(spi2())});
    dma().set_bus_memory(dma_bus_memory);
    out.push_back({0x40020000u, 0x400, "DMA1", std::make_unique<DmaBlock>(0)});
    out.push_back({0x40020400u, 0x400, "DMA2", std::make_unique<DmaBlock>(1)});
    out.push_back({0x40020800u, 0x400, "DMAMUX1", std::make_unique<DmamuxBlock>()});
    out.push_back({0x40005400u, 0x400, "I2C1", std::make_unique<I2cBlock>(0)});
    out.push_back({0x40005C00u, 0x400, "I2C3", std::make_unique<I2cBlock>(1)});
}

} // namespace sim::board
