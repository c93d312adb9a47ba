#pragma once
#include "gfx/gfx.h"

// One logical pixel in an explicit colour, clipped.
void gfx_internal_pixel(Gfx* gfx, int64_t x, int64_t y, uint8_t color);
uint8_t gfx_internal_opposite(uint8_t color);
