// The power controller: voltage scaling, SMPS, the cores' low-power modes and CPU2's sleep
// flags (set by the radio-core model or a test).
#pragma once

#include <cstdint>

namespace power_model {

struct State {
    uint32_t voltage_scaling = 1;
    bool smps = false;
    uint32_t c1_mode = 0;
    uint32_t c2_mode = 0;
    bool c2_deep_sleep = false;
    bool c2_standby = false;
    bool sleep_deep = false;
    uint32_t deep_sleeps = 0; // waits for interrupt entered with SLEEPDEEP set
};

State& state();

} // namespace power_model
