/*
 * Switches the debug port on, with its wake-up line and pins, or off. Disabling turns both pins to
 * analog mode, which cuts off an attached debugger.
 */
#include "tovi_hal_debug.h"

#include "ll/ll_debug.h"
#include "ll/ll_exti.h"
#include "tovi_hal_gpio.h"
#include "tovi_hal_resources.h"

// The line that wakes the core for the debugger.
#define DEBUG_EXTI_LINE 48u

// Volatile makes each read go to memory, because the value changes from outside the program.
volatile bool tovi_hal_debug_gdb_session_active = false;

void tovi_hal_debug_enable(void) {
    ll_debug_low_power_keep_alive(true);
    ll_exti_enable_it(DEBUG_EXTI_LINE);
    tovi_hal_gpio_init_ex(&gpio_swdio, GpioModeAltFunctionPushPull, GpioPullUp, GpioSpeedVeryHigh, GpioAltFn0SWJ);
    tovi_hal_gpio_init_ex(&gpio_swclk, GpioModeAltFunctionPushPull, GpioPullDown, GpioSpeedLow, GpioAltFn0SWJ);
}

void tovi_hal_debug_disable(void) {
    ll_debug_low_power_keep_alive(false);
    ll_exti_disable_it(DEBUG_EXTI_LINE);
    tovi_hal_gpio_init_simple(&gpio_swdio, GpioModeAnalog);
    tovi_hal_gpio_init_simple(&gpio_swclk, GpioModeAnalog);
}

bool tovi_hal_debug_is_gdb_session_active(void) {
    return tovi_hal_debug_gdb_session_active;
}
