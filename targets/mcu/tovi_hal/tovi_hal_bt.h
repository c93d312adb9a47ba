// The radio core seen by the hardware layer: its start, mode changes, fault check and the
// lock that keeps this core's flash users apart from each other while CPU2 shares the flash.
#pragma once

#include <stdbool.h>

#include "ble_glue.h"

#ifdef __cplusplus
extern "C" {
#endif

void tovi_hal_bt_init(void);
void tovi_hal_bt_lock_core2(void);
void tovi_hal_bt_unlock_core2(void);
bool tovi_hal_bt_is_alive(void);
bool tovi_hal_bt_ensure_c2_mode(BleGlueC2Mode mode);
// Timer callback: crashes when CPU2 has left its fault record.
void tovi_hal_bt_hardfault_check(void* context);

#ifdef __cplusplus
}
#endif
