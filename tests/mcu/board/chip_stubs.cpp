// The STM32WB55 peripherals that the runtime reaches and the emulated board lacks: the debug
// pins and their interrupt line (the crash report), standby pulls, the FPU's interrupt
// sources, and the RTC backup registers (the log and heap settings), which read as after a
// backup-domain reset.
#include "ll/ll_debug.h"
#include "ll/ll_exti.h"
#include "ll/ll_gpio.h"
#include "ll/ll_power.h"
#include "ll/ll_rtc.h"
#include "ll/ll_syscfg.h"

extern "C" {

void ll_debug_low_power_keep_alive(bool) {}
void ll_exti_clear_pending(uint32_t) {}
void ll_exti_disable_falling_trigger(uint32_t) {}
void ll_exti_disable_it(uint32_t) {}
void ll_exti_disable_rising_trigger(uint32_t) {}
void ll_exti_enable_event(uint32_t) {}
void ll_exti_enable_falling_trigger(uint32_t) {}
void ll_exti_enable_it(uint32_t) {}
void ll_exti_enable_rising_trigger(uint32_t) {}
LlGpioPort ll_exti_get_source(uint32_t) {
    return static_cast<LlGpioPort>(0);
}
bool ll_exti_is_enabled_it(uint32_t) {
    return false;
}
void ll_exti_set_source(uint32_t, LlGpioPort) {}
void ll_gpio_set_alternate(LlGpioPort, uint32_t, uint32_t) {}
void ll_gpio_set_mode(LlGpioPort, uint32_t, LlGpioMode) {}
void ll_gpio_set_output_open_drain(LlGpioPort, uint32_t, bool) {}
void ll_gpio_set_pull(LlGpioPort, uint32_t, LlGpioPull) {}
void ll_gpio_set_speed(LlGpioPort, uint32_t, uint32_t) {}
void ll_pwr_gpio_set_pull_down(LlGpioPort, uint16_t, bool) {}
void ll_pwr_gpio_set_pull_up(LlGpioPort, uint16_t, bool) {}
uint32_t ll_rtc_backup_read(uint32_t) {
    return 0;
}
void ll_syscfg_fpu_interrupts_disable(void) {}

} // extern "C"
