// The six buttons of the board, as wires to the GPIO model: a pressed button drives its
// pin to its active level (low for the pulled-up ones, high for OK); a released one lets
// the pin's pull resistor decide. Presses and releases can be scheduled in virtual time,
// optionally with contact bounce before the contact settles.
#pragma once

#include <cstdint>

#include "gpio_model.h"

namespace sim {

// In the order of the input service's keys.
enum class Button : uint8_t { Up = 0, Down = 1, Right = 2, Left = 3, Ok = 4, Back = 5, Count = 6 };

// `toggles` extra pairs of edges (new level, then old level again), `interval` cycles apart,
// before the final edge to the new level; the contact is settled at
// at + 2 * toggles * interval.
struct Bounce {
    unsigned toggles = 0;
    uint64_t interval = 0;
};

class Buttons {
public:
    static Pin pin(Button button);
    static bool active_high(Button button);

    // Now.
    void set(Button button, bool pressed);
    bool pressed(Button button) const;

    // At a virtual time (cycles; a time in the past means now).
    void press(Button button, uint64_t at, Bounce bounce = {});
    void release(Button button, uint64_t at, Bounce bounce = {});

private:
    void schedule(Button button, bool pressed, uint64_t at, Bounce bounce);
    bool pressed_[static_cast<unsigned>(Button::Count)] = {};
};

Buttons& buttons();

} // namespace sim
