#include "gpio_model.h"

#include <algorithm>

#include "exti_model.h"
#include "rcc_model.h"

namespace sim {

namespace {

const Peripheral& clock_of(Port port) {
    switch(port) {
    case Port::A: return periph::GpioA;
    case Port::B: return periph::GpioB;
    case Port::C: return periph::GpioC;
    case Port::D: return periph::GpioD;
    case Port::E: return periph::GpioE;
    case Port::H: return periph::GpioH;
    }
    return periph::GpioA;
}

bool digital(const Gpio::PinState& s) {
    // The input buffer is off in analog mode: the input register reads 0.
    return s.mode != PinMode::Analog && s.level;
}

} // namespace

// Out of reset the debug port's pins are in their alternate function: PA13 (SWDIO, pull-up,
// very high speed), PA14 (SWCLK, pull-down), PA15 (JTDI, pull-up), PB3 (SWO, very high speed)
// and PB4 (NJTRST, pull-up); every other pin is analog.
Gpio::Gpio() {
    struct Reset {
        Port port;
        uint8_t pin;
        PinPull pull;
        uint8_t speed;
    };
    static const Reset debug_pins[] = {{Port::A, 13, PinPull::Up, 3},
                                       {Port::A, 14, PinPull::Down, 0},
                                       {Port::A, 15, PinPull::Up, 0},
                                       {Port::B, 3, PinPull::None, 3},
                                       {Port::B, 4, PinPull::Up, 0}};
    for(const Reset& r : debug_pins) {
        PinState& s = at(r.port, r.pin);
        s.mode = PinMode::Alternate;
        s.pull = r.pull;
        s.speed = r.speed;
        s.level = r.pull == PinPull::Up;
    }
}

bool Gpio::valid(Port port) {
    switch(port) {
    case Port::A:
    case Port::B:
    case Port::C:
    case Port::D:
    case Port::E:
    case Port::H: return true;
    }
    return false;
}

// Both indexes wrap, so pin 17 lands on pin 1 and no access leaves the array; whether the port
// exists is for valid to tell.
Gpio::PinState& Gpio::at(Port port, uint8_t pin) {
    return pins_[static_cast<size_t>(port) % kPorts][pin & 15];
}

const Gpio::PinState& Gpio::state(Pin pin) const {
    return pins_[static_cast<size_t>(pin.port) % kPorts][pin.number & 15];
}

bool Gpio::level(Pin pin) const {
    return state(pin).level;
}

bool Gpio::port_clocked(Port port) {
    if(!valid(port)) return false;
    const Peripheral& p = clock_of(port);
    if(rcc().clocked(p)) return true;
    rcc().note_unclocked_access(p);
    return false;
}

void Gpio::update(Port port, uint8_t pin) {
    PinState& s = at(port, pin);
    bool before_level = s.level;
    bool before_digital = digital(s);
    bool level = s.level; // a floating pad keeps its charge
    if(s.mode == PinMode::Output && !s.open_drain) {
        level = s.latch;
    } else if(s.mode == PinMode::Output && !s.latch) {
        level = false;
    } else if(s.driven) {
        level = *s.driven;
    } else if(s.mode != PinMode::Analog && s.pull != PinPull::None) {
        level = s.pull == PinPull::Up;
    } else if(s.board_pull) {
        level = *s.board_pull;
    }
    s.level = level;
    bool now_digital = digital(s);
    if(level != before_level) {
        // In the order they were added (ids grow), one at a time, as a callback may add or
        // remove watches; the ones it adds wait for the next change. The callback is copied out
        // of the list it may change; every watch holds a one-pointer capture, which
        // std::function keeps without the heap (a copy on the heap, held while a callback
        // switches tasks, would look like a leak).
        const int newest = next_watch_ - 1;
        for(int last = 0;;) {
            auto next = std::find_if(watches_.begin(), watches_.end(), [&](const Watch& w) {
                return w.id > last && w.id <= newest && w.pin == Pin{port, pin};
            });
            if(next == watches_.end()) break;
            last = next->id;
            const std::function<void(bool)> callback = next->callback;
            callback(level);
        }
    }
    if(now_digital != before_digital) exti().gpio_edge(port, pin, now_digital);
}

void Gpio::set_mode(Port port, uint8_t pin, PinMode mode) {
    if(!port_clocked(port)) return;
    at(port, pin).mode = mode;
    update(port, pin);
}

void Gpio::set_open_drain(Port port, uint8_t pin, bool open_drain) {
    if(!port_clocked(port)) return;
    at(port, pin).open_drain = open_drain;
    update(port, pin);
}

void Gpio::set_speed(Port port, uint8_t pin, uint8_t speed) {
    if(!port_clocked(port)) return;
    at(port, pin).speed = speed & 3;
}

void Gpio::set_pull(Port port, uint8_t pin, PinPull pull) {
    if(!port_clocked(port)) return;
    at(port, pin).pull = pull;
    update(port, pin);
}

void Gpio::set_alternate(Port port, uint8_t pin, uint8_t function) {
    if(!port_clocked(port)) return;
    at(port, pin).alternate = function & 15;
}

// Pins change one after another from 0 up, each with its callbacks run before the next is latched.
// With set 0x0005 and reset 0x0006, pins 0 and 2 go high and pin 1 low.
void Gpio::write_latches(Port port, uint16_t set, uint16_t reset) {
    if(!port_clocked(port)) return;
    for(uint8_t pin = 0; pin < 16; pin++) {
        uint16_t bit = static_cast<uint16_t>(1u << pin);
        // As the set/reset register: set wins when both are asked.
        if(set & bit) {
            at(port, pin).latch = true;
        } else if(reset & bit) {
            at(port, pin).latch = false;
        } else {
            continue;
        }
        update(port, pin);
    }
}

// Gives what was written, not the pad: an open-drain pin held low by a device reads 1 here and 0
// in read_inputs.
uint16_t Gpio::read_latches(Port port) {
    if(!port_clocked(port)) return 0;
    uint16_t value = 0;
    for(uint8_t pin = 0; pin < 16; pin++)
        if(at(port, pin).latch) value |= static_cast<uint16_t>(1u << pin);
    return value;
}

uint16_t Gpio::read_inputs(Port port) {
    if(!port_clocked(port)) return 0;
    uint16_t value = 0;
    for(uint8_t pin = 0; pin < 16; pin++)
        if(digital(at(port, pin))) value |= static_cast<uint16_t>(1u << pin);
    return value;
}

void Gpio::set_standby_pull(Port port, uint16_t mask, bool up, bool on) {
    for(uint8_t pin = 0; pin < 16; pin++) {
        if(!(mask & (1u << pin))) continue;
        (up ? at(port, pin).standby_pull_up : at(port, pin).standby_pull_down) = on;
    }
}

void Gpio::drive(Pin pin, bool level) {
    at(pin.port, pin.number).driven = level;
    update(pin.port, pin.number);
}

void Gpio::release(Pin pin) {
    at(pin.port, pin.number).driven.reset();
    update(pin.port, pin.number);
}

// An empty level takes the resistor away; with no other source the pad then keeps its last level.
void Gpio::set_board_pull(Pin pin, std::optional<bool> level) {
    at(pin.port, pin.number).board_pull = level;
    update(pin.port, pin.number);
}

int Gpio::watch(Pin pin, std::function<void(bool)> callback) {
    int id = next_watch_++;
    watches_.push_back({id, pin, std::move(callback)});
    return id;
}

void Gpio::unwatch(int id) {
    std::erase_if(watches_, [id](const Watch& w) { return w.id == id; });
}

} // namespace sim
