/*
 * Drives the mailbox channels between the two cores and turns their interrupts into calls on the
 * transport. A sender sets a channel's flag and the receiver clears it when done. Receive
 * interrupts drain the matching queue and then clear the channel. Transmit interrupts report that
 * CPU2 has freed a channel and are unmasked when work has to wait for that, while system commands
 * are polled to completion instead.
 */
#include "hw_ipcc.h"

#include "ble_tl.h"
#include "core/check.h"
#include "ll/ll_c2.h"
#include "ll/ll_cortex.h"
#include "ll/ll_ipcc.h"
#include "tovi_hal_cortex.h"

#define HW_IPCC_IRQ_PRIORITY 6u

#define HW_IPCC_SYSTEM LL_IPCC_CHANNEL(BLE_TL_CHANNEL_SYSTEM)
#define HW_IPCC_BLE LL_IPCC_CHANNEL(BLE_TL_CHANNEL_BLE)
#define HW_IPCC_MM LL_IPCC_CHANNEL(BLE_TL_CHANNEL_MM)
#define HW_IPCC_TRACES LL_IPCC_CHANNEL(BLE_TL_CHANNEL_TRACES)
#define HW_IPCC_BLE_ACL LL_IPCC_CHANNEL(BLE_TL_CHANNEL_BLE_ACL)

static void (*hw_ipcc_free_buf_callback)(void) = 0;

void hw_ipcc_init(void) {
    ll_ipcc_enable_rx_interrupt();
    ll_ipcc_enable_tx_interrupt();
    // Events are wanted on the system, BLE and trace channels.
    ll_ipcc_mask_rx(HW_IPCC_SYSTEM | HW_IPCC_BLE | HW_IPCC_TRACES, false);
    ll_nvic_set_priority(LL_IPCC_C1_RX_IRQN, HW_IPCC_IRQ_PRIORITY);
    ll_nvic_set_priority(LL_IPCC_C1_TX_IRQN, HW_IPCC_IRQ_PRIORITY);
    ll_nvic_enable(LL_IPCC_C1_RX_IRQN);
    ll_nvic_enable(LL_IPCC_C1_TX_IRQN);
}

void hw_ipcc_enable(void) {
    ll_c2_enable_ipcc_wakeup_event();
    ll_c2_boot();
}

void hw_ipcc_sys_send_cmd(void) {
    ll_ipcc_set(HW_IPCC_SYSTEM);
    ToviHalCortexTimer timer = tovi_hal_cortex_timer_get(HW_IPCC_SYS_CMD_TIMEOUT_US);
    // CPU2 frees the channel after writing its answer into the command buffer, so the buffer holds
    // the answer once this loop ends.
    while(ll_ipcc_c1_flags() & HW_IPCC_SYSTEM) {
        if(tovi_hal_cortex_timer_is_expired(timer)) tovi_crash("HW_IPCC_SYS_SendCmd timeout");
    }
    tl_sys_cmd_evt_not();
}

void hw_ipcc_mm_send_free_buf(void (*callback)(void)) {
    // CPU2 has not finished with the previous hand-over, so the callback is stored for the
    // channel-free interrupt. A second call while waiting replaces the stored callback, which
    // therefore has to cover all the work pending by then.
    if(ll_ipcc_c1_flags() & HW_IPCC_MM) {
        hw_ipcc_free_buf_callback = callback;
        ll_ipcc_mask_tx(HW_IPCC_MM, false);
    } else {
        // The callback fills the queue before the flag tells CPU2 to look at it.
        callback();
        ll_ipcc_set(HW_IPCC_MM);
    }
}

void hw_ipcc_ble_send_acl_data(void) {
    ll_ipcc_set(HW_IPCC_BLE_ACL);
    ll_ipcc_mask_tx(HW_IPCC_BLE_ACL, false);
}

// A channel that CPU2 filled and that is not masked, dispatched and cleared.
static bool hw_ipcc_rx_pending(uint32_t channel) {
    return (ll_ipcc_c2_flags() & channel) && !ll_ipcc_rx_masked(channel);
}

void IPCC_C1_RX_IRQHandler(void) {
    if(hw_ipcc_rx_pending(HW_IPCC_SYSTEM)) {
        tl_sys_evt_not();
        // Clearing the flag frees the channel for CPU2, so it waits until the queue has been
        // drained.
        ll_ipcc_clear(HW_IPCC_SYSTEM);
    }
    if(hw_ipcc_rx_pending(HW_IPCC_BLE)) {
        tl_ble_evt_not();
        ll_ipcc_clear(HW_IPCC_BLE);
    }
    if(hw_ipcc_rx_pending(HW_IPCC_TRACES)) {
        tl_traces_evt_not();
        ll_ipcc_clear(HW_IPCC_TRACES);
    }
}

// A channel that CPU2 freed and whose free interrupt is unmasked.
static bool hw_ipcc_tx_pending(uint32_t channel) {
    return !(ll_ipcc_c1_flags() & channel) && !ll_ipcc_tx_masked(channel);
}

void IPCC_C1_TX_IRQHandler(void) {
    if(hw_ipcc_tx_pending(HW_IPCC_SYSTEM)) {
        // A free channel is a lasting state, not an edge: left unmasked, it would raise this
        // interrupt again and again.
        ll_ipcc_mask_tx(HW_IPCC_SYSTEM, true);
        tl_sys_cmd_evt_not();
    }
    if(hw_ipcc_tx_pending(HW_IPCC_MM)) {
        ll_ipcc_mask_tx(HW_IPCC_MM, true);
        void (*callback)(void) = hw_ipcc_free_buf_callback;
        // Forgotten before the call, so that one stored request runs once.
        hw_ipcc_free_buf_callback = 0;
        if(callback) {
            callback();
            ll_ipcc_set(HW_IPCC_MM);
        }
    }
    if(hw_ipcc_tx_pending(HW_IPCC_BLE_ACL)) {
        ll_ipcc_mask_tx(HW_IPCC_BLE_ACL, true);
        tl_ble_acl_ack_not();
    }
}
