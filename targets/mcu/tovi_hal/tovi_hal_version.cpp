#include "tovi_hal_version.h"

const Version* tovi_hal_version_get_firmware_version(void) {
    return version_get();
}
