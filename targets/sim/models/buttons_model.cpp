/*
 * Turns button presses and releases into drives on GPIO pins, at once or through virtual-time
 * events. Every change ends in set, which records the state and then drives or releases the pin,
 * so pressed reports a scheduled press only after its event has run.
 */
#include "buttons_model.h"

#include <algorithm>

#include "vcpu.h"

namespace sim {

Pin Buttons::pin(Button button) {
    switch(button) {
    case Button::Up: return {Port::B, 10};
    case Button::Down: return {Port::C, 6};
    case Button::Right: return {Port::B, 12};
    case Button::Left: return {Port::B, 11};
    case Button::Ok: return {Port::H, 3};
    default: return {Port::C, 13};
    }
}

bool Buttons::active_high(Button button) { return button == Button::Ok; }

void Buttons::set(Button button, bool pressed) {
    const unsigned i = static_cast<unsigned>(button);
    // Count and anything above it would index past pressed_, so such values are ignored.
    if(i >= static_cast<unsigned>(Button::Count)) return;
    pressed_[i] = pressed;
    if(pressed) gpio().drive(pin(button), active_high(button));
    else gpio().release(pin(button));
}

bool Buttons::pressed(Button button) const {
    const unsigned i = static_cast<unsigned>(button);
    return i < static_cast<unsigned>(Button::Count) && pressed_[i];
}

void Buttons::press(Button button, uint64_t at, Bounce bounce) { schedule(button, true, at, bounce); }

void Buttons::release(Button button, uint64_t at, Bounce bounce) { schedule(button, false, at, bounce); }

void Buttons::schedule(Button button, bool pressed, uint64_t at, Bounce bounce) {
    at = std::max(at, vcpu::now());
    uint64_t t = at;
    // With at 1000, two toggles and interval 100, a press goes down at 1000, up at 1100, down at
    // 1200, up at 1300 and settles down at 1400.
    for(unsigned i = 0; i < bounce.toggles; i++) {
        vcpu::schedule_at(t, [this, button, pressed] { set(button, pressed); });
        t += bounce.interval;
        vcpu::schedule_at(t, [this, button, pressed] { set(button, !pressed); });
        t += bounce.interval;
    }
    vcpu::schedule_at(t, [this, button, pressed] { set(button, pressed); });
}

Buttons& buttons() {
    static Buttons instance;
    return instance;
}

} // namespace sim
