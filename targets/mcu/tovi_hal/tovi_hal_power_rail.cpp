/*
 * Switches the external 3.3 V supply by driving gpio_periph_power high or low.
 */
#include "tovi_hal_power_rail.h"

#include "tovi_hal_gpio.h"
#include "tovi_hal_resources.h"

void tovi_hal_power_enable_external_3_3v(void) {
    tovi_hal_gpio_write(&gpio_periph_power, true);
}

void tovi_hal_power_disable_external_3_3v(void) {
    tovi_hal_gpio_write(&gpio_periph_power, false);
}
