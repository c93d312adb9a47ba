#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

// Debug access in sleep, stop and standby, with the debug pins configured for it.
void ll_debug_low_power_keep_alive(bool enabled);

#ifdef __cplusplus
}
#endif
