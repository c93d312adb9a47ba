#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

void tovi_hal_power_insomnia_enter(void);
void tovi_hal_power_insomnia_exit(void);
bool tovi_hal_power_sleep_available(void);
void tovi_hal_power_sleep(void);
[[noreturn]] void tovi_hal_power_reset(void);

#ifdef __cplusplus
}
#endif
