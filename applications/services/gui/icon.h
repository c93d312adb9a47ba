// Icon assets: constant records whose frames are in the icon encoding.
#pragma once

#include <stdint.h>

#include "assets_icon.h"

#ifdef __cplusplus
extern "C" {
#endif

uint16_t icon_get_width(const Icon* instance);
uint16_t icon_get_height(const Icon* instance);
const uint8_t* icon_get_frame_data(const Icon* instance, uint32_t frame);

#ifdef __cplusplus
}
#endif
