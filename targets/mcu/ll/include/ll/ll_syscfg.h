// The system configuration controller's FPU interrupt sources (the GPIO routing of the EXTI
// lines is with ll/ll_exti.h).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The six FPU exception flags no longer raise the FPU interrupt (five of them do after reset).
void ll_syscfg_fpu_interrupts_disable(void);

#ifdef __cplusplus
}
#endif
