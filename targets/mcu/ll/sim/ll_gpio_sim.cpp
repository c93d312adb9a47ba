// GPIO ports and the standby pulls, backed by the GPIO model.
#include "ll/ll_gpio.h"

#include "exti_model.h"
#include "gpio_model.h"

namespace {

// A plain cast, so `LlGpioPort` and `sim::Port` must number the ports alike. The mode and pull
// enums below depend on the same agreement.
sim::Port port_of(LlGpioPort port) {
    return static_cast<sim::Port>(port);
}

// Keeps the low four bits, so the result is always 0 to 15; pin 17 would address pin 1.
uint8_t pin_of(uint32_t pin) {
    return static_cast<uint8_t>(pin & 15);
}

} // namespace

extern "C" {

void ll_gpio_set_mode(LlGpioPort port, uint32_t pin, LlGpioMode mode) {
    sim::gpio().set_mode(port_of(port), pin_of(pin), static_cast<sim::PinMode>(mode));
    // The calls here that change a pin's mode, drive type, pull or output latch end by settling
    // the models; those for speed and alternate function do not.
    sim::settle();
}

LlGpioMode ll_gpio_get_mode(LlGpioPort port, uint32_t pin) {
    return static_cast<LlGpioMode>(sim::gpio().state({port_of(port), pin_of(pin)}).mode);
}

void ll_gpio_set_output_open_drain(LlGpioPort port, uint32_t pin, bool open_drain) {
    sim::gpio().set_open_drain(port_of(port), pin_of(pin), open_drain);
    sim::settle();
}

void ll_gpio_set_speed(LlGpioPort port, uint32_t pin, uint32_t speed) {
    sim::gpio().set_speed(port_of(port), pin_of(pin), static_cast<uint8_t>(speed));
}

void ll_gpio_set_pull(LlGpioPort port, uint32_t pin, LlGpioPull pull) {
    sim::gpio().set_pull(port_of(port), pin_of(pin), static_cast<sim::PinPull>(pull));
    sim::settle();
}

void ll_gpio_set_alternate(LlGpioPort port, uint32_t pin, uint32_t function) {
    sim::gpio().set_alternate(port_of(port), pin_of(pin), static_cast<uint8_t>(function));
}

// `mask` has one bit per pin and goes in as the set mask, with an empty reset mask. 0x0005 names
// pins 0 and 2, and the caller needs no read-modify-write of the port.
void ll_gpio_set_outputs(LlGpioPort port, uint16_t mask) {
    sim::gpio().write_latches(port_of(port), mask, 0);
    sim::settle();
}

// The mirror of `ll_gpio_set_outputs()`: a 1 in `mask` selects a pin to drive low, not the value
// to write.
void ll_gpio_reset_outputs(LlGpioPort port, uint16_t mask) {
    sim::gpio().write_latches(port_of(port), 0, mask);
    sim::settle();
}

// Returns the output latches, that is what was last requested; `ll_gpio_read_input()` asks for the
// levels at the pins, which can differ.
uint16_t ll_gpio_read_output(LlGpioPort port) {
    return sim::gpio().read_latches(port_of(port));
}

uint16_t ll_gpio_read_input(LlGpioPort port) {
    return sim::gpio().read_inputs(port_of(port));
}

void ll_pwr_gpio_pull_config_enable(void) {
    sim::gpio().standby_pull_enabled = true;
}

// The `true` selects the pull-up set and `on` says whether to add or remove it; the pull-down call
// differs only in passing `false`.
void ll_pwr_gpio_set_pull_up(LlGpioPort port, uint16_t mask, bool on) {
    sim::gpio().set_standby_pull(port_of(port), mask, true, on);
}

void ll_pwr_gpio_set_pull_down(LlGpioPort port, uint16_t mask, bool on) {
    sim::gpio().set_standby_pull(port_of(port), mask, false, on);
}

} // extern "C"
