/*
 * Compares two floats with a tolerance that scales with their magnitude.
 */
#include "float_tools.h"

#include <math.h>

bool float_is_equal(float a, float b) {
    const float epsilon = 1.1920928955078125e-07f;
    return fabsf(a - b) <= fmaxf(fabsf(a), fabsf(b)) * epsilon;
}
