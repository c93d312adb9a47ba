// The mailbox glue: channel handling and the two interrupt handlers.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HW_IPCC_SYS_CMD_TIMEOUT_US 33000000u

void hw_ipcc_init(void);
// Boots CPU2 once its wake-up event is armed.
void hw_ipcc_enable(void);
// Sends the system command in the buffer and waits until CPU2 has taken it (33 s at most).
void hw_ipcc_sys_send_cmd(void);
// Runs `callback` when the memory-manager channel is free (at once if it is).
void hw_ipcc_mm_send_free_buf(void (*callback)(void));
void hw_ipcc_ble_send_acl_data(void);

void IPCC_C1_RX_IRQHandler(void);
void IPCC_C1_TX_IRQHandler(void);

#ifdef __cplusplus
}
#endif
