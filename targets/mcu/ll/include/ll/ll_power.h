// The power controller (PWR) and the core's sleep depth: voltage scaling, the SMPS step-down
// converter, the low-power mode each core enters on deep sleep, CPU2's sleep flags.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LlPowerModeStop0 = 0,
    LlPowerModeStop1 = 1,
    LlPowerModeStop2 = 2,
    LlPowerModeStandby = 3,
    LlPowerModeShutdown = 4,
} LlPowerMode;

// Voltage scaling range 1 (high performance) or 2.
void ll_power_set_voltage_scaling(uint32_t range);
uint32_t ll_power_get_voltage_scaling(void);
void ll_power_smps_enable(void);
bool ll_power_smps_is_enabled(void);
void ll_power_set_c1_low_power_mode(LlPowerMode mode);
void ll_power_set_c2_low_power_mode(LlPowerMode mode);
LlPowerMode ll_power_get_c1_low_power_mode(void);
LlPowerMode ll_power_get_c2_low_power_mode(void);
// CPU2 has entered deep sleep / standby.
bool ll_power_c2_is_deep_sleep(void);
bool ll_power_c2_is_standby(void);
// SCB SLEEPDEEP: whether the next wait for interrupt enters the low-power mode.
void ll_power_set_sleep_deep(bool deep);

#ifdef __cplusplus
}
#endif
