// External interrupt and event lines (EXTI) of the application core, and the system
// configuration's routing of GPIO pins to lines 0-15. Lines 0-63; the pending word index
// 0 holds lines 0-31, index 1 lines 32-63.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "ll/ll_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

// Interrupt numbers of the GPIO lines.
#define LL_EXTI0_IRQN 6
#define LL_EXTI1_IRQN 7
#define LL_EXTI2_IRQN 8
#define LL_EXTI3_IRQN 9
#define LL_EXTI4_IRQN 10
#define LL_EXTI9_5_IRQN 23
#define LL_EXTI15_10_IRQN 40

void ll_exti_set_source(uint32_t line, LlGpioPort port); // lines 0-15
LlGpioPort ll_exti_get_source(uint32_t line);

void ll_exti_enable_it(uint32_t line);
void ll_exti_disable_it(uint32_t line);
bool ll_exti_is_enabled_it(uint32_t line);
void ll_exti_enable_event(uint32_t line);
void ll_exti_disable_event(uint32_t line);
void ll_exti_enable_rising_trigger(uint32_t line);
void ll_exti_disable_rising_trigger(uint32_t line);
void ll_exti_enable_falling_trigger(uint32_t line);
void ll_exti_disable_falling_trigger(uint32_t line);
bool ll_exti_is_pending(uint32_t line);
void ll_exti_clear_pending(uint32_t line);

uint32_t ll_exti_pending_word(uint32_t index);

#ifdef __cplusplus
}
#endif
