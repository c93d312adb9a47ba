// The two cores' mailbox (IPCC, CPU1's side) and the hardware semaphores.
#include "blocks.h"
#include "chip_radio.h"
#include "hsem.h"
#include "ipcc.h"

namespace sim::board {

namespace {

constexpr uint32_t kChannels = ipcc::kAllChannels;
namespace ir = chip::ipcc;
namespace hr = chip::hsem;

// The high half of C1MR and C1SCR: the transmit side.
constexpr uint32_t kTxShift = ir::C1MR.pos("CH1FM");

class Ipcc : public Block {
protected:
    bool read32(uint32_t offset, uint32_t& value) override {
        switch(offset) {
        case ir::C1CR.offset: value = cr_; return true;
        case ir::C1MR.offset: value = ipcc::c1_rx_mask() | ipcc::c1_tx_mask() << kTxShift; return true;
        case ir::C1SCR.offset: value = 0; return true; // write-only
        case ir::C1TOC2SR.offset: value = ipcc::c1_to_c2_flags(); return true;
        case ir::C2TOC1SR.offset: value = ipcc::c2_to_c1_flags(); return true;
        default: return false;
        }
    }
    bool write32(uint32_t offset, uint32_t value) override {
        switch(offset) {
        case ir::C1CR.offset:
            // The model has only the enables: the image never turns them off again.
            if(value & ir::C1CR.bit("RXOIE")) ipcc::c1_enable_rx_interrupt();
            if(value & ir::C1CR.bit("TXFIE")) ipcc::c1_enable_tx_interrupt();
            cr_ = value & ir::C1CR.writable;
            return true;
        case ir::C1MR.offset:
            ipcc::c1_mask_rx(value & kChannels, true);
            ipcc::c1_mask_rx(~value & kChannels, false);
            ipcc::c1_mask_tx((value >> kTxShift) & kChannels, true);
            ipcc::c1_mask_tx(~(value >> kTxShift) & kChannels, false);
            return true;
        case ir::C1SCR.offset:
            if(value & kChannels) ipcc::c1_clear(value & kChannels);
            if((value >> kTxShift) & kChannels) ipcc::c1_set((value >> kTxShift) & kChannels);
            return true;
        default: return false;
        }
    }

private:
    uint32_t cr_ = ir::C1CR.reset;
};

// HSEM: R (two-step lock and release), RLR (one-step lock by reading).
class Hsem : public Block {
protected:
    bool read32(uint32_t offset, uint32_t& value) override {
        if(offset < hr::RLR.at(hr::RLR.count)) {
            const bool one_step = offset >= hr::RLR.offset;
            const uint32_t semaphore = (offset - (one_step ? hr::RLR.offset : hr::R.offset)) / hr::R.stride;
            if(one_step) hsem::lock(semaphore, hsem::kCoreCpu1, 0);
            value = hsem::is_locked(semaphore) ? hr::R.bit("LOCK") | (hsem::owner_core(semaphore) << hr::R.pos("COREID"))
                                               : 0u;
            return true;
        }
        switch(offset) {
        case hr::C1IER.offset: value = ier_; return true;
        case hr::C1ISR.offset: case hr::C1MISR.offset: value = 0; return true;
        default: return false;
        }
    }
    bool write32(uint32_t offset, uint32_t value) override {
        if(offset < hr::R.at(hr::R.count)) {
            const uint32_t semaphore = (offset - hr::R.offset) / hr::R.stride;
            const uint32_t core = hr::R.field("COREID").get(value), process = hr::R.field("PROCID").get(value);
            // Only CPU1 writes here: its own core id is the one the bus gives.
            if(core != hsem::kCoreCpu1) return true;
            if(value & hr::R.bit("LOCK")) hsem::lock(semaphore, core, process);
            else hsem::release(semaphore, core, process);
            return true;
        }
        switch(offset) {
        case hr::C1IER.offset: ier_ = value; return true;
        case hr::C1ICR.offset: return true;
        default: return false;
        }
    }

private:
    uint32_t ier_ = hr::C1IER.reset;
};

} // namespace

void add_radio_blocks(std::vector<Mapped>& out) {
    out.push_back({ir::kBlock.base, ir::kBlock.size, "IPCC", std::make_unique<Ipcc>()});
    out.push_back({hr::kBlock.base, hr::kBlock.size, "HSEM", std::make_unique<Hsem>()});
}

} // namespace sim::board
