// The board's I2C buses and device handles.
#pragma once

#include "core/mutex.h"
#include "tovi_hal_i2c_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Timing register values at a 64 MHz kernel clock.
#define TOVI_HAL_I2C_CONFIG_POWER_I2C_TIMINGS_100 0x10707DBCu
#define TOVI_HAL_I2C_CONFIG_POWER_I2C_TIMINGS_400 0x00602173u
// Boards up to this version run the power bus in standard mode.
#define TOVI_HAL_I2C_CONFIG_POWER_STANDARD_MODE_MAX_VERSION 10u

extern ToviMutex* tovi_hal_i2c_bus_power_mutex;
extern ToviMutex* tovi_hal_i2c_bus_external_mutex;

// The internal power bus (I2C1): charger, fuel gauge, LED driver.
extern ToviHalI2cBus tovi_hal_i2c_bus_power;
// The external bus (I2C3): no device of this image.
extern ToviHalI2cBus tovi_hal_i2c_bus_external;

extern const ToviHalI2cBusHandle tovi_hal_i2c_handle_power;

#ifdef __cplusplus
}
#endif
