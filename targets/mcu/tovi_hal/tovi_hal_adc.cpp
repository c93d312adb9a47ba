/*
 * Allocates the single ADC handle, with its own mutex and the 2.048 V scale as default, and hands
 * it out; the getter returns NULL until init has run.
 */
#include "tovi_hal_adc.h"

#include <stdlib.h>

static ToviHalAdcHandle* tovi_hal_adc_handle = NULL;

void tovi_hal_adc_init(void) {
    ToviHalAdcHandle* handle = (ToviHalAdcHandle*)malloc(sizeof(ToviHalAdcHandle));
    handle->adc = LlAdc1;
    handle->mutex = tovi_mutex_alloc(ToviMutexTypeNormal);
    handle->full_scale = ToviHalAdcScale2048;
    tovi_hal_adc_handle = handle;
}

ToviHalAdcHandle* tovi_hal_adc_get_handle(void) {
    return tovi_hal_adc_handle;
}
