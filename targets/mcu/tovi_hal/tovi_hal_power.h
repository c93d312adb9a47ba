// Power configuration, the insomnia counter that forbids deep sleep, sleep, system reset,
// and the power chips (charger and fuel gauge) on the power I2C bus.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

// Voltage scaling, SMPS, low-power modes; initialises the gauge and the charger.
void tovi_hal_power_init(void);

void tovi_hal_power_insomnia_enter(void);
void tovi_hal_power_insomnia_exit(void);
bool tovi_hal_power_sleep_available(void);
void tovi_hal_power_sleep(void);
[[noreturn]] void tovi_hal_power_reset(void);

// Results of the chips' initialisation.
bool tovi_hal_power_gauge_is_ok(void);
bool tovi_hal_power_charger_is_ok(void);

#ifdef __cplusplus
}
#endif
