// The core registers, backed by the virtual CPU.
#include "ll/ll_cortex.h"

#include <dlfcn.h>

#include "vcpu.h"

extern "C" {

// Zero means thread mode; `ll_cortex_pend_sv()` and `ll_nvic_set_pending()` use the same value to
// decide whether an exception can be taken at once.
uint32_t ll_cortex_get_ipsr(void) {
    return vcpu::ipsr();
}

bool ll_cortex_get_primask(void) {
    return vcpu::primask();
}

void ll_cortex_disable_irq(void) {
    vcpu::set_primask(true);
}

void ll_cortex_enable_irq(void) {
    vcpu::set_primask(false);
}

uint32_t ll_cortex_get_basepri(void) {
    return vcpu::basepri();
}

void ll_cortex_set_basepri(uint32_t value) {
    vcpu::set_basepri(value);
}

void ll_cortex_barrier(void) {
}

// The count is the low 32 bits of virtual time, so it wraps; take intervals as unsigned 32-bit
// differences, which stay right across one wrap.
uint32_t ll_cortex_cycle_count(void) {
    return static_cast<uint32_t>(vcpu::now());
}

void ll_cortex_cycle_counter_enable(void) {
}

void ll_cortex_spin(uint32_t cycles) {
    vcpu::spin(cycles);
}

void ll_cortex_poll_wait(uint32_t max_cycles) {
    vcpu::poll_wait(max_cycles);
}

void ll_cortex_wfi(void) {
    vcpu::wait_for_interrupt();
}

void ll_cortex_pend_sv(void) {
    vcpu::set_pending(vcpu::ExceptionPendSv);
    // In thread mode the exception is taken here, before the call returns; inside a handler (IPSR
    // not zero) it is only left pending.
    if(!vcpu::ipsr()) vcpu::take_interrupts();
}

bool ll_cortex_debugger_connected(void) {
    return false;
}

void ll_cortex_halt(void) {
    vcpu::halt(vcpu::ExitCrash);
}

void ll_cortex_system_reset(void) {
    vcpu::halt(vcpu::ExitReset);
}

void ll_nvic_set_priority(int32_t irqn, uint32_t level) {
    vcpu::set_exception_priority(vcpu::exception_of_irq(irqn), level);
}

uint32_t ll_nvic_get_priority(int32_t irqn) {
    return vcpu::exception_priority(vcpu::exception_of_irq(irqn));
}

void ll_nvic_enable(int32_t irqn) {
    vcpu::set_enabled(vcpu::exception_of_irq(irqn), true);
}

void ll_nvic_disable(int32_t irqn) {
    vcpu::set_enabled(vcpu::exception_of_irq(irqn), false);
}

void ll_nvic_clear_pending(int32_t irqn) {
    vcpu::clear_pending(vcpu::exception_of_irq(irqn));
}

void ll_nvic_set_pending(int32_t irqn) {
    vcpu::set_pending(vcpu::exception_of_irq(irqn));
    // Same rule as for PendSV: delivery is attempted at once in thread mode, while a handler that
    // pends a line carries on first.
    if(!vcpu::ipsr()) vcpu::take_interrupts();
}

bool ll_nvic_is_pending(int32_t irqn) {
    return vcpu::is_pending(vcpu::exception_of_irq(irqn));
}

bool ll_nvic_is_enabled(int32_t irqn) {
    return vcpu::is_enabled(vcpu::exception_of_irq(irqn));
}

// Builds the word from 32 single queries, bit 0 being interrupt `index * 32`; for example,
// interrupt 35 is bit 3 of word 1.
uint32_t ll_nvic_pending_word(uint32_t index) {
    uint32_t word = 0;
    for(uint32_t bit = 0; bit < 32; bit++)
        if(vcpu::is_pending(vcpu::exception_of_irq(static_cast<int32_t>(index * 32 + bit)))) word |= 1u << bit;
    return word;
}

void ll_cortex_fpu_enable(void) {
}

void ll_rcc_reset_to_defaults(void) {
}

void ll_cortex_set_vector_table(const LlVectorTable* table) {
    // The virtual CPU indexes its table by exception number.
    static LlVectorHandler by_exception[LL_VECTOR_COUNT];
    by_exception[0] = nullptr;
    // The device table's handlers start at exception 1, so each moves up one place: `handlers[0]`
    // lands in slot 1 and slot 0 stays null. The copy is static because the virtual CPU is handed
    // a pointer to it; later edits to `table` are not seen until this is called again.
    for(uint32_t i = 1; i < LL_VECTOR_COUNT; i++) by_exception[i] = table->handlers[i - 1];
    vcpu::set_vector_table(by_exception, LL_VECTOR_COUNT);
}

// The host stack stays in use, so `stack_top` has no effect. `next` must not return: the code
// after it is declared unreachable, and getting there is undefined behaviour.
void ll_cortex_run_on_main_stack(uint32_t stack_top, void (*next)(void)) {
    (void)stack_top;
    next();
    __builtin_unreachable();
}

// `registers` needs room for at least 13 words: 0 to 11 are zeroed and 12 receives the caller's
// place in the program. `report` must never return.
void ll_cortex_crash(const char* message, uintptr_t caller, uint32_t* registers,
                     void (*report)(const char* message)) {
    for(uint32_t i = 0; i < 12; i++) registers[i] = 0;
    // Host code moves with address-space randomisation; its offset in the program does not.
    const uintptr_t lr = caller;
    Dl_info info{};
    uint32_t offset = 0;
    // If no loaded module contains the address, the offset stays 0. With a load base of
    // 0x555555554000 and a caller at 0x555555556010, the recorded value is 0x2010, the same in
    // every run.
    if(dladdr(reinterpret_cast<const void*>(lr), &info) && info.dli_fbase)
        offset = static_cast<uint32_t>(lr - reinterpret_cast<uintptr_t>(info.dli_fbase));
    registers[12] = offset;
    report(message);
    __builtin_unreachable();
}

} // extern "C"
