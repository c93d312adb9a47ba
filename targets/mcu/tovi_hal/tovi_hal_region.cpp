/*
 * Creates the region mutex; the pointer is NULL until tovi_hal_region_init runs.
 */
#include "tovi_hal_region.h"

ToviMutex* tovi_hal_dynamic_region_mutex = NULL;

void tovi_hal_region_init(void) {
    tovi_hal_dynamic_region_mutex = tovi_mutex_alloc(ToviMutexTypeNormal);
}
