// Booting the radio core (CPU2).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Arms CPU2's wake-up event from the mailbox (EXTI line 41).
void ll_c2_enable_ipcc_wakeup_event(void);
// Sets CPU2's boot bit: CPU2 starts its firmware.
void ll_c2_boot(void);

#ifdef __cplusplus
}
#endif
