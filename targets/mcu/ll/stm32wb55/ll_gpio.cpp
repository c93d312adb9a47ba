// GPIO ports, and the power controller's standby pulls of their pins.
#include "ll/ll_gpio.h"
#include "ll_regs.h"

namespace {

// Each port's block is 0x400 bytes wide, so port 7 with ODR gives 0x48000000 + 0x1C00 + 0x14 =
// 0x48001C14.
uintptr_t r(LlGpioPort port, uintptr_t offset) {
    return gpio::port(static_cast<uint32_t>(port)) + offset;
}

// A field of `width` bits per pin.
void pin_field(LlGpioPort port, uintptr_t offset, uint32_t pin, uint32_t width, uint32_t value) {
    // The pin number wraps to 0-15, which keeps the field inside the 32-bit register: pin 5 with
    // width 2 lands on bits 11:10. The other pins' fields are read and written back unchanged.
    reg::field(r(port, offset), (pin & 15u) * width, width, value);
}

void standby_pull(uintptr_t first, LlGpioPort port, uint16_t mask, bool on) {
    // One mask bit per pin; pins outside the mask keep their pull. Port 7 lies 8 * 7 = 56 bytes
    // past port 0.
    reg::put(first + pwr::kPullStride * static_cast<uint32_t>(port), mask, on);
}

} // namespace

extern "C" {

void ll_gpio_set_mode(LlGpioPort port, uint32_t pin, LlGpioMode mode) {
    pin_field(port, gpio::MODER, pin, 2, mode);
}

LlGpioMode ll_gpio_get_mode(LlGpioPort port, uint32_t pin) {
    return static_cast<LlGpioMode>(reg::get(r(port, gpio::MODER), (pin & 15u) * 2u, 2));
}

void ll_gpio_set_output_open_drain(LlGpioPort port, uint32_t pin, bool open_drain) {
    pin_field(port, gpio::OTYPER, pin, 1, open_drain);
}

void ll_gpio_set_speed(LlGpioPort port, uint32_t pin, uint32_t speed) {
    pin_field(port, gpio::OSPEEDR, pin, 2, speed);
}

void ll_gpio_set_pull(LlGpioPort port, uint32_t pin, LlGpioPull pull) {
    pin_field(port, gpio::PUPDR, pin, 2, pull);
}

void ll_gpio_set_alternate(LlGpioPort port, uint32_t pin, uint32_t function) {
    // AFRL holds pins 0-7, AFRH (the next register) pins 8-15, four bits each.
    pin &= 15u;
    // Pin 10 gives 10 >> 3 = 1, so the register 4 bytes on, and (10 & 7) * 4 = 8, so bits 11:8.
    reg::field(r(port, gpio::AFRL) + (pin >> 3) * 4u, (pin & 7u) * 4u, 4, function);
}

void ll_gpio_set_outputs(LlGpioPort port, uint16_t mask) {
    // Zero bits in BSRR have no effect, so a plain write changes just the masked pins without
    // reading the port first. The 16-bit mask leaves the upper, resetting half zero.
    reg::write(r(port, gpio::BSRR), mask);
}

void ll_gpio_reset_outputs(LlGpioPort port, uint16_t mask) {
    reg::write(r(port, gpio::BRR), mask);
}

uint16_t ll_gpio_read_output(LlGpioPort port) {
    // This is the output latch, which can differ from the pin level that ll_gpio_read_input
    // returns.
    return static_cast<uint16_t>(reg::read(r(port, gpio::ODR)));
}

uint16_t ll_gpio_read_input(LlGpioPort port) {
    return static_cast<uint16_t>(reg::read(r(port, gpio::IDR)));
}

void ll_pwr_gpio_pull_config_enable(void) {
    reg::set(pwr::CR3, pwr::CR3_APC);
}

void ll_pwr_gpio_set_pull_up(LlGpioPort port, uint16_t mask, bool on) {
    standby_pull(pwr::PUCRA, port, mask, on);
}

// Pull-up and pull-down are separate registers and neither setter clears the other, so swapping
// direction takes a call to both.
void ll_pwr_gpio_set_pull_down(LlGpioPort port, uint16_t mask, bool on) {
    standby_pull(pwr::PDCRA, port, mask, on);
}

} // extern "C"
