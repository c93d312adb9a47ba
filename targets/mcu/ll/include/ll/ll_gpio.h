// GPIO ports: pin configuration, output latches and input levels, and the power
// controller's standby pull registers that mirror the pin pulls. Pins are numbers 0-15;
// ports are numbered as the device numbers them (A=0 ... E=4, H=7).
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LlGpioPortA = 0,
    LlGpioPortB = 1,
    LlGpioPortC = 2,
    LlGpioPortD = 3,
    LlGpioPortE = 4,
    LlGpioPortH = 7,
} LlGpioPort;

#define LL_GPIO_PORT_SLOTS 8u

typedef enum {
    LlGpioModeInput = 0,
    LlGpioModeOutput = 1,
    LlGpioModeAlternate = 2,
    LlGpioModeAnalog = 3,
} LlGpioMode;

typedef enum {
    LlGpioPullNo = 0,
    LlGpioPullUp = 1,
    LlGpioPullDown = 2,
} LlGpioPull;

// Register fields of one pin.
void ll_gpio_set_mode(LlGpioPort port, uint32_t pin, LlGpioMode mode);
LlGpioMode ll_gpio_get_mode(LlGpioPort port, uint32_t pin);
void ll_gpio_set_output_open_drain(LlGpioPort port, uint32_t pin, bool open_drain);
void ll_gpio_set_speed(LlGpioPort port, uint32_t pin, uint32_t speed); // 0-3
void ll_gpio_set_pull(LlGpioPort port, uint32_t pin, LlGpioPull pull);
void ll_gpio_set_alternate(LlGpioPort port, uint32_t pin, uint32_t function); // 0-15

// Output latches (set/reset register) and levels, by bit mask of the port.
void ll_gpio_set_outputs(LlGpioPort port, uint16_t mask);
void ll_gpio_reset_outputs(LlGpioPort port, uint16_t mask);
uint16_t ll_gpio_read_output(LlGpioPort port);
uint16_t ll_gpio_read_input(LlGpioPort port);

// Standby pulls of the power controller, by bit mask of the port.
void ll_pwr_gpio_pull_config_enable(void);
void ll_pwr_gpio_set_pull_up(LlGpioPort port, uint16_t mask, bool on);
void ll_pwr_gpio_set_pull_down(LlGpioPort port, uint16_t mask, bool on);

#ifdef __cplusplus
}
#endif
