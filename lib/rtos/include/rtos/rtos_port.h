// What the portable kernel needs from a port (one per target).
#pragma once

#include "rtos.h"

#ifdef __cplusplus
extern "C" {
#endif

// Prepares the execution context of a new task; it starts in rtos_port_task_entry.
void rtos_port_task_context_init(RtosTask* task);
// Releases a task's execution context; never called for the running task.
void rtos_port_task_context_free(RtosTask* task);
// Bytes of a task's stack never used since it started, from its lowest address. Where the
// task runs on its declared buffer this is rtos_stack_untouched_bytes over that buffer.
uint32_t rtos_port_task_stack_unused(const RtosTask* task);
// Before the scheduler counts as started: gives the kernel's exceptions their levels and masks
// every interrupt that may call the kernel, until the first task runs.
void rtos_port_prepare_start(void);
// Runs the first task; returns (host only) after rtos_port_end_scheduler.
void rtos_port_start_scheduler(void);
void rtos_port_end_scheduler(void);
// Requests the context-switch exception; it is taken as soon as nothing masks it.
void rtos_port_pend_switch(void);
bool rtos_port_in_isr(void);
// Interrupt masking for critical sections (the syscall ceiling).
void rtos_port_mask_syscall_interrupts(void);
void rtos_port_unmask_interrupts(void);
uint32_t rtos_port_mask_syscall_interrupts_from_isr(void);
void rtos_port_restore_interrupt_mask(uint32_t saved);
// Idle with nothing to do and no tick suppression: wait for the next interrupt.
void rtos_port_idle_wait(void);
// The tick interrupt's work and the context-switch exception; the vector table points at
// them (directly, or through the HAL's tick handler).
void rtos_port_tick_handler(void);
void rtos_port_switch_handler(void);
void rtos_port_svc_handler(void);
// Called with a task's entry once its context first runs.
void rtos_port_task_entry(RtosTask* task);
// Bytes from `lowest` up that still hold the stack fill pattern (RTOS_STACK_FILL_BYTE).
uint32_t rtos_stack_untouched_bytes(const void* lowest, uint32_t size);

#ifdef __cplusplus
}
#endif
