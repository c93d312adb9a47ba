// The board's side of the device version: the hardware target this image is built for.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The image's own hardware target number (the build constant VANTREL_HW_TARGET, carried
// in the firmware version record).
uint8_t tovi_hal_version_device_get_target(void);

#ifdef __cplusplus
}
#endif
