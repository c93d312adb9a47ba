// The external 3.3 V rail (SD card and header), switched by its enable pin PA3.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void tovi_hal_power_enable_external_3_3v(void);
void tovi_hal_power_disable_external_3_3v(void);

#ifdef __cplusplus
}
#endif
