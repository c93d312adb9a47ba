/*
 * Switches the motor by writing the given level to its pin.
 */
#include "tovi_hal_vibro.h"

#include "tovi_hal_gpio.h"
#include "tovi_hal_resources.h"

void tovi_hal_vibro_on(bool value) {
    tovi_hal_gpio_write(&gpio_vibro, value);
}
