// The board's power chips: the fuel gauge's battery profile and its security keys.
#pragma once

#include "bq27220.h"

#ifdef __cplusplus
extern "C" {
#endif

// Security keys of this device's gauge (two words each; the gauge's shipped values).
#define TOVI_HAL_POWER_GAUGE_UNSEAL_KEY1 0x0414u
#define TOVI_HAL_POWER_GAUGE_UNSEAL_KEY2 0x3672u
#define TOVI_HAL_POWER_GAUGE_FULL_ACCESS_KEY1 0xFFFFu
#define TOVI_HAL_POWER_GAUGE_FULL_ACCESS_KEY2 0xFFFFu

// The battery profile the gauge must hold, ended by a BQ27220DMTypeEnd row.
extern const BQ27220DMData tovi_hal_power_gauge_data_memory[];

#ifdef __cplusplus
}
#endif
