// The inter-processor mailbox: six channels from CPU1 to CPU2 and six back, each a flag
// that the sender sets and the receiver clears, with CPU1's two interrupt lines (receive
// occupied, transmit free) and their per-channel masks. Channels are bit masks (bit 0 is
// channel 1).
#pragma once

#include <cstdint>
#include <functional>

namespace sim::ipcc {

constexpr int32_t kRxIrqn = 44; // IPCC_C1_RX
constexpr int32_t kTxIrqn = 45; // IPCC_C1_TX
constexpr uint32_t kAllChannels = 0x3F;

// CPU1's side (the low-level layer).
void c1_enable_rx_interrupt();
void c1_enable_tx_interrupt();
void c1_mask_rx(uint32_t channels, bool masked);
void c1_mask_tx(uint32_t channels, bool masked);
uint32_t c1_rx_mask();
uint32_t c1_tx_mask();
void c1_set(uint32_t channels);   // occupies CPU1 -> CPU2 channels
void c1_clear(uint32_t channels); // frees CPU2 -> CPU1 channels
uint32_t c1_to_c2_flags();
uint32_t c2_to_c1_flags();

// CPU2's side (the radio-core model).
void c2_set(uint32_t channels);   // occupies CPU2 -> CPU1 channels
void c2_clear(uint32_t channels); // takes CPU1 -> CPU2 channels (they become free)
// Told when CPU1 sets a channel (occupied) or frees one that CPU2 had set.
struct Listener {
    std::function<void(uint32_t channels)> c1_set;
    std::function<void(uint32_t channels)> c1_cleared;
};
void set_listener(Listener listener);
void reset();

} // namespace sim::ipcc
