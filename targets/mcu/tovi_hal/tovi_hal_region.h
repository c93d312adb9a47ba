#pragma once

#include "core/mutex.h"

#ifdef __cplusplus
extern "C" {
#endif

// Guards the radio-region data.
extern ToviMutex* tovi_hal_dynamic_region_mutex;

void tovi_hal_region_init(void);

#ifdef __cplusplus
}
#endif
