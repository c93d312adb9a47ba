// The vibration motor: one push-pull pin.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

void tovi_hal_vibro_on(bool value);

#ifdef __cplusplus
}
#endif
