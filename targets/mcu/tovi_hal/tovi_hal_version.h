#pragma once

#include "version.h"

#ifdef __cplusplus
extern "C" {
#endif

// The firmware version record of this image; never null.
const Version* tovi_hal_version_get_firmware_version(void);

#ifdef __cplusplus
}
#endif
