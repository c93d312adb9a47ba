// Core registers of the Cortex-M4: exception state, interrupt masking, the cycle counter,
// the context-switch request and the interrupt controller. On the device these are register
// accesses; in the simulation they act on the virtual CPU.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LL_CORE_CLOCK_HZ 64000000u

// Exception number of the active handler, 0 in thread mode.
uint32_t ll_cortex_get_ipsr(void);
bool ll_cortex_get_primask(void);
void ll_cortex_disable_irq(void); // PRIMASK = 1
void ll_cortex_enable_irq(void);  // PRIMASK = 0
uint32_t ll_cortex_get_basepri(void);
void ll_cortex_set_basepri(uint32_t value);
void ll_cortex_barrier(void); // DSB + ISB

uint32_t ll_cortex_cycle_count(void);
void ll_cortex_cycle_counter_enable(void);
// Busy-wait support: lets the waiting code spend `cycles` of processor time.
void ll_cortex_spin(uint32_t cycles);
void ll_cortex_wfi(void);
// A polling loop waits: lets up to `max_cycles` pass, less when a device event comes first.
void ll_cortex_poll_wait(uint32_t max_cycles);

void ll_cortex_pend_sv(void);
bool ll_cortex_debugger_connected(void);
[[noreturn]] void ll_cortex_halt(void);
[[noreturn]] void ll_cortex_system_reset(void);

// Interrupt controller: `irqn` is the peripheral interrupt number (exception number - 16),
// levels are the 4-bit hardware priority (0 highest).
void ll_nvic_set_priority(int32_t irqn, uint32_t level);
uint32_t ll_nvic_get_priority(int32_t irqn);
void ll_nvic_enable(int32_t irqn);
void ll_nvic_disable(int32_t irqn);
void ll_nvic_clear_pending(int32_t irqn);
void ll_nvic_set_pending(int32_t irqn);
bool ll_nvic_is_pending(int32_t irqn);
bool ll_nvic_is_enabled(int32_t irqn);
uint32_t ll_nvic_pending_word(uint32_t index);

// Full access to the FPU (coprocessors 10 and 11).
void ll_cortex_fpu_enable(void);
// The clock controller back to its reset state (MSI on, PLLs and HSE off).
void ll_rcc_reset_to_defaults(void);

// The vector table as the processor reads it: the initial main stack pointer, then the
// handler of each exception from 1 (reset) on; peripheral interrupt n is exception 16 + n.
typedef void (*LlVectorHandler)(void);
#define LL_VECTOR_COUNT (16u + 63u)
typedef struct {
    uint32_t initial_stack_pointer;
    LlVectorHandler handlers[LL_VECTOR_COUNT - 1]; // exceptions 1 ... LL_VECTOR_COUNT - 1
} LlVectorTable;
void ll_cortex_set_vector_table(const LlVectorTable* table);

// Start-up: loads the main stack pointer with `stack_top` and continues in `next` on that
// stack. The simulation runs on the host's stack and only calls `next`.
[[noreturn]] void ll_cortex_run_on_main_stack(uint32_t stack_top, void (*next)(void));

// The crash entry: stores r0-r11 as they are at this call (r4-r11 the caller's; r0-r3 this
// call's arguments) and `caller`, the caller's return address, as lr (13 words) in
// `registers`, then calls `report(message)`. The simulated processor has no ARM registers:
// it stores zeros and, as lr, the return address's offset in the program file (the same in
// every run of a build, where the address itself moves with address-space randomisation).
[[noreturn]] void ll_cortex_crash(const char* message, uintptr_t caller, uint32_t* registers,
                                  void (*report)(const char* message));

#ifdef __cplusplus
}
#endif
