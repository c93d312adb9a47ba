/*
 * Declares the wake-up timer's setup and the kernel tick entry.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void tovi_hal_os_init(void);
void tovi_hal_os_tick(void);

#ifdef __cplusplus
}
#endif
