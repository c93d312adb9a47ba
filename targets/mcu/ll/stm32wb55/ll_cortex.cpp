// The core's registers: special registers by instruction, the rest in the system control
// space. Negative interrupt numbers name the core's own exceptions (exception - 16).
#include "ll/ll_cortex.h"

#include "cortex_m4_regs.h"

using namespace cortex;

namespace {

constexpr int32_t kFirstShprException = 4;

volatile uint32_t& nvic_word(uint32_t base, int32_t irqn) {
    return reg(base + 4u * (static_cast<uint32_t>(irqn) >> 5));
}

uint32_t nvic_bit(int32_t irqn) {
    return 1u << (static_cast<uint32_t>(irqn) & 31u);
}

volatile uint8_t* priority_byte(int32_t irqn) {
    if(irqn >= 0) return &reg8(kNvicIpr + static_cast<uint32_t>(irqn));
    int32_t exception = irqn + 16;
    if(exception < kFirstShprException) return nullptr; // reset, NMI, hard fault: fixed
    return &reg8(kScbShpr + static_cast<uint32_t>(exception - kFirstShprException));
}

// Memory management, bus and usage faults are enabled one by one in SHCSR.
uint32_t fault_enable_bit(int32_t irqn) {
    int32_t exception = irqn + 16;
    if(exception < 4 || exception > 6) return 0;
    return kShcsrMemFaultEna << (exception - 4);
}

} // namespace

extern "C" {

uint32_t ll_cortex_get_ipsr(void) {
    uint32_t value;
    __asm volatile("mrs %0, ipsr" : "=r"(value));
    return value;
}

bool ll_cortex_get_primask(void) {
    uint32_t value;
    __asm volatile("mrs %0, primask" : "=r"(value));
    return value & 1u;
}

void ll_cortex_disable_irq(void) {
    __asm volatile("cpsid i" ::: "memory");
}

void ll_cortex_enable_irq(void) {
    __asm volatile("cpsie i" ::: "memory");
}

uint32_t ll_cortex_get_basepri(void) {
    uint32_t value;
    __asm volatile("mrs %0, basepri" : "=r"(value));
    return value;
}

void ll_cortex_set_basepri(uint32_t value) {
    __asm volatile("msr basepri, %0\n isb" ::"r"(value) : "memory");
}

void ll_cortex_barrier(void) {
    dsb();
    isb();
}

uint32_t ll_cortex_cycle_count(void) {
    return reg(kDwtCyccnt);
}

void ll_cortex_cycle_counter_enable(void) {
    reg(kDemcr) |= kDemcrTrcEna;
    reg(kDwtCyccnt) = 0;
    reg(kDwtCtrl) |= kDwtCtrlCycCntEna;
}

// The callers loop on the cycle counter or a status register themselves.
void ll_cortex_spin(uint32_t cycles) {
    (void)cycles;
}

void ll_cortex_poll_wait(uint32_t max_cycles) {
    (void)max_cycles;
}

void ll_cortex_wfi(void) {
    __asm volatile("dsb\n wfi\n isb" ::: "memory");
}

void ll_cortex_pend_sv(void) {
    reg(kScbIcsr) = kIcsrPendSvSet;
    dsb();
    isb();
}

bool ll_cortex_debugger_connected(void) {
    return reg(kDhcsr) & kDhcsrCDebugEn;
}

// With interrupts off a pending interrupt only ends the WFI, and the loop waits again: the core
// sleeps instead of spinning. A debugger, if one is connected, gets a breakpoint first.
void ll_cortex_halt(void) {
    if(ll_cortex_debugger_connected()) __asm volatile("dsb\n1: bkpt 0\n wfi\n b 1b" ::: "memory");
    __asm volatile("dsb\n1: wfi\n b 1b" ::: "memory");
    __builtin_unreachable();
}

void ll_cortex_system_reset(void) {
    dsb();
    reg(kScbAircr) = kAircrVectKey | (reg(kScbAircr) & kAircrPriGroup) | kAircrSysResetReq;
    dsb();
    for(;;) {
    }
}

void ll_nvic_set_priority(int32_t irqn, uint32_t level) {
    volatile uint8_t* p = priority_byte(irqn);
    if(p) *p = static_cast<uint8_t>(level << kPriorityShift);
}

uint32_t ll_nvic_get_priority(int32_t irqn) {
    volatile uint8_t* p = priority_byte(irqn);
    return p ? static_cast<uint32_t>(*p) >> kPriorityShift : 0;
}

void ll_nvic_enable(int32_t irqn) {
    if(irqn < 0) {
        reg(kScbShcsr) |= fault_enable_bit(irqn);
        return;
    }
    nvic_word(kNvicIser, irqn) = nvic_bit(irqn);
}

void ll_nvic_disable(int32_t irqn) {
    if(irqn < 0) {
        reg(kScbShcsr) &= ~fault_enable_bit(irqn);
        return;
    }
    nvic_word(kNvicIcer, irqn) = nvic_bit(irqn);
    dsb();
    isb();
}

void ll_nvic_clear_pending(int32_t irqn) {
    if(irqn == -2) reg(kScbIcsr) = kIcsrPendSvClr;
    if(irqn == -1) reg(kScbIcsr) = kIcsrPendStClr;
    if(irqn < 0) return;
    nvic_word(kNvicIcpr, irqn) = nvic_bit(irqn);
}

void ll_nvic_set_pending(int32_t irqn) {
    if(irqn == -2) reg(kScbIcsr) = kIcsrPendSvSet;
    if(irqn == -1) reg(kScbIcsr) = kIcsrPendStSet;
    if(irqn >= 0) nvic_word(kNvicIspr, irqn) = nvic_bit(irqn);
    dsb();
    isb();
}

bool ll_nvic_is_pending(int32_t irqn) {
    if(irqn == -2) return reg(kScbIcsr) & kIcsrPendSvSet;
    if(irqn == -1) return reg(kScbIcsr) & kIcsrPendStSet;
    if(irqn < 0) return false;
    return nvic_word(kNvicIspr, irqn) & nvic_bit(irqn);
}

bool ll_nvic_is_enabled(int32_t irqn) {
    if(irqn < 0) return reg(kScbShcsr) & fault_enable_bit(irqn);
    return nvic_word(kNvicIser, irqn) & nvic_bit(irqn);
}

uint32_t ll_nvic_pending_word(uint32_t index) {
    return reg(kNvicIspr + 4u * index);
}

void ll_cortex_fpu_enable(void) {
    reg(kScbCpacr) |= kCpacrCp10Cp11Full;
    dsb();
    isb();
}

void ll_cortex_set_vector_table(const LlVectorTable* table) {
    reg(kScbVtor) = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(table));
    dsb();
}

// Naked: nothing may touch the stack before it is the main stack.
// r0: stack_top, r1: next.
__attribute__((naked)) void ll_cortex_run_on_main_stack(uint32_t, void (*)(void)) {
    __asm volatile(
        "msr msp, r0\n"
        "isb\n"
        "blx r1\n"
        "1: b 1b\n");
}

// Naked: the registers stored are those of the caller at the call, untouched by a prologue.
// r0: message, r1: the caller's return address, r2: registers, r3: report.
__attribute__((naked)) void ll_cortex_crash(const char*, uintptr_t, uint32_t*, void (*)(const char*)) {
    __asm volatile(
        "stmia r2, {r0-r11}\n"
        "str r1, [r2, #48]\n"
        "blx r3\n"
        "1: b 1b\n");
}

} // extern "C"
