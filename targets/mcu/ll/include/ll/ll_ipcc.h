// The inter-processor mailbox, seen from CPU1: six channels each way. A channel CPU1 sets
// stays occupied until CPU2 clears it (then it is free); a channel CPU2 sets is occupied
// for CPU1 until CPU1 clears it.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LL_IPCC_CHANNEL_COUNT 6u
// Channel numbers 1..6 as bit masks.
#define LL_IPCC_CHANNEL(n) (1u << ((n) - 1u))

#define LL_IPCC_C1_RX_IRQN 44
#define LL_IPCC_C1_TX_IRQN 45

void ll_ipcc_enable_rx_interrupt(void); // receive occupied
void ll_ipcc_enable_tx_interrupt(void); // transmit free
// Receive-occupied interrupt mask of a channel (masked: no interrupt).
void ll_ipcc_mask_rx(uint32_t channels, bool masked);
bool ll_ipcc_rx_masked(uint32_t channel);
// Transmit-free interrupt mask of a channel.
void ll_ipcc_mask_tx(uint32_t channels, bool masked);
bool ll_ipcc_tx_masked(uint32_t channel);
// CPU1 -> CPU2: occupies the channels.
void ll_ipcc_set(uint32_t channels);
// CPU1's own flags (set until CPU2 takes them).
uint32_t ll_ipcc_c1_flags(void);
// CPU2 -> CPU1: occupied channels, and CPU1's acknowledgement that frees them.
uint32_t ll_ipcc_c2_flags(void);
void ll_ipcc_clear(uint32_t channels);

#ifdef __cplusplus
}
#endif
