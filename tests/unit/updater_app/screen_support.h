#pragma once
// Canvases on the null display, the progress view drawn into them, and pixel regions.

#include <string>

#include "gui/canvas_i.h"
#include "gui/view_i.h"
#include "updater_i.h"
#include "views/updater_main.h"

namespace updater_test {

inline Canvas* make_canvas() {
    canvas_set_display_setup(canvas_display_setup_null);
    Canvas* canvas = canvas_init();
    canvas_reset(canvas);
    canvas_frame_set(canvas, 0, 0, 128, 64);
    return canvas;
}

inline void blank(Canvas* canvas) {
    canvas_reset(canvas);
    canvas_frame_set(canvas, 0, 0, 128, 64);
}

inline bool pixel(const uint8_t* buffer, int x, int y) {
    return (buffer[(y / 8) * 128 + x] >> (y % 8)) & 1;
}
inline bool pixel(Canvas* canvas, int x, int y) {
    return pixel(canvas_get_buffer(canvas), x, y);
}

struct Box {
    int x0 = 1000, y0 = 1000, x1 = -1, y1 = -1; // inclusive ink bounds; x1 < 0: no ink
    bool empty() const { return x1 < 0; }
};

// Ink bounds inside [x, x + w) x [y, y + h).
inline Box ink(Canvas* canvas, int x, int y, int w, int h) {
    Box b;
    for(int j = y; j < y + h; j++) {
        for(int i = x; i < x + w; i++) {
            if(!pixel(canvas, i, j)) continue;
            b.x0 = std::min(b.x0, i), b.y0 = std::min(b.y0, j);
            b.x1 = std::max(b.x1, i), b.y1 = std::max(b.y1, j);
        }
    }
    return b;
}

// The pixels of [x, x + w) x [y, y + h) that differ between two canvases, as "x,y ".
inline std::string region_diff(Canvas* a, Canvas* b, int x, int y, int w, int h) {
    std::string out;
    for(int j = y; j < y + h; j++) {
        for(int i = x; i < x + w; i++) {
            if(pixel(a, i, j) != pixel(b, i, j)) out += std::to_string(i) + "," + std::to_string(j) + " ";
        }
    }
    return out;
}

// The icon alone at (x, y) on a blank canvas.
inline void draw_icon_alone(Canvas* canvas, int x, int y, const Icon* icon) {
    blank(canvas);
    canvas_draw_icon(canvas, x, y, icon);
}

inline void draw_view(UpdaterMainView* main_view, Canvas* canvas) {
    blank(canvas);
    view_draw(updater_main_get_view(main_view), canvas);
}

} // namespace updater_test
