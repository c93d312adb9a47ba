#include "float_tools.h"

#include <math.h>

bool float_is_equal(float a, float b) {
    const float epsilon = 1.1920928955078125e-07f;
    // The larger magnitude without fmaxf (the image would carry it and its classifier): a NaN
    // in either makes a - b NaN, so the answer is false whichever the bound.
    const float x = fabsf(a), y = fabsf(b);
    return fabsf(a - b) <= (x > y ? x : y) * epsilon;
}
