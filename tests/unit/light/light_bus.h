// The part of the start-up the LED driver needs: clocks, gating, pins, the power bus.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "i2c_model.h"
#include "lp5562_model.h"
#include "tovi_hal_board_steps.h"
#include "tovi_hal_bus.h"
#include "tovi_hal_clock.h"
#include "tovi_hal_i2c.h"
#include "tovi_hal_resources.h"
#include "vcpu.h"

constexpr uint64_t kCyclesPerMs = vcpu::kCoreHz / 1000;

inline void light_bus_setup() {
    i2c_model::controller(0);
    lp5562_model::chip();
    tovi_hal_clock_init_early();
    tovi_hal_bus_init_early();
    tovi_hal_resources_init_early();
    tovi_hal_clock_init();
    tovi_hal_i2c_init_early();
}

inline double cycles_ms(uint64_t cycles) {
    return static_cast<double>(cycles) / kCyclesPerMs;
}
