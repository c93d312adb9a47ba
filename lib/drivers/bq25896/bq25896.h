// The TI BQ25896 charger on the power bus.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "tovi_hal_i2c.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BQ25896_ADDRESS 0xD6u
#define BQ25896_I2C_TIMEOUT 50u
#define BQ25896_REGISTER_COUNT 21u

// Resets the charger's registers, starts continuous ADC conversion, stops its watchdog
// and sets the boost output; true when every transfer succeeded.
bool bq25896_init(const ToviHalI2cBusHandle* handle);

#ifdef __cplusplus
}
#endif
