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
    // Only a reference is kept, so the block adds no SPI state of its own and the model must
    // outlive it.
    explicit SpiBlock(Spi& spi) : spi_(spi) {}

    // DR is handled ahead of the base class because reading it has an effect that depends on the
    // access size, which read32 is not told. With 0x12 and then 0x34 received, a halfword read
    // gives 0x3412.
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
            // Time is moved on only if a change is due and the flags leave something to wait for:
            // no room to send, a shift in progress or nothing received. With TXE and RXNE set and
            // BSY clear the first value stands. The second sr() call picks up what the poll
            // changed.
            if(spi_.next_change() != kNever && (!(sr & SR_TXE) || (sr & SR_BSY) || !(sr & SR_RXNE))) {
                poll_towards(spi_.next_change());
                sr = spi_.sr();
            }
            value = sr;
            return true;
        }
        // write32 accepts this register and drops the value, so it reads as its reset value
        // throughout.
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
            // The low byte goes first, matching the order of the halfword read: 0x3412 sends 0x12,
            // then 0x34.
            if(size == 2) spi_.write_dr(static_cast<uint8_t>(value >> 8));
            return true;
        }
        // The control registers can be written as halfwords too; write32 uses just their low 16
        // bits in any case.
        if(size == 2 && (offset == sd::CR1.offset || offset == sd::CR2.offset)) return write32(offset, value);
        return false;
    }

private:
    Spi& spi_;
};

using namespace dma_reg;
namespace dr = chip::dma;

// What a channel reaches on the bus: the device's RAM (at its own address in this process),
// and the flash array to read from. Anything else answers with a bus error, which the
// channel reports as a transfer error.
uint8_t* dma_bus_memory(uintptr_t address, size_t bytes, bool write) {
    // The end is computed in 64 bits so that an address near the top of the range cannot wrap past
    // the checks. The whole transfer has to fit: 4 bytes at 0x2003FFFE end at 0x20040002 and get
    // no pointer.
    const uint64_t end = static_cast<uint64_t>(address) + bytes;
    if(address >= 0x20000000u && end <= 0x20040000u) return reinterpret_cast<uint8_t*>(address);
    // The const_cast only serves the shared return type: a request to write does not get this far,
    // so the pointer is handed out for reading.
    if(!write && address >= flash::kBase && end <= uint64_t{flash::kBase} + flash::kSize)
        return const_cast<uint8_t*>(flash::contents()) + (address - flash::kBase);
    return nullptr;
}

class DmaBlock : public Block {
public:
    // The controller number counts from 0, so 0 is DMA1 and 1 is DMA2, while channels count from 1
    // as in the register names.
    explicit DmaBlock(uint32_t controller) : controller_(controller) {}

protected:
    bool read32(uint32_t offset, uint32_t& value) override {
        if(offset == dr::ISR.offset) {
            value = dma().isr(controller_);
            return true;
        }
        if(offset == dr::IFCR.offset) {
            value = 0;
            return true;
        }
        uint32_t ch, reg;
        if(!channel_register(offset, ch, reg)) return false;
        // The channel's registers are read from the model rather than from a copy here, so a count
        // that the model changes during a transfer is what the image sees.
        const Dma::Channel& c = dma().channel(controller_, ch);
        switch(reg) {
        case dr::CCR.offset: value = c.ccr; return true;
        case dr::CNDTR.offset: value = c.cndtr; return true;
        case dr::CPAR.offset: value = static_cast<uint32_t>(c.cpar); return true;
        case dr::CMAR.offset: value = static_cast<uint32_t>(c.cmar); return true;
        default: return false;
        }
    }
    bool write32(uint32_t offset, uint32_t value) override {
        if(offset == dr::IFCR.offset) {
            dma().write_ifcr(controller_, value);
            return true;
        }
        uint32_t ch, reg;
        if(!channel_register(offset, ch, reg)) return false;
        switch(reg) {
        case dr::CCR.offset: dma().write_ccr(controller_, ch, value); return true;
        // Bits outside the writable part of the count are dropped before the model sees them.
        case dr::CNDTR.offset: dma().write_cndtr(controller_, ch, value & dr::CNDTR.writable); return true;
        case dr::CPAR.offset: dma().write_cpar(controller_, ch, value); return true;
        case dr::CMAR.offset: dma().write_cmar(controller_, ch, value); return true;
        default: return false;
        }
    }

private:
    // The channel (from 1) and its first register's offset at which `reg` would sit.
    static bool channel_register(uint32_t offset, uint32_t& ch, uint32_t& reg) {
        // Folds a channel's registers onto those of the first channel, so that the callers need
        // one switch. With the first CCR at 0x08 and a stride of 0x14, offset 0x20 is 0x18 further
        // on: channel 2, with remainder 4, which is CNDTR at 0x0C.
        if(offset < dr::CCR.offset || offset >= dr::CCR.at(dr::kChannels)) return false;
        ch = (offset - dr::CCR.offset) / dr::kChannelStride + dr::CCR.first;
        reg = (offset - dr::CCR.offset) % dr::kChannelStride + dr::CCR.offset;
        // The stride is longer than the four registers, so the unused word after CMAR is refused
        // here.
        return reg <= dr::CMAR.offset;
    }
    uint32_t controller_;
};

namespace xr = chip::dmamux;

// C0CR-C13CR select the request of DMA1 channels 1-7, then DMA2's. No request generator and
// no synchronisation: their registers read 0 and take writes without effect.
class DmamuxBlock : public Block {
protected:
    bool read32(uint32_t offset, uint32_t& value) override {
        if(offset < xr::CCR.at(xr::CCR.count)) {
            value = ccr_[(offset - xr::CCR.offset) / xr::CCR.stride];
            return true;
        }
        // Status registers are accepted on reads only and the clear registers on writes only; the
        // generator registers RGCR are accepted on both.
        if(offset == xr::CSR.offset || (offset >= xr::RGCR.offset && offset < xr::RGCR.at(xr::RGCR.count)) ||
           offset == xr::RGSR.offset) {
            value = 0;
            return true;
        }
        return false;
    }
    bool write32(uint32_t offset, uint32_t value) override {
        if(offset < xr::CCR.at(xr::CCR.count)) {
            const uint32_t n = (offset - xr::CCR.offset) / xr::CCR.stride;
            ccr_[n] = value;
            // With 7 channels to a controller, n = 6 is DMA1 channel 7, n = 7 is DMA2 channel 1
            // and n = 13 is DMA2 channel 7. The model gets only the request number, while the full
            // word is kept for reading back.
            dma().write_request(n / dr::kChannels, n % dr::kChannels + 1, xr::CCR.field("DMAREQ_ID").get(value));
            return true;
        }
        return offset == xr::CFR.offset || (offset >= xr::RGCR.offset && offset < xr::RGCR.at(xr::RGCR.count)) ||
               offset == xr::RGCFR.offset;
    }

private:
    uint32_t ccr_[xr::CCR.count] = {};
};

namespace ir = chip::i2c;

// Splits the state in two: the controller model runs the transfers, and the block keeps the
// configuration words as written, because the model takes several of them only when PE is set.
class I2cBlock : public Block {
public:
    explicit I2cBlock(uint32_t index) : c_(i2c_model::controller(index)) {}

protected:
    bool read32(uint32_t offset, uint32_t& value) override {
        switch(offset) {
        // PE comes from the model and the other bits from the stored word, so the image reads
        // whether the controller is really enabled.
        case ir::CR1.offset: value = (cr1_ & ~kPe) | (c_.enabled() ? kPe : 0u); return true;
        case ir::CR2.offset: value = cr2_ | (c_.auto_end_mode() ? kAutoEnd : 0u); return true;
        case ir::OAR1.offset: value = oar1_; return true;
        case ir::OAR2.offset: value = oar2_; return true;
        // While the controller is enabled this shows the timing in use. A value written meanwhile
        // is stored and takes effect at the next enable.
        case ir::TIMINGR.offset: value = c_.enabled() ? c_.timing() : timingr_; return true;
        case ir::TIMEOUTR.offset: value = timeoutr_; return true;
        case ir::ISR.offset: value = c_.read_isr(); return true;
        case ir::RXDR.offset: value = c_.read_rxdr(); return true;
        default: return false;
        }
    }
    bool write32(uint32_t offset, uint32_t value) override {
        switch(offset) {
        case ir::CR1.offset: {
            // The old PE is taken before the word is overwritten, since only a change of PE starts
            // or stops the controller. Rewriting CR1 with PE still set passes on just the clock
            // stretching.
            const bool was = cr1_ & kPe;
            cr1_ = value;
            c_.set_clock_stretching(!(value & ir::CR1.bit("NOSTRETCH")));
            if((value & kPe) && !was) {
                // The controller starts with the filters, timing and own address written.
                c_.init(timingr_, !(value & ir::CR1.bit("ANFOFF")), ir::CR1.field("DNF").get(value),
                        (oar1_ & ir::OAR1.bit("OA1EN")) ? ir::OAR1.field("OA1").get(oar1_) : 0u, true);
            } else if(!(value & kPe) && was) {
                c_.enable(false);
            }
            return true;
        }
        case ir::CR2.offset: {
            // START, STOP and NACK are requests rather than settings, so they are left out of the
            // stored word and read back as 0.
            cr2_ = value & ~(ir::CR2.bit("START") | ir::CR2.bit("STOP") | ir::CR2.bit("NACK"));
            const bool start = value & ir::CR2.bit("START");
            const bool read = value & ir::CR2.bit("RD_WRN"), ten_bit = value & ir::CR2.bit("ADD10"),
                       head10r = value & ir::CR2.bit("HEAD10R");
            const uint32_t nbytes = ir::CR2.field("NBYTES").get(value);
            // RELOAD is tested first, so it wins when AUTOEND is set as well: the transfer then
            // pauses for more bytes instead of ending.
            const auto end = (value & ir::CR2.bit("RELOAD")) ? i2c_model::EndMode::Reload
                             : (value & kAutoEnd)            ? i2c_model::EndMode::AutoEnd
                                                             : i2c_model::EndMode::SoftEnd;
            c_.set_auto_end_mode(value & kAutoEnd);
            // This stays in place for a write that continues a transfer after TCR. A transfer of
            // 300 bytes, for example, starts with NBYTES 255 and RELOAD, then goes on with a
            // second write of NBYTES 45 and no START.
            i2c_model::Request request = i2c_model::Request::NoStartStop;
            if(start) request = !read ? i2c_model::Request::StartWrite
                              : (ten_bit && head10r) ? i2c_model::Request::Restart10BitRead
                                                     : i2c_model::Request::StartRead;
            // A write that neither starts nor continues after TCR only configures.
            if(start || (c_.read_isr() & ir::ISR.bit("TCR")))
                c_.program(ir::CR2.field("SADD").get(value), ten_bit, nbytes, end, request);
            return true;
        }
        case ir::OAR1.offset: oar1_ = value; return true;
        case ir::OAR2.offset: oar2_ = value; return true;
        case ir::TIMINGR.offset: timingr_ = value; return true; // taken when PE is set
        case ir::TIMEOUTR.offset: timeoutr_ = value; return true;
        // Only the stop and NACK flags are passed to the model; the other clear bits are accepted
        // without effect.
        case ir::ICR.offset:
            if(value & ir::ICR.bit("STOPCF")) c_.clear_stop();
            if(value & ir::ICR.bit("NACKCF")) c_.clear_nack();
            return true;
        case ir::TXDR.offset: c_.write_txdr(static_cast<uint8_t>(value)); return true;
        default: return false;
        }
    }
    // TXDR takes a byte or a halfword, and one byte is sent in both cases.
    bool write_narrow(uint32_t offset, unsigned, uint32_t value) override {
        if(offset != ir::TXDR.offset) return false;
        c_.write_txdr(static_cast<uint8_t>(value));
        return true;
    }

private:
    static constexpr uint32_t kPe = ir::CR1.bit("PE"), kAutoEnd = ir::CR2.bit("AUTOEND");
    i2c_model::Controller& c_;
    uint32_t cr1_ = ir::CR1.reset, cr2_ = ir::CR2.reset, oar1_ = ir::OAR1.reset, oar2_ = ir::OAR2.reset,
             timingr_ = ir::TIMINGR.reset, timeoutr_ = ir::TIMEOUTR.reset;
};

} // namespace

void add_bus_blocks(std::vector<Mapped>& out) {
    out.push_back({sd::kSpi1.base, sd::kSpi1.size, "SPI1", std::make_unique<SpiBlock>(spi1())});
    out.push_back({sd::kSpi2.base, sd::kSpi2.size, "SPI2", std::make_unique<SpiBlock>(spi2())});
    // Both controllers share one DMA model, so a single registration serves them. It gives the
    // model its way to RAM and flash.
    dma().set_bus_memory(dma_bus_memory);
    out.push_back({dr::kDma1.base, dr::kDma1.size, "DMA1", std::make_unique<DmaBlock>(0)});
    out.push_back({dr::kDma2.base, dr::kDma2.size, "DMA2", std::make_unique<DmaBlock>(1)});
    out.push_back({xr::kBlock.base, xr::kBlock.size, "DMAMUX1", std::make_unique<DmamuxBlock>()});
    out.push_back({ir::kI2c1.base, ir::kI2c1.size, "I2C1", std::make_unique<I2cBlock>(0)});
    // The model's controllers are numbered without a gap, so I2C3 has index 1.
    out.push_back({ir::kI2c3.base, ir::kI2c3.size, "I2C3", std::make_unique<I2cBlock>(1)});
}

} // namespace sim::board
