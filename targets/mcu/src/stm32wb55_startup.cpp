// Reset entry and the vector table. The image runs from SRAM: the loader (or, in the
// simulation, the host) has placed it there; this prepares memory and calls main.
#include "stm32wb55_startup.h"

#include <string.h>

#include <array>

#include "core/check.h"
#include "ll/ll_cortex.h"
#include "ll/ll_memory.h"
#include "rtos/rtos_port.h"

extern "C" int main(void);

extern "C" {

void NMI_Handler(void);
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
void DebugMon_Handler(void);
void SysTick_Handler(void);
void TAMP_STAMP_LSECSS_IRQHandler(void);
void FPU_IRQHandler(void);
void USB_HP_IRQHandler(void);
void USB_LP_IRQHandler(void);
void TIM1_TRG_COM_TIM17_IRQHandler(void);
void TIM1_CC_IRQHandler(void);
void TIM1_UP_TIM16_IRQHandler(void);
void TIM2_IRQHandler(void);
void DMA1_Channel1_IRQHandler(void);
void DMA1_Channel2_IRQHandler(void);
void DMA1_Channel3_IRQHandler(void);
void DMA1_Channel4_IRQHandler(void);
void DMA1_Channel5_IRQHandler(void);
void DMA1_Channel6_IRQHandler(void);
void DMA1_Channel7_IRQHandler(void);
void DMA2_Channel1_IRQHandler(void);
void DMA2_Channel2_IRQHandler(void);
void DMA2_Channel3_IRQHandler(void);
void DMA2_Channel4_IRQHandler(void);
void DMA2_Channel5_IRQHandler(void);
void DMA2_Channel6_IRQHandler(void);
void DMA2_Channel7_IRQHandler(void);
void RCC_IRQHandler(void);
void RTC_Alarm_IRQHandler(void);
void HSEM_IRQHandler(void);
void LPTIM1_IRQHandler(void);
void LPTIM2_IRQHandler(void);
void USART1_IRQHandler(void);
void LPUART1_IRQHandler(void);
void EXTI0_IRQHandler(void);
void EXTI1_IRQHandler(void);
void EXTI2_IRQHandler(void);
void EXTI3_IRQHandler(void);
void EXTI4_IRQHandler(void);
void EXTI9_5_IRQHandler(void);
void EXTI15_10_IRQHandler(void);
void IPCC_C1_RX_IRQHandler(void);
void IPCC_C1_TX_IRQHandler(void);

// An interrupt enabled without a driver stops the system here, instead of returning and firing
// again unnoticed.
void Default_Handler(void) {
    tovi_crash("NotImplemented");
}

} // extern "C"

namespace {

// Interrupt n follows the 16 core entries, so irq(2) is vector 18.
constexpr uint32_t irq(uint32_t n) {
    return 16 + n;
}

// Vectors without a driver stay at the default handler; drivers of other modules take
// their place here as they are built.
constexpr LlVectorTable make_vector_table() {
    // Indexed by vector number while it is being filled. The whole table is computed at compile
    // time, so it is valid before any start-up code has run.
    LlVectorHandler t[LL_VECTOR_COUNT] = {};
    // Entry 0 is the stack pointer and entry 1 the reset handler, so the default fill starts at 2.
    for(uint32_t i = 2; i < LL_VECTOR_COUNT; i++) t[i] = Default_Handler;
    // The core reserves these numbers and never dispatches them.
    for(uint32_t reserved : {7u, 8u, 9u, 10u, 13u}) t[reserved] = nullptr;
    t[1] = Reset_Handler;
    t[2] = NMI_Handler;
    t[3] = HardFault_Handler;
    t[4] = MemManage_Handler;
    t[5] = BusFault_Handler;
    t[6] = UsageFault_Handler;
    t[11] = rtos_port_svc_handler;
    t[12] = DebugMon_Handler;
    t[14] = rtos_port_switch_handler;
    t[15] = SysTick_Handler;
    t[irq(2)] = TAMP_STAMP_LSECSS_IRQHandler;
    t[irq(5)] = RCC_IRQHandler;
    t[irq(6)] = EXTI0_IRQHandler;
    t[irq(7)] = EXTI1_IRQHandler;
    t[irq(8)] = EXTI2_IRQHandler;
    t[irq(9)] = EXTI3_IRQHandler;
    t[irq(10)] = EXTI4_IRQHandler;
    t[irq(11)] = DMA1_Channel1_IRQHandler;
    t[irq(12)] = DMA1_Channel2_IRQHandler;
    t[irq(13)] = DMA1_Channel3_IRQHandler;
    t[irq(14)] = DMA1_Channel4_IRQHandler;
    t[irq(15)] = DMA1_Channel5_IRQHandler;
    t[irq(16)] = DMA1_Channel6_IRQHandler;
    t[irq(17)] = DMA1_Channel7_IRQHandler;
    t[irq(19)] = USB_HP_IRQHandler;
    t[irq(20)] = USB_LP_IRQHandler;
    t[irq(23)] = EXTI9_5_IRQHandler;
    t[irq(25)] = TIM1_UP_TIM16_IRQHandler;
    t[irq(26)] = TIM1_TRG_COM_TIM17_IRQHandler;
    t[irq(27)] = TIM1_CC_IRQHandler;
    t[irq(28)] = TIM2_IRQHandler;
    t[irq(36)] = USART1_IRQHandler;
    t[irq(37)] = LPUART1_IRQHandler;
    t[irq(40)] = EXTI15_10_IRQHandler;
    t[irq(41)] = RTC_Alarm_IRQHandler;
    t[irq(44)] = IPCC_C1_RX_IRQHandler;
    t[irq(45)] = IPCC_C1_TX_IRQHandler;
    t[irq(46)] = HSEM_IRQHandler;
    t[irq(47)] = LPTIM1_IRQHandler;
    t[irq(48)] = LPTIM2_IRQHandler;
    t[irq(54)] = FPU_IRQHandler;
    t[irq(55)] = DMA2_Channel1_IRQHandler;
    t[irq(56)] = DMA2_Channel2_IRQHandler;
    t[irq(57)] = DMA2_Channel3_IRQHandler;
    t[irq(58)] = DMA2_Channel4_IRQHandler;
    t[irq(59)] = DMA2_Channel5_IRQHandler;
    t[irq(60)] = DMA2_Channel6_IRQHandler;
    t[irq(61)] = DMA2_Channel7_IRQHandler;
    LlVectorTable table = {};
    // The stack grows down, so the first push lands just below SRAM2A and leaves SRAM2A itself
    // untouched. Reset_Handler uses the same address.
    table.initial_stack_pointer = LL_SRAM2A_BASE;
    // The stack pointer has its own field, so handlers are shifted by one: t[1] goes to
    // handlers[0], and t[15] to handlers[14].
    for(uint32_t i = 1; i < LL_VECTOR_COUNT; i++) table.handlers[i - 1] = t[i];
    return table;
}

// The first thing in the image (the linker script puts this section at the start of SRAM1).
[[gnu::section(".isr_vector"), gnu::used]] constexpr LlVectorTable vector_table = make_vector_table();

// The order matters: .data and .bss must be ready before constructors run, and zeroing after them
// would wipe what they stored. Must not return, as there is no caller frame to go back to.
void reset_on_main_stack(void) {
    // Runs before .data is copied and .bss is zeroed, so SystemInit and what it calls must not
    // depend on global variables or leave state in them.
    SystemInit();
    ll_memory_copy_data();
    ll_memory_zero_bss();
    // This region is cleared separately from .bss, also before constructors can use it.
    memset(ll_memory_mb_mem2_start(), 0, ll_memory_mb_mem2_size());
    ll_memory_run_constructors();
    main();
    tovi_crash("WhyExit?");
}

} // namespace

extern "C" {

// The vector table comes first, so that a fault in the later steps reaches this image's handlers.
// The FPU must be on before any floating-point instruction, which would otherwise fault.
void SystemInit(void) {
    ll_cortex_set_vector_table(&vector_table);
    ll_cortex_fpu_enable();
    ll_rcc_reset_to_defaults();
}

// Sets the stack again, because an image started from SRAM by a loader may arrive with the
// loader's stack pointer. The real work is in a separate function so that its frame is built on
// the new stack.
void Reset_Handler(void) {
    ll_cortex_run_on_main_stack(LL_SRAM2A_BASE, reset_on_main_stack);
}

// Replaces the C library's abort, so library failures end in the same crash path.
void abort(void) {
    tovi_crash("AbortHandler");
}

} // extern "C"
