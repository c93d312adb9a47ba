// The input service's internals: per-pin state and timing constants.
#pragma once

#include <stdint.h>

#include "core/pubsub.h"
#include "core/timer.h"
#include "input.h"
#include "tovi_hal_resources.h"

#ifdef __cplusplus
extern "C" {
#endif

#define INPUT_DEBOUNCE_TICKS 4
#define INPUT_DEBOUNCE_TICKS_HALF (INPUT_DEBOUNCE_TICKS / 2)
#define INPUT_PRESS_TICKS 150
#define INPUT_LONG_PRESS_COUNTS 2
#define INPUT_THREAD_FLAG_ISR 0x00000001U

typedef struct {
    const InputPin* pin;
    volatile bool state; // debounced, true = pressed
    volatile uint8_t debounce;
    ToviTimer* press_timer;
    ToviPubSub* event_pubsub;
    volatile uint8_t press_counter; // timer periods of this press, held at 2 after Long
    volatile uint32_t counter;      // press number of the current press, 0 before the first
} InputPinState;

void input_isr(void* context);
void input_press_timer_callback(void* context);

#ifdef __cplusplus
}
#endif
