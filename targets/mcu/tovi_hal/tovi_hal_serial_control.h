#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Routes the log to the console port.
void tovi_hal_serial_control_init(void);

#ifdef __cplusplus
}
#endif
