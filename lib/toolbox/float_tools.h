#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

// Equal within one single-precision epsilon relative to the larger magnitude; so no
// non-zero value equals zero.
bool float_is_equal(float a, float b);

#ifdef __cplusplus
}
#endif
