// The part of the start-up the power bus needs: peripheral gating, pins, the bus itself.
#pragma once

#include "i2c_model.h"
#include "tovi_hal_bus.h"
#include "tovi_hal_i2c.h"
#include "tovi_hal_resources.h"

inline void power_bus_setup() {
    i2c_model::controller(0); // the board's chips on the power bus
    tovi_hal_bus_init_early();
    tovi_hal_resources_init_early();
    tovi_hal_i2c_init_early();
}
