/*
 * Declares the ids, priorities and functions through which handlers are attached to the
 * microcontroller's interrupts. A handler and its context pointer are registered under a
 * ToviHalInterruptId, and tovi_hal_interrupt_call later runs them for the same id, so both sides
 * must agree on the numbering. Priorities are relative levels around zero, not raw NVIC values.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The values run from 0 without gaps and index tovi_hal_interrupt_irqn; a new source goes before
// ToviHalInterruptIdMax, and the table needs an entry in the same place.
typedef enum : uint32_t {
    ToviHalInterruptIdTim1TrgComTim17,
    ToviHalInterruptIdTim1Cc,
    ToviHalInterruptIdTim1UpTim16,
    ToviHalInterruptIdTIM2,
    ToviHalInterruptIdDma1Ch1,
    ToviHalInterruptIdDma1Ch2,
    ToviHalInterruptIdDma1Ch3,
    ToviHalInterruptIdDma1Ch4,
    ToviHalInterruptIdDma1Ch5,
    ToviHalInterruptIdDma1Ch6,
    ToviHalInterruptIdDma1Ch7,
    ToviHalInterruptIdDma2Ch1,
    ToviHalInterruptIdDma2Ch2,
    ToviHalInterruptIdDma2Ch3,
    ToviHalInterruptIdDma2Ch4,
    ToviHalInterruptIdDma2Ch5,
    ToviHalInterruptIdDma2Ch6,
    ToviHalInterruptIdDma2Ch7,
    ToviHalInterruptIdRcc,
    ToviHalInterruptIdCOMP,
    ToviHalInterruptIdRtcAlarm,
    ToviHalInterruptIdHsem,
    ToviHalInterruptIdLpTim1,
    ToviHalInterruptIdLpTim2,
    ToviHalInterruptIdUart1,
    ToviHalInterruptIdLpUart1,
    ToviHalInterruptIdMax,
} ToviHalInterruptId;

typedef enum : int32_t {
    ToviHalInterruptPriorityLowest = -3,
    ToviHalInterruptPriorityLower = -2,
    ToviHalInterruptPriorityLow = -1,
    ToviHalInterruptPriorityNormal = 0,
    ToviHalInterruptPriorityHigh = 1,
    ToviHalInterruptPriorityHigher = 2,
    ToviHalInterruptPriorityHighest = 3,
    ToviHalInterruptPriorityKamiSama = 6,
} ToviHalInterruptPriority;

typedef void (*ToviHalInterruptISR)(void* context);

typedef struct {
    ToviHalInterruptISR isr;
    void* context;
} ToviHalInterruptISRPair;

extern const int8_t tovi_hal_interrupt_irqn[ToviHalInterruptIdMax];

void tovi_hal_interrupt_init(void);
void tovi_hal_interrupt_set_isr(ToviHalInterruptId index, ToviHalInterruptISR isr, void* context);
void tovi_hal_interrupt_set_isr_ex(ToviHalInterruptId index, ToviHalInterruptPriority priority,
                                   ToviHalInterruptISR isr, void* context);
// The argument is an exception number, not a ToviHalInterruptId.
const char* tovi_hal_interrupt_get_name(uint8_t exception_number);
// Runs the handler registered for `index` (the vector handlers call this).
void tovi_hal_interrupt_call(ToviHalInterruptId index);

#ifdef __cplusplus
}
#endif
