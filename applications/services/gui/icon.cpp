/*
 * Gives the size and frame data of constant icon records; a frame index must be below frame_count,
 * so 3 frames allow 0 to 2.
 */
#include "icon.h"

#include "core/check.h"

extern "C" uint16_t icon_get_width(const Icon* instance) {
    tovi_check(instance);
    return instance->width;
}

extern "C" uint16_t icon_get_height(const Icon* instance) {
    tovi_check(instance);
    return instance->height;
}

extern "C" const uint8_t* icon_get_frame_data(const Icon* instance, uint32_t frame) {
    tovi_check(instance);
    tovi_check(frame < instance->frame_count);
    return instance->frames[frame];
}
