#pragma once
// The constant icon record of the asset data. Each frame is in the icon encoding: byte 0
// is 0 and the XBM bitmap follows (rows top to bottom, ceil(width / 8) bytes a row, bit 0
// the leftmost pixel), or byte 0 is 1, byte 1 reserved, bytes 2-3 the little-endian
// length of the LZSS stream that follows.

#include <cstdint>

struct Icon {
    const uint16_t width;
    const uint16_t height;
    const uint8_t frame_count;
    const uint8_t frame_rate;
    const uint8_t* const* frames;
};
