// The mailbox, CPU1's side: channel n is bit n - 1 of the low half (receive side, clear) or
// of the high half (transmit side, set) of the CPU1 registers.
#include "ll/ll_ipcc.h"
#include "ll_regs.h"

namespace {
uint32_t high(uint32_t channels) {
    return (channels & ipcc::kChannelMask) << ipcc::kHighHalf;
}
uint32_t low(uint32_t channels) {
    return channels & ipcc::kChannelMask;
}
} // namespace

extern "C" {

void ll_ipcc_enable_rx_interrupt(void) {
    reg::set(ipcc::C1CR, ipcc::C1CR_RXOIE);
}

void ll_ipcc_enable_tx_interrupt(void) {
    reg::set(ipcc::C1CR, ipcc::C1CR_TXFIE);
}

void ll_ipcc_mask_rx(uint32_t channels, bool masked) {
    reg::put(ipcc::C1MR, low(channels), masked);
}

bool ll_ipcc_rx_masked(uint32_t channel) {
    return reg::any(ipcc::C1MR, low(channel));
}

void ll_ipcc_mask_tx(uint32_t channels, bool masked) {
    reg::put(ipcc::C1MR, high(channels), masked);
}

bool ll_ipcc_tx_masked(uint32_t channel) {
    return reg::any(ipcc::C1MR, high(channel));
}

void ll_ipcc_set(uint32_t channels) {
    reg::write(ipcc::C1SCR, high(channels));
}

uint32_t ll_ipcc_c1_flags(void) {
    return low(reg::read(ipcc::C1TOC2SR));
}

uint32_t ll_ipcc_c2_flags(void) {
    return low(reg::read(ipcc::C2TOC1SR));
}

void ll_ipcc_clear(uint32_t channels) {
    reg::write(ipcc::C1SCR, low(channels));
}

} // extern "C"
