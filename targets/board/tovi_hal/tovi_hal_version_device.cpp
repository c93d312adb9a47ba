/*
 * Decides whether the image matches the board by comparing its target number with the hardware's,
 * accepting 0 as well.
 */
#include "tovi_hal_version_device.h"

#include "tovi_hal_version.h"

uint8_t tovi_hal_version_device_get_target(void) {
    return version_get_target(tovi_hal_version_get_firmware_version());
}

bool tovi_hal_version_do_i_belong_here(void) {
    uint8_t target = tovi_hal_version_get_hw_target();
    // 0: unprogrammed or unknown OTP.
    return target == tovi_hal_version_device_get_target() || target == 0;
}
