// The power controller, backed by its model.
#include "ll/ll_power.h"

#include "power_model.h"

extern "C" {

// The range is stored as passed and takes effect in the shared state at once, with no settling
// time.
void ll_power_set_voltage_scaling(uint32_t range) {
    power_model::state().voltage_scaling = range;
}

uint32_t ll_power_get_voltage_scaling(void) {
    return power_model::state().voltage_scaling;
}

void ll_power_smps_enable(void) {
    power_model::state().smps = true;
}

// Reads the flag set by `ll_power_smps_enable()`, without any poll wait.
bool ll_power_smps_is_enabled(void) {
    return power_model::state().smps;
}

void ll_power_set_c1_low_power_mode(LlPowerMode mode) {
    power_model::state().c1_mode = mode;
}

void ll_power_set_c2_low_power_mode(LlPowerMode mode) {
    power_model::state().c2_mode = mode;
}

LlPowerMode ll_power_get_c1_low_power_mode(void) {
    return static_cast<LlPowerMode>(power_model::state().c1_mode);
}

LlPowerMode ll_power_get_c2_low_power_mode(void) {
    return static_cast<LlPowerMode>(power_model::state().c2_mode);
}

// CPU2's sleep and standby flags are only read through this interface; none of these functions
// changes them.
bool ll_power_c2_is_deep_sleep(void) {
    return power_model::state().c2_deep_sleep;
}

bool ll_power_c2_is_standby(void) {
    return power_model::state().c2_standby;
}

// Records the choice only. The sleep itself begins with a wait for interrupt, so set this
// beforehand.
void ll_power_set_sleep_deep(bool deep) {
    power_model::state().sleep_deep = deep;
}

} // extern "C"
