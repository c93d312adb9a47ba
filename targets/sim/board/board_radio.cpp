// The two cores' mailbox (IPCC, CPU1's side) and the hardware semaphores.
#include "blocks.h"
#include "hsem.h"
#include "ipcc.h"

namespace sim::board {

namespace {

// Gives CPU1 register access to the mailbox and semaphore models, which hold the real channel
// flags, masks and locks. The blocks keep only the enable words they must read back. In the
// mailbox registers the low half concerns receiving and the high half transmitting, so most
// accesses split or join two halves. Semaphore accesses are made in CPU1's name, and one kind of
// read takes a lock.
constexpr uint32_t kChannels = ipcc::kAllChannels;

class Ipcc : public Block {
protected:
    bool read32(uint32_t offset, uint32_t& value) override {
        switch(offset) {
        case 0x000: value = cr_; return true;
        case 0x004: value = ipcc::c1_rx_mask() | ipcc::c1_tx_mask() << 16; return true;
        case 0x008: value = 0; return true; // C1SCR: write-only
        case 0x00C: value = ipcc::c1_to_c2_flags(); return true;
        case 0x01C: value = ipcc::c2_to_c1_flags(); return true;
        default: return false;
        }
    }
    bool write32(uint32_t offset, uint32_t value) override {
        switch(offset) {
        case 0x000:
            // The model has only the enables: the image never turns them off again.
            if(value & 1u) ipcc::c1_enable_rx_interrupt();
            if(value & (1u << 16)) ipcc::c1_enable_tx_interrupt();
            // cr_ serves reads only and keeps just the two enable bits.
            cr_ = value & 0x10001u;
            return true;
        case 0x004:
            ipcc::c1_mask_rx(value & kChannels, true);
            // Each write restates the whole mask: ones mask a channel, zeros unmask it. The &
            // kChannels keeps the inverted word from naming channels that do not exist.
            ipcc::c1_mask_rx(~value & kChannels, false);
            ipcc::c1_mask_tx((value >> 16) & kChannels, true);
            ipcc::c1_mask_tx(~(value >> 16) & kChannels, false);
            return true;
        case 0x008:
            // Low half clears, high half sets, clearing first: 0x00020001 clears bit 0, then sets
            // bit 1.
            if(value & kChannels) ipcc::c1_clear(value & kChannels);
            if((value >> 16) & kChannels) ipcc::c1_set((value >> 16) & kChannels);
            return true;
        default: return false;
        }
    }

private:
    uint32_t cr_ = 0;
};

// HSEM: R (two-step lock and release), RLR (one-step lock by reading).
class Hsem : public Block {
protected:
    bool read32(uint32_t offset, uint32_t& value) override {
        if(offset < 0x100) {
            // Folds both register banks onto the same semaphore numbers: 0x08 and 0x88 both give
            // 2.
            const uint32_t semaphore = (offset & 0x7Fu) / 4;
            if(offset >= 0x80) hsem::lock(semaphore, hsem::kCoreCpu1, 0); // RLR: one-step lock
            // Built after the lock attempt, so a one-step reader learns from the core field
            // whether it got the semaphore.
            value = hsem::is_locked(semaphore) ? (1u << 31) | (hsem::owner_core(semaphore) << 8) : 0u;
            return true;
        }
        switch(offset) {
        case 0x100: value = ier_; return true;
        case 0x108: case 0x10C: value = 0; return true;
        default: return false;
        }
    }
    bool write32(uint32_t offset, uint32_t value) override {
        if(offset < 0x80) {
            const uint32_t semaphore = offset / 4, core = (value >> 8) & 0xFu, process = value & 0xFFu;
            // Only CPU1 writes here: its own core id is the one the bus gives.
            if(core != hsem::kCoreCpu1) return true;
            // The outcome of the attempt is not reported here; the program reads R back to see the
            // owner.
            if(value & (1u << 31)) hsem::lock(semaphore, core, process);
            else hsem::release(semaphore, core, process);
            return true;
        }
        switch(offset) {
        case 0x100: ier_ = value; return true;
        case 0x104: return true;
        default: return false;
        }
    }

private:
    uint32_t ier_ = 0;
};

} // namespace

void add_radio_blocks(std::vector<Mapped>& out) {
    out.push_back({0x58000C00u, 0x400, "IPCC", std::make_unique<Ipcc>()});
    out.push_back({0x58001400u, 0x400, "HSEM", std::make_unique<Hsem>()});
}

} // namespace sim::board
