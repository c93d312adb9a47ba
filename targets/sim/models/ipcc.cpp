/*
 * Holds the channel flags of both directions in one static record and derives CPU1's two interrupt
 * lines from them. The c1_ and c2_ functions that change flags, masks or enables recompute the
 * lines through update_lines(). CPU1's set and clear then tell the listener, which stands for the
 * other core.
 */
#include "ipcc.h"

#include "exti_model.h"
#include "vcpu.h"

namespace sim::ipcc {

namespace {

constexpr uint32_t kExtiLineC2Wakeup = 41;

struct Model {
    bool rx_enabled = false;
    bool tx_enabled = false;
    uint32_t rx_mask = kAllChannels; // masked after reset
    uint32_t tx_mask = kAllChannels;
    uint32_t c1_to_c2 = 0;
    uint32_t c2_to_c1 = 0;
    Listener listener;
};

Model& model() {
    static Model m;
    return m;
}

// Both lines are level interrupts: pending while their condition holds.
void update_lines() {
    // The transmit line reports free channels, so it can be pending with no traffic at all: with
    // c1_to_c2 0, unmasking channel 1 (tx_mask 0x3E) raises it at once, and c1_set(1) drops it.
    Model& m = model();
    bool rx = m.rx_enabled && (m.c2_to_c1 & ~m.rx_mask & kAllChannels);
    bool tx = m.tx_enabled && (~m.c1_to_c2 & ~m.tx_mask & kAllChannels);
    uint32_t rx_exception = vcpu::exception_of_irq(kRxIrqn), tx_exception = vcpu::exception_of_irq(kTxIrqn);
    if(rx) vcpu::set_pending(rx_exception);
    else vcpu::clear_pending(rx_exception);
    if(tx) vcpu::set_pending(tx_exception);
    else vcpu::clear_pending(tx_exception);
}

} // namespace

void c1_enable_rx_interrupt() {
    model().rx_enabled = true;
    update_lines();
}

void c1_enable_tx_interrupt() {
    model().tx_enabled = true;
    update_lines();
}

void c1_mask_rx(uint32_t channels, bool masked) {
    Model& m = model();
    m.rx_mask = masked ? (m.rx_mask | channels) : (m.rx_mask & ~channels);
    update_lines();
}

void c1_mask_tx(uint32_t channels, bool masked) {
    Model& m = model();
    m.tx_mask = masked ? (m.tx_mask | channels) : (m.tx_mask & ~channels);
    update_lines();
}

uint32_t c1_rx_mask() {
    return model().rx_mask;
}

uint32_t c1_tx_mask() {
    return model().tx_mask;
}

void c1_set(uint32_t channels) {
    Model& m = model();
    // A channel newly occupied for the radio core is its wake-up: an edge on EXTI line 41.
    if(channels & kAllChannels & ~m.c1_to_c2) exti().line_edge(kExtiLineC2Wakeup, true);
    m.c1_to_c2 |= channels & kAllChannels;
    update_lines();
    // Called last, so a listener that answers at once with c2_set() or c2_clear() finds flags and
    // lines up to date. It also hears of channels that were already occupied.
    if(m.listener.c1_set) m.listener.c1_set(channels & kAllChannels);
}

void c1_clear(uint32_t channels) {
    Model& m = model();
    // Worked out before the flags change, so clearing a channel that was already free notifies
    // nobody.
    uint32_t cleared = m.c2_to_c1 & channels;
    m.c2_to_c1 &= ~channels;
    update_lines();
    if(cleared && m.listener.c1_cleared) m.listener.c1_cleared(cleared);
}

uint32_t c1_to_c2_flags() {
    return model().c1_to_c2;
}

uint32_t c2_to_c1_flags() {
    return model().c2_to_c1;
}

void c2_set(uint32_t channels) {
    model().c2_to_c1 |= channels & kAllChannels;
    update_lines();
}

void c2_clear(uint32_t channels) {
    model().c1_to_c2 &= ~channels;
    update_lines();
}

void set_listener(Listener listener) {
    model().listener = std::move(listener);
}

void reset() {
    // The listener is moved out first, because assigning a fresh Model would drop it.
    Listener keep = std::move(model().listener);
    model() = Model{};
    model().listener = std::move(keep);
}

} // namespace sim::ipcc
