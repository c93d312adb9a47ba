// Buttons to events: a debounce integrator per pin, sampled once a tick while any pin is
// between rest values, and a periodic press timer for Long and Repeat.
#include "input_i.h"

#include <stdlib.h>

#include "core/kernel.h"
#include "core/record.h"
#include "core/thread.h"

namespace {

// An inverted pin reads low when pressed, so the XOR turns either wiring into true for pressed.
bool input_pin_pressed(const InputPin* pin) {
    return tovi_hal_gpio_read(pin->gpio) ^ pin->inverted;
}

void input_publish(InputPinState* pin_state, InputEvent* event, InputType type) {
    event->type = type;
    tovi_pubsub_publish(pin_state->event_pubsub, event);
}

// The type stays zero until input_publish sets it. The counter is cut to the 30 bits of its field.
InputEvent input_event_of(const InputPinState* pin_state, uint32_t counter) {
    InputEvent event = {};
    event.sequence_source = 0;
    event.sequence_counter = counter;
    event.key = pin_state->pin->key;
    return event;
}

} // namespace

extern "C" const char* input_get_key_name(InputKey key) {
    for(size_t i = 0; i < input_pins_count; i++) {
        if(input_pins[i].key == key) return input_pins[i].name;
    }
    return "Unknown";
}

extern "C" const char* input_get_type_name(InputType type) {
    switch(type) {
    case InputTypePress: return "Press";
    case InputTypeRelease: return "Release";
    case InputTypeShort: return "Short";
    case InputTypeLong: return "Long";
    case InputTypeRepeat: return "Repeat";
    default: return "Unknown";
    }
}

// The context is the service's thread id, not a pin: the interrupt only wakes the thread, which
// then samples every pin itself.
extern "C" void input_isr(void* context) {
    tovi_thread_flags_set((ToviThreadId)context, INPUT_THREAD_FLAG_ISR);
}

// Runs every INPUT_PRESS_TICKS while a button is held. The first run only counts to 1, the second
// reaches 2 and sends Long, and each later one counts to 3, steps back to 2 and sends Repeat.
// Stepping back also keeps the 8-bit counter from wrapping during a very long hold.
extern "C" void input_press_timer_callback(void* context) {
    InputPinState* pin_state = (InputPinState*)context;
    InputEvent event = input_event_of(pin_state, pin_state->counter);
    pin_state->press_counter = pin_state->press_counter + 1;
    if(pin_state->press_counter == INPUT_LONG_PRESS_COUNTS) {
        input_publish(pin_state, &event, InputTypeLong);
    } else if(pin_state->press_counter > INPUT_LONG_PRESS_COUNTS) {
        pin_state->press_counter = pin_state->press_counter - 1;
        input_publish(pin_state, &event, InputTypeRepeat);
    }
}

extern "C" int32_t input_srv(void* p) {
    (void)p;
    ToviThreadId thread_id = tovi_thread_get_current_id();
    ToviPubSub* event_pubsub = tovi_pubsub_alloc();
    tovi_record_create(RECORD_INPUT_EVENTS, event_pubsub);

    // Lives on this thread's stack for ever: the thread never ends.
    InputPinState* pin_states = (InputPinState*)__builtin_alloca(sizeof(InputPinState) * input_pins_count);
    for(size_t i = 0; i < input_pins_count; i++) {
        InputPinState* pin_state = &pin_states[i];
        tovi_hal_gpio_add_int_callback(input_pins[i].gpio, input_isr, thread_id);
        pin_state->pin = &input_pins[i];
        // A button already held at start counts as pressed, so no Press is sent for it.
        pin_state->state = input_pin_pressed(&input_pins[i]);
        // Starting between the rest values makes the loop sample for two ticks before it first
        // sleeps.
        pin_state->debounce = INPUT_DEBOUNCE_TICKS_HALF;
        pin_state->press_timer = tovi_timer_alloc(input_press_timer_callback, ToviTimerTypePeriodic, pin_state);
        pin_state->event_pubsub = event_pubsub;
        pin_state->press_counter = 0;
        pin_state->counter = 0;
    }

    uint32_t counter = 1;
    for(;;) {
        bool changing = false;
        for(size_t i = 0; i < input_pins_count; i++) {
            InputPinState* pin_state = &pin_states[i];
            const bool state = input_pin_pressed(pin_state->pin);
            if(state) {
                if(pin_state->debounce < INPUT_DEBOUNCE_TICKS) pin_state->debounce = pin_state->debounce + 1;
            } else {
                if(pin_state->debounce > 0) pin_state->debounce = pin_state->debounce - 1;
            }

            // Only 0 and 4 are rest values. From 0, a press is accepted on the fourth pressed
            // sample if none bounces, and each bounce takes one step back. At a rest value the
            // latest sample agrees with the integrator, so it can be taken as the new state.
            if(pin_state->debounce > 0 && pin_state->debounce < INPUT_DEBOUNCE_TICKS) {
                changing = true;
            } else if(pin_state->state != state) {
                pin_state->state = state;
                InputEvent event;
                if(state) {
                    // Long, Repeat, Short and Release reuse this number, which lets a subscriber
                    // match them to their Press.
                    pin_state->counter = counter++;
                    event = input_event_of(pin_state, pin_state->counter);
                    tovi_timer_start(pin_state->press_timer, INPUT_PRESS_TICKS);
                } else {
                    event = input_event_of(pin_state, pin_state->counter);
                    tovi_timer_stop(pin_state->press_timer);
                    // No Long or Repeat may follow the Short/Release decision.
                    while(tovi_timer_is_running(pin_state->press_timer)) tovi_delay_tick(1);
                    // With 150-tick periods, a hold of 200 ticks has counted 1 and gives Short,
                    // then Release. One of 500 ticks gives Long near 300, Repeat near 450, then
                    // only Release.
                    if(pin_state->press_counter < INPUT_LONG_PRESS_COUNTS) {
                        input_publish(pin_state, &event, InputTypeShort);
                    }
                    pin_state->press_counter = 0;
                }
                input_publish(pin_state, &event, state ? InputTypePress : InputTypeRelease);
            }
        }

        // A bouncing pin must be sampled again even without a new edge. Once all pins rest, the
        // thread sleeps until an interrupt.
        if(changing) {
            tovi_delay_tick(1);
        } else {
            tovi_thread_flags_wait(INPUT_THREAD_FLAG_ISR, ToviFlagWaitAny, ToviWaitForever);
        }
    }
    return 0;
}
