// The mailbox, backed by the mailbox model; this side is CPU1.
#include "ipcc.h"
#include "ll/ll_ipcc.h"
#include "vcpu.h"

namespace {

// A line that became pending in thread mode is taken at once, as on the device.
void take_interrupts() {
    if(!vcpu::ipsr()) vcpu::take_interrupts();
}

} // namespace

extern "C" {

void ll_ipcc_enable_rx_interrupt(void) {
    sim::ipcc::c1_enable_rx_interrupt();
    take_interrupts();
}

void ll_ipcc_enable_tx_interrupt(void) {
    sim::ipcc::c1_enable_tx_interrupt();
    take_interrupts();
}

void ll_ipcc_mask_rx(uint32_t channels, bool masked) {
    sim::ipcc::c1_mask_rx(channels, masked);
    take_interrupts();
}

bool ll_ipcc_rx_masked(uint32_t channel) {
    return sim::ipcc::c1_rx_mask() & channel;
}

void ll_ipcc_mask_tx(uint32_t channels, bool masked) {
    sim::ipcc::c1_mask_tx(channels, masked);
    take_interrupts();
}

bool ll_ipcc_tx_masked(uint32_t channel) {
    return sim::ipcc::c1_tx_mask() & channel;
}

void ll_ipcc_set(uint32_t channels) {
    sim::ipcc::c1_set(channels);
    take_interrupts();
}

uint32_t ll_ipcc_c1_flags(void) {
    return sim::ipcc::c1_to_c2_flags();
}

uint32_t ll_ipcc_c2_flags(void) {
    return sim::ipcc::c2_to_c1_flags();
}

void ll_ipcc_clear(uint32_t channels) {
    sim::ipcc::c1_clear(channels);
    take_interrupts();
}

} // extern "C"
