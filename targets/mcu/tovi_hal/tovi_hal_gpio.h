// Pin configuration, pin levels and pin interrupts.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "ll/ll_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

// Called from the EXTI handlers, so it must be short and must not block.
typedef void (*GpioExtiCallback)(void* context);

// A null callback marks the slot as free; the context may be null.
typedef struct {
    GpioExtiCallback callback;
    void* context;
} GpioInterrupt;

// The order matters: init_ex compares against GpioModeInterruptRise and GpioModeEventRise, so a
// new mode has to go into the matching group.
typedef enum {
    GpioModeInput = 0,
    GpioModeOutputPushPull = 1,
    GpioModeOutputOpenDrain = 2,
    GpioModeAltFunctionPushPull = 3,
    GpioModeAltFunctionOpenDrain = 4,
    GpioModeAnalog = 5,
    GpioModeInterruptRise = 6,
    GpioModeInterruptFall = 7,
    GpioModeInterruptRiseFall = 8,
    GpioModeEventRise = 9,
    GpioModeEventFall = 10,
    GpioModeEventRiseFall = 11,
} GpioMode;

typedef enum {
    GpioPullNo = 0,
    GpioPullUp = 1,
    GpioPullDown = 2,
} GpioPull;

// Written as a two-bit field, so values must stay within 0 to 3.
typedef enum {
    GpioSpeedLow = 0,
    GpioSpeedMedium = 1,
    GpioSpeedHigh = 2,
    GpioSpeedVeryHigh = 3,
} GpioSpeed;

// The number in each name is the value written to the pin's function field. Peripherals may share
// a number, as TIM1 and TIM2 share 1; the pin then decides which one is connected. GpioAltFnUnused
// lies beyond the valid range 0 to 15 and is not written.
typedef enum {
    GpioAltFn0SWJ = 0, // the debug port
    GpioAltFn1TIM1 = 1,
    GpioAltFn1TIM2 = 1,
    GpioAltFn4I2C1 = 4,
    GpioAltFn4I2C3 = 4,
    GpioAltFn5SPI1 = 5,
    GpioAltFn5SPI2 = 5,
    GpioAltFn7USART1 = 7,
    GpioAltFn8LPUART1 = 8,
    GpioAltFn14TIM16 = 14,
    GpioAltFn14TIM17 = 14,
    GpioAltFnUnused = 16,
} GpioAltFn;

typedef struct {
    LlGpioPort port;
    uint16_t pin; // one bit set
} GpioPin;

// One slot per pin number (EXTI line).
extern volatile GpioInterrupt gpio_interrupt[16];

// alt_fn counts only in the two alternate function modes.
void tovi_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn);
void tovi_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed);
void tovi_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode);
// Initialise the pin in an interrupt mode first, since this call unmasks the line.
void tovi_hal_gpio_add_int_callback(const GpioPin* gpio, GpioExtiCallback cb, void* ctx);
void tovi_hal_gpio_remove_int_callback(const GpioPin* gpio);
uint8_t tovi_hal_gpio_get_pin_num(const GpioPin* gpio);

// Pin levels: a direct set/reset of the output latch, a read of the input register.
static inline void tovi_hal_gpio_write(const GpioPin* gpio, bool state) {
    if(state) {
        ll_gpio_set_outputs(gpio->port, gpio->pin);
    } else {
        ll_gpio_reset_outputs(gpio->port, gpio->pin);
    }
}

// Reads the actual line level: an open-drain pin written high still reads false while something
// outside holds it low.
static inline bool tovi_hal_gpio_read(const GpioPin* gpio) {
    return (ll_gpio_read_input(gpio->port) & gpio->pin) != 0;
}

// The vector handlers of the pin interrupt lines.
void EXTI0_IRQHandler(void);
void EXTI1_IRQHandler(void);
void EXTI2_IRQHandler(void);
void EXTI3_IRQHandler(void);
void EXTI4_IRQHandler(void);
void EXTI9_5_IRQHandler(void);
void EXTI15_10_IRQHandler(void);

#ifdef __cplusplus
}
#endif
