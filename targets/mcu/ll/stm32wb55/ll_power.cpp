// The power controller: voltage scaling, the SMPS, each core's low-power mode, CPU2's sleep
// flags; and the core's sleep depth (SCB_SCR.SLEEPDEEP).
#include "ll/ll_power.h"
#include "ll_regs.h"

namespace {
// LPMS: 1xx is shutdown.
LlPowerMode mode_of(uintptr_t cr1) {
    uint32_t lpms = reg::get(cr1, pwr::CR1_LPMS_POS, 3);
    return static_cast<LlPowerMode>(lpms > LlPowerModeShutdown ? uint32_t(LlPowerModeShutdown) : lpms);
}
} // namespace

extern "C" {

void ll_power_set_voltage_scaling(uint32_t range) {
    reg::field(pwr::CR1, pwr::CR1_VOS_POS, 2, range);
    // The regulator reports the new range once it has settled.
    reg::wait(pwr::SR2, pwr::SR2_VOSF, 0);
}

uint32_t ll_power_get_voltage_scaling(void) {
    return reg::get(pwr::CR1, pwr::CR1_VOS_POS, 2);
}

void ll_power_smps_enable(void) {
    reg::set(pwr::CR5, pwr::CR5_SMPSEN);
}

bool ll_power_smps_is_enabled(void) {
    return reg::any(pwr::CR5, pwr::CR5_SMPSEN);
}

void ll_power_set_c1_low_power_mode(LlPowerMode mode) {
    reg::field(pwr::CR1, pwr::CR1_LPMS_POS, 3, mode);
}

void ll_power_set_c2_low_power_mode(LlPowerMode mode) {
    reg::field(pwr::C2CR1, pwr::CR1_LPMS_POS, 3, mode);
}

LlPowerMode ll_power_get_c1_low_power_mode(void) {
    return mode_of(pwr::CR1);
}

LlPowerMode ll_power_get_c2_low_power_mode(void) {
    return mode_of(pwr::C2CR1);
}

bool ll_power_c2_is_deep_sleep(void) {
    return reg::any(pwr::EXTSCR, pwr::EXTSCR_C2DS);
}

bool ll_power_c2_is_standby(void) {
    return reg::any(pwr::EXTSCR, pwr::EXTSCR_C2SBF);
}

void ll_power_set_sleep_deep(bool deep) {
    reg::put(scb::SCR, scb::SCR_SLEEPDEEP, deep);
}

} // extern "C"
