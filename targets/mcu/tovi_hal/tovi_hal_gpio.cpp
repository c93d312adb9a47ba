/*
 * Configures pins and their standby pulls, and routes pin interrupts to callbacks. gpio_interrupt
 * has one slot per pin number rather than per port, so equal pin numbers on two ports compete for
 * one slot and one EXTI line. Initialising a pin in an interrupt mode chooses the port and edges
 * of its line, and adding a callback then unmasks it. The vector handlers walk the lines they
 * cover, clear each pending one and call its slot. Slot changes run in critical sections because
 * the handlers read the same slots.
 */
#include "tovi_hal_gpio.h"

#include <stddef.h>

#include "core/check.h"
#include "core/critical.h"
#include "ll/ll_exti.h"

#define GPIO_PIN_COUNT 16u

volatile GpioInterrupt gpio_interrupt[GPIO_PIN_COUNT];

// A port outside this list makes init_ex stop on its check before it touches a register.
static bool tovi_hal_gpio_port_valid(LlGpioPort port) {
    switch(port) {
    case LlGpioPortA:
    case LlGpioPortB:
    case LlGpioPortC:
    case LlGpioPortD:
    case LlGpioPortE:
    case LlGpioPortH: return true;
    }
    return false;
}

// Subtracting one flips the lowest set bit and the zeros below it, so 0x0008 & 0x0007 is 0 and
// passes, while 0x000C & 0x000B leaves 0x0008 and fails. Zero needs its own test because 0 &
// anything is also 0.
static bool tovi_hal_gpio_single_bit(uint16_t mask) {
    return mask != 0 && (mask & (mask - 1)) == 0;
}

// Turns the mask into the index of its lowest set bit, 0x0020 giving 5. An empty mask gives 16,
// one past the last slot, so callers that index gpio_interrupt check the result first.
uint8_t tovi_hal_gpio_get_pin_num(const GpioPin* gpio) {
    for(uint8_t n = 0; n < GPIO_PIN_COUNT; n++)
        if(gpio->pin & (1u << n)) return n;
    return GPIO_PIN_COUNT;
}

// The opposite pull is removed before the wanted one is set, so that both are not requested
// together during a change.
static void tovi_hal_gpio_set_standby_pull(const GpioPin* gpio, GpioPull pull) {
    switch(pull) {
    case GpioPullNo:
        ll_pwr_gpio_set_pull_up(gpio->port, gpio->pin, false);
        ll_pwr_gpio_set_pull_down(gpio->port, gpio->pin, false);
        break;
    case GpioPullUp:
        ll_pwr_gpio_set_pull_down(gpio->port, gpio->pin, false);
        ll_pwr_gpio_set_pull_up(gpio->port, gpio->pin, true);
        break;
    case GpioPullDown:
        ll_pwr_gpio_set_pull_up(gpio->port, gpio->pin, false);
        ll_pwr_gpio_set_pull_down(gpio->port, gpio->pin, true);
        break;
    default: tovi_crash("Incorrect GpioPull");
    }
}

void tovi_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn) {
    tovi_check(gpio && tovi_hal_gpio_port_valid(gpio->port) && tovi_hal_gpio_single_bit(gpio->pin),
               "Invalid argument");
    uint32_t pin = tovi_hal_gpio_get_pin_num(gpio);

    // Pins of a port share configuration registers, so an interruption between reading and writing
    // one could lose another pin's change.
    TOVI_CRITICAL_ENTER();

    ll_gpio_set_speed(gpio->port, pin, (uint32_t)speed & 3u);

    switch(pull) {
    case GpioPullNo: ll_gpio_set_pull(gpio->port, pin, LlGpioPullNo); break;
    case GpioPullUp: ll_gpio_set_pull(gpio->port, pin, LlGpioPullUp); break;
    case GpioPullDown: ll_gpio_set_pull(gpio->port, pin, LlGpioPullDown); break;
    default: tovi_crash("Incorrect GpioPull");
    }
    tovi_hal_gpio_set_standby_pull(gpio, pull);

    // Relies on the order of GpioMode: values 0 to 5 need no EXTI line, 6 to 11 do.
    if(mode < GpioModeInterruptRise) {
        // The line leaves this pin: nothing of its interrupt set-up may stay behind.
        if(ll_exti_get_source(pin) == gpio->port && ll_exti_is_enabled_it(pin)) {
            ll_exti_disable_it(pin);
            ll_exti_clear_pending(pin);
            ll_exti_disable_rising_trigger(pin);
            ll_exti_disable_falling_trigger(pin);
        }
        // Function number and output type are written before the mode, so the pin does not start
        // driving with the settings of its former use.
        if(mode == GpioModeAltFunctionPushPull || mode == GpioModeAltFunctionOpenDrain)
            ll_gpio_set_alternate(gpio->port, pin, (uint32_t)alt_fn);
        if(mode == GpioModeOutputOpenDrain || mode == GpioModeAltFunctionOpenDrain) {
            ll_gpio_set_output_open_drain(gpio->port, pin, true);
        } else if(mode == GpioModeOutputPushPull || mode == GpioModeAltFunctionPushPull) {
            ll_gpio_set_output_open_drain(gpio->port, pin, false);
        }
        switch(mode) {
        case GpioModeInput: ll_gpio_set_mode(gpio->port, pin, LlGpioModeInput); break;
        case GpioModeOutputPushPull:
        case GpioModeOutputOpenDrain: ll_gpio_set_mode(gpio->port, pin, LlGpioModeOutput); break;
        case GpioModeAltFunctionPushPull:
        case GpioModeAltFunctionOpenDrain: ll_gpio_set_mode(gpio->port, pin, LlGpioModeAlternate); break;
        default: ll_gpio_set_mode(gpio->port, pin, LlGpioModeAnalog); break;
        }
    } else {
        ll_gpio_set_mode(gpio->port, pin, LlGpioModeInput);
        ll_exti_set_source(pin, gpio->port);
        bool rise = mode == GpioModeInterruptRise || mode == GpioModeInterruptRiseFall ||
                    mode == GpioModeEventRise || mode == GpioModeEventRiseFall;
        bool fall = mode == GpioModeInterruptFall || mode == GpioModeInterruptRiseFall ||
                    mode == GpioModeEventFall || mode == GpioModeEventRiseFall;
        // Only event modes (9 and up) are enabled here. For the interrupt modes 6 to 8 the line
        // stays as it is until add_int_callback unmasks it.
        if(mode >= GpioModeEventRise) ll_exti_enable_event(pin);
        if(rise) ll_exti_enable_rising_trigger(pin);
        if(fall) ll_exti_enable_falling_trigger(pin);
    }

    TOVI_CRITICAL_EXIT();
}

void tovi_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed) {
    // The alternate modes need a function number, which this call cannot pass on.
    tovi_check(mode != GpioModeAltFunctionPushPull && mode != GpioModeAltFunctionOpenDrain);
    tovi_hal_gpio_init_ex(gpio, mode, pull, speed, GpioAltFnUnused);
}

void tovi_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode) {
    tovi_hal_gpio_init(gpio, mode, GpioPullNo, GpioSpeedLow);
}

void tovi_hal_gpio_add_int_callback(const GpioPin* gpio, GpioExtiCallback cb, void* ctx) {
    tovi_check(gpio);
    tovi_check(cb);
    TOVI_CRITICAL_ENTER();
    uint8_t pin = tovi_hal_gpio_get_pin_num(gpio);
    tovi_check(pin < GPIO_PIN_COUNT);
    // A pin number takes one callback at a time; the old one must be removed first, even if it
    // belongs to another port.
    tovi_check(gpio_interrupt[pin].callback == NULL);
    gpio_interrupt[pin].callback = cb;
    gpio_interrupt[pin].context = ctx;
    // Unmasked last, so the handler finds both callback and context in place.
    ll_exti_enable_it(pin);
    TOVI_CRITICAL_EXIT();
}

void tovi_hal_gpio_remove_int_callback(const GpioPin* gpio) {
    tovi_check(gpio);
    TOVI_CRITICAL_ENTER();
    uint8_t pin = tovi_hal_gpio_get_pin_num(gpio);
    tovi_check(pin < GPIO_PIN_COUNT);
    // Masked and cleared before the slot is emptied, so no leftover edge is delivered to the next
    // callback on this line.
    ll_exti_disable_it(pin);
    ll_exti_clear_pending(pin);
    gpio_interrupt[pin].callback = NULL;
    gpio_interrupt[pin].context = NULL;
    TOVI_CRITICAL_EXIT();
}

// Runs in interrupt context. A line without a callback is ignored.
static void tovi_hal_gpio_int_call(uint32_t pin) {
    GpioExtiCallback callback = gpio_interrupt[pin].callback;
    if(callback) callback(gpio_interrupt[pin].context);
}

static void tovi_hal_gpio_exti_lines(uint32_t first, uint32_t last) {
    for(uint32_t line = first; line <= last; line++) {
        if(ll_exti_is_pending(line)) {
            // Cleared before the call: an edge that arrives while the callback runs sets the flag
            // again and is not lost.
            ll_exti_clear_pending(line);
            tovi_hal_gpio_int_call(line);
        }
    }
}

extern "C" {

void EXTI0_IRQHandler(void) {
    tovi_hal_gpio_exti_lines(0, 0);
}

void EXTI1_IRQHandler(void) {
    tovi_hal_gpio_exti_lines(1, 1);
}

void EXTI2_IRQHandler(void) {
    tovi_hal_gpio_exti_lines(2, 2);
}

void EXTI3_IRQHandler(void) {
    tovi_hal_gpio_exti_lines(3, 3);
}

void EXTI4_IRQHandler(void) {
    tovi_hal_gpio_exti_lines(4, 4);
}

void EXTI9_5_IRQHandler(void) {
    tovi_hal_gpio_exti_lines(5, 9);
}

void EXTI15_10_IRQHandler(void) {
    tovi_hal_gpio_exti_lines(10, 15);
}

} // extern "C"
