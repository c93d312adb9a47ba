/*
 * Routes hardware interrupts to handlers registered at run time, and turns faults and clock
 * failures into a crash or a reset. tovi_hal_interrupt_set_isr_ex stores a handler and its context
 * under an id and sets up the matching interrupt line; the vector handlers at the end pass their
 * id to tovi_hal_interrupt_call, which looks up the pair and runs it. Fault vectors bypass the
 * table and crash with a message. A packed string gives exception numbers readable names.
 */
#include "tovi_hal_interrupt.h"

#include "core/check.h"
#include "ll/ll_cortex.h"
#include "ll/ll_syscfg.h"
#include "tovi_hal_rtc.h"
#include "core/log.h"

#define TAG "ToviHalInterrupt"

// Hardware level is 10 minus the priority, so a larger priority gives a lower, more urgent level:
// priority 3 becomes level 7.
#define INTERRUPT_LEVEL_BASE 10
#define EXCEPTION_NAMES_FIRST 2

// Indexed by interrupt id, so the order must follow the enum. An id without an entry would
// silently read 0, which is itself a valid interrupt number.
const int8_t tovi_hal_interrupt_irqn[ToviHalInterruptIdMax] = {
    26, 27, 25, 28, 11, 12, 13, 14, 15, 16, 17, 55, 56, 57, 58, 59, 60, 61, 5, 22, 41, 46, 47, 48, 36, 37,
};

// A NULL isr marks a free slot.
static ToviHalInterruptISRPair tovi_hal_interrupt[ToviHalInterruptIdMax];

// Exception numbers 2 on, one after another and each ending in a zero byte, an empty name for
// a reserved number: one string in place of a table of pointers to them.
static constexpr char tovi_hal_interrupt_names[] =
    "NMI\0HardFault\0MemMgmt\0BusFault\0UsageFault\0\0\0\0\0SVC\0DebugMon\0\0PendSV\0SysTick\0WWDG\0PVD_PVM\0"
    "TAMP\0RTC_WKUP\0FLASH\0RCC\0EXTI0\0EXTI1\0EXTI2\0EXTI3\0EXTI4\0DMA1_Ch1\0DMA1_Ch2\0DMA1_Ch3\0DMA1_Ch4\0"
    "DMA1_Ch5\0DMA1_Ch6\0DMA1_Ch7\0ADC1\0USB_HP\0USB_LP\0C2SEV_PWR_C2H\0COMP\0EXTI9_5\0TIM1_BRK\0"
    "TIM1_UP_TIM16\0TIM1_TRG_COM_TIM17\0TIM1_CC\0TIM2\0PKA\0I2C1_EV\0I2C1_ER\0I2C3_EV\0I2C3_ER\0SPI1\0SPI2\0"
    "USART1\0LPUART1\0SAI1\0TSC\0EXTI15_10\0RTC_Alarm\0CRS\0PWR_SOTF_BLE\0IPCC_C1_RX\0IPCC_C1_TX\0HSEM\0"
    "LPTIM1\0LPTIM2\0LCD\0QUADSPI\0AES1\0AES2\0RNG\0FPU\0DMA2_Ch1\0DMA2_Ch2\0DMA2_Ch3\0DMA2_Ch4\0DMA2_Ch5\0"
    "DMA2_Ch6\0DMA2_Ch7\0DMAMUX1_OVR\0";

// Evaluated at compile time to catch a lost or extra separator, which would shift the names after
// it. The count leaves out the terminator the compiler adds; exceptions 2 to 78 make 77 names. A
// name starting with a digit from 0 to 7 would merge into the escape before it.
static constexpr uint32_t count_names(const char* names, uint32_t size) {
    uint32_t n = 0;
    for(uint32_t i = 0; i < size; i++) n += names[i] == '\0';
    return n;
}
static_assert(count_names(tovi_hal_interrupt_names, sizeof(tovi_hal_interrupt_names) - 1) == 77,
              "one name per exception 2..78");

void tovi_hal_interrupt_init(void) {
    // Level 0: tamper / LSE clock security, SVCall; lowest (15): PendSV and the FPU.
    ll_nvic_set_priority(2, 0); // TAMP_STAMP_LSECSS
    ll_nvic_enable(2);
    // Negative numbers are the core's own exceptions: adding 16 gives the exception number, so -5
    // is 11 and -2 is 14.
    ll_nvic_set_priority(-5, 0);  // SVCall
    ll_nvic_set_priority(-2, 15); // PendSV
    // The FPU's interrupt sources are switched off before its line is enabled, because its handler
    // crashes the system.
    ll_syscfg_fpu_interrupts_disable();
    ll_nvic_set_priority(54, 15); // FPU
    ll_nvic_enable(54);
    // Memory management, bus and usage faults as their own exceptions, not as hard faults.
    ll_nvic_enable(-12);
    ll_nvic_enable(-11);
    ll_nvic_enable(-10);
    TOVI_LOG_I(TAG, "Init OK");
}

void tovi_hal_interrupt_set_isr(ToviHalInterruptId index, ToviHalInterruptISR isr, void* context) {
    tovi_hal_interrupt_set_isr_ex(index, ToviHalInterruptPriorityNormal, isr, context);
}

void tovi_hal_interrupt_set_isr_ex(ToviHalInterruptId index, ToviHalInterruptPriority priority,
                                   ToviHalInterruptISR isr, void* context) {
    tovi_check(index < ToviHalInterruptIdMax);
    tovi_check((priority >= ToviHalInterruptPriorityLowest && priority <= ToviHalInterruptPriorityHighest) ||
               priority == ToviHalInterruptPriorityKamiSama);
    int32_t irqn = tovi_hal_interrupt_irqn[index];
    if(isr) {
        // A handler cannot be replaced directly: the slot must first be emptied by a call with a
        // NULL isr.
        tovi_check(tovi_hal_interrupt[index].isr == NULL);
        // The pair is stored before the line is enabled, since the interrupt may fire at once and
        // tovi_hal_interrupt_call stops on an empty slot. A request left pending from earlier is
        // dropped first.
        tovi_hal_interrupt[index].isr = isr;
        tovi_hal_interrupt[index].context = context;
        ll_cortex_barrier();
        ll_nvic_clear_pending(irqn);
        ll_nvic_set_priority(irqn, (uint32_t)(INTERRUPT_LEVEL_BASE - priority));
        ll_nvic_enable(irqn);
    } else {
        // The reverse order: the line goes quiet before the pair is erased, so no interrupt finds
        // it half cleared.
        ll_nvic_disable(irqn);
        ll_cortex_barrier();
        ll_nvic_clear_pending(irqn);
        tovi_hal_interrupt[index].isr = NULL;
        tovi_hal_interrupt[index].context = NULL;
    }
}

// Skips one terminated name per step: exception 18 skips 16 names and lands on TAMP. Numbers
// outside 2 to 78 give NULL, as do reserved ones such as 13, whose name is empty.
const char* tovi_hal_interrupt_get_name(uint8_t exception_number) {
    uint32_t index = (uint32_t)exception_number - EXCEPTION_NAMES_FIRST;
    if(exception_number < EXCEPTION_NAMES_FIRST || index >= 77) return NULL;
    const char* name = tovi_hal_interrupt_names;
    for(; index; index--)
        while(*name++) {
        }
    return *name ? name : NULL;
}

void tovi_hal_interrupt_call(ToviHalInterruptId index) {
    // Works on a copy, so a handler may unregister itself while it runs.
    ToviHalInterruptISRPair pair = tovi_hal_interrupt[index];
    tovi_check(pair.isr);
    pair.isr(pair.context);
}

// Vector handlers --------------------------------------------------------------------------

#include "ll/ll_fault.h"

// Accesses through a NULL structure pointer fault at the member's offset, not at 0, so the whole
// first megabyte counts as NULL.
#define NULL_PAGE_END 0x100000u

extern "C" {

// Defines a vector handler bound to one id. The names need C linkage to match the entries of the
// vector table.
#define TOVI_HAL_INTERRUPT_VECTOR(handler, id) \
    void handler(void) { tovi_hal_interrupt_call(id); }

TOVI_HAL_INTERRUPT_VECTOR(TIM1_TRG_COM_TIM17_IRQHandler, ToviHalInterruptIdTim1TrgComTim17)
TOVI_HAL_INTERRUPT_VECTOR(TIM1_CC_IRQHandler, ToviHalInterruptIdTim1Cc)
TOVI_HAL_INTERRUPT_VECTOR(TIM1_UP_TIM16_IRQHandler, ToviHalInterruptIdTim1UpTim16)
TOVI_HAL_INTERRUPT_VECTOR(TIM2_IRQHandler, ToviHalInterruptIdTIM2)
TOVI_HAL_INTERRUPT_VECTOR(DMA1_Channel1_IRQHandler, ToviHalInterruptIdDma1Ch1)
TOVI_HAL_INTERRUPT_VECTOR(DMA1_Channel2_IRQHandler, ToviHalInterruptIdDma1Ch2)
TOVI_HAL_INTERRUPT_VECTOR(DMA1_Channel3_IRQHandler, ToviHalInterruptIdDma1Ch3)
TOVI_HAL_INTERRUPT_VECTOR(DMA1_Channel4_IRQHandler, ToviHalInterruptIdDma1Ch4)
TOVI_HAL_INTERRUPT_VECTOR(DMA1_Channel5_IRQHandler, ToviHalInterruptIdDma1Ch5)
TOVI_HAL_INTERRUPT_VECTOR(DMA1_Channel6_IRQHandler, ToviHalInterruptIdDma1Ch6)
TOVI_HAL_INTERRUPT_VECTOR(DMA1_Channel7_IRQHandler, ToviHalInterruptIdDma1Ch7)
TOVI_HAL_INTERRUPT_VECTOR(DMA2_Channel1_IRQHandler, ToviHalInterruptIdDma2Ch1)
TOVI_HAL_INTERRUPT_VECTOR(DMA2_Channel2_IRQHandler, ToviHalInterruptIdDma2Ch2)
TOVI_HAL_INTERRUPT_VECTOR(DMA2_Channel3_IRQHandler, ToviHalInterruptIdDma2Ch3)
TOVI_HAL_INTERRUPT_VECTOR(DMA2_Channel4_IRQHandler, ToviHalInterruptIdDma2Ch4)
TOVI_HAL_INTERRUPT_VECTOR(DMA2_Channel5_IRQHandler, ToviHalInterruptIdDma2Ch5)
TOVI_HAL_INTERRUPT_VECTOR(DMA2_Channel6_IRQHandler, ToviHalInterruptIdDma2Ch6)
TOVI_HAL_INTERRUPT_VECTOR(DMA2_Channel7_IRQHandler, ToviHalInterruptIdDma2Ch7)
TOVI_HAL_INTERRUPT_VECTOR(RCC_IRQHandler, ToviHalInterruptIdRcc)
TOVI_HAL_INTERRUPT_VECTOR(RTC_Alarm_IRQHandler, ToviHalInterruptIdRtcAlarm)
TOVI_HAL_INTERRUPT_VECTOR(HSEM_IRQHandler, ToviHalInterruptIdHsem)
TOVI_HAL_INTERRUPT_VECTOR(LPTIM1_IRQHandler, ToviHalInterruptIdLpTim1)
TOVI_HAL_INTERRUPT_VECTOR(LPTIM2_IRQHandler, ToviHalInterruptIdLpTim2)
TOVI_HAL_INTERRUPT_VECTOR(USART1_IRQHandler, ToviHalInterruptIdUart1)
TOVI_HAL_INTERRUPT_VECTOR(LPUART1_IRQHandler, ToviHalInterruptIdLpUart1)

void HardFault_Handler(void) {
    tovi_crash("HardFault");
}

void BusFault_Handler(void) {
    tovi_crash("BusFault");
}

void UsageFault_Handler(void) {
    tovi_crash("UsageFault");
}

void FPU_IRQHandler(void) {
    tovi_crash("FpuFault");
}

void MemManage_Handler(void) {
    // The fault address means something only while its valid flag is set. A failed register push
    // on exception entry leaves no such address, so it is tested separately.
    if(ll_fault_mmfar_valid()) {
        if(ll_fault_mmfar() < NULL_PAGE_END) tovi_crash("NULL pointer dereference");
        tovi_crash("MPU fault, possibly stack overflow");
    }
    if(ll_fault_memmanage_stacking_error()) tovi_crash("MemManage fault, possibly stack overflow");
    tovi_crash("MemManage");
}

void NMI_Handler(void) {
    // The NMI has other sources too; for those the handler just returns. The reset reason is
    // recorded before the reset, as nothing after it would run.
    if(ll_rcc_hse_css_fired()) {
        ll_rcc_hse_css_clear();
        tovi_hal_rtc_set_reset_reason(ToviHalRtcResetReasonHseCss);
        TOVI_LOG_E(TAG, "HSE CSS fired: resetting system");
        ll_cortex_system_reset();
    }
}

void TAMP_STAMP_LSECSS_IRQHandler(void) {
    if(ll_rcc_lse_css_fired()) {
        ll_rcc_lse_css_clear();
        // The detector can fire although the oscillator still runs, so its ready flag decides: a
        // stopped clock resets the system, a running one is only logged.
        if(!ll_rcc_lse_ready()) {
            tovi_hal_rtc_set_reset_reason(ToviHalRtcResetReasonLseCss);
            TOVI_LOG_E(TAG, "LSE CSS fired: resetting system");
            ll_cortex_system_reset();
        }
        TOVI_LOG_E(TAG, "LSE CSS fired: but LSE is alive");
    }
}

void DebugMon_Handler(void) {
}

void USB_HP_IRQHandler(void) {
}

void USB_LP_IRQHandler(void) {
}

} // extern "C"
