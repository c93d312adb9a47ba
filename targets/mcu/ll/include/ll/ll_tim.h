// General-purpose timers with one PWM output channel (TIM16, TIM17): prescaler,
// auto-reload, output compare 1, main output and counter enables.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LlTim16 = 16,
    LlTim17 = 17,
} LlTim;

typedef enum {
    LlTimOcModeFrozen = 0,
    LlTimOcModePwm1 = 6,
    LlTimOcModePwm2 = 7,
} LlTimOcMode;

void ll_tim_set_prescaler(LlTim tim, uint32_t prescaler);
void ll_tim_set_counter_mode_up(LlTim tim);
void ll_tim_set_autoreload(LlTim tim, uint32_t autoreload);
uint32_t ll_tim_get_autoreload(LlTim tim);
void ll_tim_oc1_set_mode(LlTim tim, LlTimOcMode mode);
void ll_tim_oc1_enable(LlTim tim, bool on);
void ll_tim_oc1_set_compare(LlTim tim, uint32_t compare);
// Main output enable (break and dead-time register).
void ll_tim_set_main_output(LlTim tim, bool on);
void ll_tim_set_counter_enable(LlTim tim, bool on);

#ifdef __cplusplus
}
#endif
