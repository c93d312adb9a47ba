// The analog-to-digital converter's handle.
#pragma once

#include "core/mutex.h"
#include "ll/ll_adc.h"

#ifdef __cplusplus
extern "C" {
#endif

// Input channels of the converter; the pin table names the channel of each header pin.
typedef enum {
    ToviHalAdcChannelVREFINT = 0,
    ToviHalAdcChannel1 = 1,
    ToviHalAdcChannel2 = 2,
    ToviHalAdcChannel3 = 3,
    ToviHalAdcChannel4 = 4,
    ToviHalAdcChannel5 = 5,
    ToviHalAdcChannel6 = 6,
    ToviHalAdcChannel7 = 7,
    ToviHalAdcChannel8 = 8,
    ToviHalAdcChannel9 = 9,
    ToviHalAdcChannel10 = 10,
    ToviHalAdcChannel11 = 11,
    ToviHalAdcChannel12 = 12,
    ToviHalAdcChannel13 = 13,
    ToviHalAdcChannel14 = 14,
    ToviHalAdcChannel15 = 15,
    ToviHalAdcChannel16 = 16,
    ToviHalAdcChannelTEMPSENSOR = 17,
    ToviHalAdcChannelVBAT = 18,
    ToviHalAdcChannelNone = 22,
} ToviHalAdcChannel;

// Full-scale reference of a conversion.
typedef enum {
    ToviHalAdcScale2048 = 0, // the 2.048 V internal reference
    ToviHalAdcScale2500 = 1, // the 2.5 V internal reference
} ToviHalAdcScale;

typedef struct {
    LlAdc adc;
    ToviMutex* mutex;
    ToviHalAdcScale full_scale;
} ToviHalAdcHandle;

void tovi_hal_adc_init(void);
// The handle made by tovi_hal_adc_init.
ToviHalAdcHandle* tovi_hal_adc_get_handle(void);

#ifdef __cplusplus
}
#endif
