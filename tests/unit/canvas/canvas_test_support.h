#pragma once
// A canvas on the null display, with its frame over the whole screen, and pixel access.

#include <string>
#include <vector>

#include "gui/canvas_i.h"
#include "test_util.h"

namespace canvas_test {

inline Canvas* make_canvas() {
    canvas_set_display_setup(canvas_display_setup_null);
    Canvas* canvas = canvas_init();
    canvas_reset(canvas);
    canvas_frame_set(canvas, 0, 0, 128, 64);
    return canvas;
}

inline bool pixel(Canvas* canvas, int x, int y) {
    return (canvas_get_buffer(canvas)[(y / 8) * 128 + x] >> (y % 8)) & 1;
}

inline size_t count(Canvas* canvas) {
    size_t n = 0;
    for(size_t i = 0; i < 1024; i++) n += static_cast<size_t>(__builtin_popcount(canvas_get_buffer(canvas)[i]));
    return n;
}

// Every pixel that differs, as "x,y" (empty when the pictures match).
inline std::string diff(Canvas* a, Canvas* b) {
    std::string out;
    for(int y = 0; y < 64; y++) {
        for(int x = 0; x < 128; x++) {
            if(pixel(a, x, y) != pixel(b, x, y)) out += std::to_string(x) + "," + std::to_string(y) + " ";
        }
    }
    return out;
}

} // namespace canvas_test
