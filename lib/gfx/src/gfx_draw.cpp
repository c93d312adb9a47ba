/*
 * Draws pixels, lines, boxes, frames and bitmaps into a one-bit page buffer and hands that buffer
 * to the display page by page. Shapes are given in logical coordinates and end in span(), which
 * clips a run to the logical size, turns it into a physical run for the current rotation and
 * passes it on to be written by apply(). gfx_setup_buffer must succeed first: it needs a display
 * whose driver has already provided its description, and while the buffer is null drawing has no
 * effect. Drawn pixels stay in memory until gfx_send_buffer is called.
 */
#include "gfx_internal.h"

#include <cstring>

const GfxRotation gfx_r0 = {0};
const GfxRotation gfx_r1 = {1};
const GfxRotation gfx_r2 = {2};
const GfxRotation gfx_r3 = {3};

namespace {

// Radii above this are reduced: it is twice the display's short side, and it bounds the
// corner table on the stack.
constexpr uint32_t MaxRadius = 127;

// Set and Xor both give Clear, so with Xor the unset pixels of an opaque bitmap or glyph are
// cleared, not left as they were.
uint8_t opposite(uint8_t color) {
    return color == GfxColorClear ? uint8_t{GfxColorSet} : uint8_t{GfxColorClear};
}

// Xor flips a pixel on each visit, so a shape that touched a pixel twice would leave it unchanged.
// The shapes below therefore take care to visit their pixels once.
void apply(uint8_t* byte, uint8_t mask, uint8_t color) {
    switch(color) {
    case GfxColorClear: *byte = static_cast<uint8_t>(*byte & ~mask); break;
    case GfxColorXor: *byte = static_cast<uint8_t>(*byte ^ mask); break;
    default: *byte = static_cast<uint8_t>(*byte | mask); break;
    }
}

// Physical spans; callers have clipped them to the buffer.
void phys_hspan(Gfx* g, uint32_t px, uint32_t py, uint32_t len, uint8_t color) {
    // A buffer byte holds eight rows of one column, bit 0 at the top, and a page is pixel_width
    // bytes long. Row 10 is thus in page 1 under mask 0x04, and a horizontal run uses one mask for
    // its whole length.
    uint8_t* row = g->buffer + (py >> 3) * g->pixel_width;
    const uint8_t mask = static_cast<uint8_t>(1U << (py & 7U));
    for(uint32_t x = px; x < px + len; x++) apply(&row[x], mask, color);
}

// Writes up to eight rows per step by covering the part of the run that lies in one page. For py 5
// and len 10 the first step takes 3 rows with mask 0xE0, the second takes 7 rows of the next page
// with mask 0x7F.
void phys_vspan(Gfx* g, uint32_t px, uint32_t py, uint32_t len, uint8_t color) {
    uint32_t y = py;
    const uint32_t end = py + len;
    while(y < end) {
        const uint32_t bit = y & 7U;
        const uint32_t n = (8U - bit) < (end - y) ? (8U - bit) : (end - y);
        const uint8_t mask = static_cast<uint8_t>(((1U << n) - 1U) << bit);
        apply(&g->buffer[(y >> 3) * g->pixel_width + px], mask, color);
        y += n;
    }
}

// A logical run of len pixels from (x, y), horizontal or vertical, clipped and turned into
// the physical run of the current rotation.
void span(Gfx* g, int64_t x, int64_t y, int64_t len, bool vertical, uint8_t color) {
    if(!g || !g->buffer || len <= 0) return;
    // Clipping is done in 64 bits, so a 32-bit start plus a 32-bit length cannot overflow before
    // it is compared with the edge.
    const int64_t w = g->width;
    const int64_t h = g->height;
    int64_t a0;
    int64_t a1;
    if(vertical) {
        if(x < 0 || x >= w) return;
        a0 = y < 0 ? 0 : y;
        a1 = y + len > h ? h : y + len;
    } else {
        if(y < 0 || y >= h) return;
        a0 = x < 0 ? 0 : x;
        a1 = x + len > w ? w : x + len;
    }
    if(a0 >= a1) return;
    // The clipped range [a0, a1) is non-negative and inside the logical size here, so the casts to
    // unsigned lose nothing. The physical spans rely on this, as they do no checks of their own.
    const auto n = static_cast<uint32_t>(a1 - a0);
    const auto pw = static_cast<uint32_t>(g->pixel_width);
    const auto ph = static_cast<uint32_t>(g->pixel_height);
    const auto first = static_cast<uint32_t>(a0);
    const auto last = static_cast<uint32_t>(a1 - 1);
    const auto across = static_cast<uint32_t>(vertical ? x : y);
    switch(g->rotation->quarter_turns) {
    case 1:  // logical (x, y) -> physical (pw - 1 - y, x)
        // Where an axis is mirrored, the run's last pixel becomes its physical start. With pw 128,
        // a vertical run at x 10 covering y 0 to 19 becomes a horizontal run from column 108, 20
        // pixels long, on row 10.
        if(vertical) phys_hspan(g, pw - 1 - last, across, n, color);
        else phys_vspan(g, pw - 1 - across, first, n, color);
        break;
    case 2:  // -> (pw - 1 - x, ph - 1 - y)
        if(vertical) phys_vspan(g, pw - 1 - across, ph - 1 - last, n, color);
        else phys_hspan(g, pw - 1 - last, ph - 1 - across, n, color);
        break;
    case 3:  // -> (y, ph - 1 - x)
        if(vertical) phys_hspan(g, first, ph - 1 - across, n, color);
        else phys_vspan(g, across, ph - 1 - last, n, color);
        break;
    default:
        if(vertical) phys_vspan(g, across, first, n, color);
        else phys_hspan(g, first, across, n, color);
        break;
    }
}

void pixel(Gfx* g, int64_t x, int64_t y, uint8_t color) { span(g, x, y, 1, false, color); }

// Must follow a change of rotation or pixel size, because clipping uses width and height. A 128x64
// buffer with an odd quarter turn becomes 64x128.
void update_logical_size(Gfx* g) {
    const bool quarter = (g->rotation->quarter_turns & 1U) != 0;
    g->width = quarter ? g->pixel_height : g->pixel_width;
    g->height = quarter ? g->pixel_width : g->pixel_height;
}

// Needs w and h of at least 1, or shorter - 1 would wrap. The limit keeps the corner centres from
// crossing: a 10x6 shape gets a radius of at most 2, and a shape one pixel thick gets 0.
uint32_t fit_radius(uint32_t w, uint32_t h, uint32_t r) {
    const uint32_t shorter = w < h ? w : h;
    const uint32_t limit = (shorter - 1) / 2;
    if(r > limit) r = limit;
    return r > MaxRadius ? MaxRadius : r;
}

// extent[b] = how far a quarter circle of radius r reaches sideways b rows from its centre
// row (midpoint circle, the same pixels the rounded frame draws).
void quarter_extents(uint32_t r, uint8_t* extent) {
    // Entries above r are left unset, so a caller may index the table with 0 to r and no further.
    for(uint32_t i = 0; i <= r; i++) extent[i] = 0;
    int32_t x = 0;
    auto y = static_cast<int32_t>(r);
    int32_t d = 1 - y;
    while(x <= y) {
        // The walk covers one eighth of the circle and fills both mirrored rows. A row can be met
        // several times, so the larger reach is kept. For r 3 the walk visits (0,3), (1,3) and
        // (2,2), giving reaches 3, 3, 2, 1 for rows 0 to 3.
        if(extent[y] < x) extent[y] = static_cast<uint8_t>(x);
        if(extent[x] < y) extent[x] = static_cast<uint8_t>(y);
        x++;
        if(d < 0) {
            d += 2 * x + 1;
        } else {
            y--;
            d += 2 * (x - y) + 1;
        }
    }
}

} // namespace

// Resets the drawing state before checking the arguments, so a failed call leaves a null buffer
// and zero size, not the previous set-up. The buffer and the rotation record are kept by pointer
// and must stay alive while the Gfx is used.
bool gfx_setup_buffer(Gfx* gfx, uint8_t* buffer, size_t buffer_size,
                      const GfxRotation* rotation) {
    if(!gfx) return false;
    const GfxDisplayInfo* info = gfx->display.display_info;
    gfx->buffer = nullptr;
    gfx->pixel_width = 0;
    gfx->pixel_height = 0;
    gfx->width = 0;
    gfx->height = 0;
    gfx->rotation = rotation ? rotation : &gfx_r0;
    gfx->font = nullptr;
    gfx->draw_color = GfxColorSet;
    gfx->font_direction = GfxFontDirectionLeftToRight;
    gfx->bitmap_transparent = false;
    gfx->font_transparent = false;
    if(!info || !buffer) return false;
    // One tile is 8 bytes, so 16 by 8 tiles need exactly 1024 bytes. A larger buffer is refused as
    // well as a smaller one.
    const size_t needed = size_t{info->tile_width} * 8U * info->tile_height;
    if(needed == 0 || buffer_size != needed) return false;
    gfx->buffer = buffer;
    gfx->pixel_width = static_cast<uint16_t>(info->tile_width * 8U);
    gfx->pixel_height = static_cast<uint16_t>(info->tile_height * 8U);
    update_logical_size(gfx);
    // Comes last because the clear takes its length from the buffer pointer and pixel sizes set
    // above.
    gfx_clear_buffer(gfx);
    return true;
}

uint8_t* gfx_get_buffer(Gfx* gfx) { return gfx ? gfx->buffer : nullptr; }

size_t gfx_get_buffer_size(const Gfx* gfx) {
    return gfx && gfx->buffer ? size_t{gfx->pixel_width} * gfx->pixel_height / 8U : 0;
}

uint8_t gfx_get_buffer_tile_width(const Gfx* gfx) {
    return gfx ? static_cast<uint8_t>(gfx->pixel_width / 8U) : 0;
}

uint8_t gfx_get_buffer_tile_height(const Gfx* gfx) {
    return gfx ? static_cast<uint8_t>(gfx->pixel_height / 8U) : 0;
}

void gfx_clear_buffer(Gfx* gfx) {
    if(gfx && gfx->buffer) std::memset(gfx->buffer, 0, gfx_get_buffer_size(gfx));
}

// Pages are sent in physical order with the physical width, since rotation was already applied
// when the pixels were drawn.
void gfx_send_buffer(Gfx* gfx) {
    if(!gfx || !gfx->buffer) return;
    const uint8_t tiles = gfx_get_buffer_tile_width(gfx);
    const uint8_t pages = gfx_get_buffer_tile_height(gfx);
    for(uint8_t page = 0; page < pages; page++) {
        gfx_display_draw_tile(&gfx->display, 0, page, tiles,
                              gfx->buffer + size_t{page} * gfx->pixel_width);
    }
}

void gfx_init_display(Gfx* gfx) {
    if(gfx) gfx_display_init(&gfx->display);
}

void gfx_set_power_save(Gfx* gfx, uint8_t on) {
    if(gfx) gfx_display_set_power_save(&gfx->display, on);
}

// Pixels already in the buffer are not turned; the new rotation affects later drawing. A null
// rotation keeps the current one.
void gfx_set_display_rotation(Gfx* gfx, const GfxRotation* rotation) {
    if(!gfx || !rotation) return;
    gfx->rotation = rotation;
    update_logical_size(gfx);
}

uint16_t gfx_get_display_width(const Gfx* gfx) { return gfx ? gfx->width : 0; }
uint16_t gfx_get_display_height(const Gfx* gfx) { return gfx ? gfx->height : 0; }

void gfx_set_draw_color(Gfx* gfx, uint8_t color) {
    if(!gfx) return;
    gfx->draw_color = (color == GfxColorClear || color == GfxColorXor) ? color : uint8_t{GfxColorSet};
}

void gfx_set_bitmap_mode(Gfx* gfx, bool transparent) {
    if(gfx) gfx->bitmap_transparent = transparent;
}

// The box is half open: x1 and y1 lie just outside it. On a display 128 wide, x from 127 to 130
// can intersect while x from 128 to 130 cannot, and an empty or reversed box never does.
bool gfx_is_intersection(const Gfx* gfx, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    if(!gfx) return false;
    return x0 < x1 && y0 < y1 && x1 > 0 && y1 > 0 && x0 < int32_t{gfx->width} &&
           y0 < int32_t{gfx->height};
}

void gfx_draw_pixel(Gfx* gfx, int32_t x, int32_t y) {
    if(gfx) pixel(gfx, x, y, gfx->draw_color);
}

void gfx_draw_hline(Gfx* gfx, int32_t x, int32_t y, uint32_t length) {
    if(gfx) span(gfx, x, y, length, false, gfx->draw_color);
}

void gfx_draw_vline(Gfx* gfx, int32_t x, int32_t y, uint32_t length) {
    if(gfx) span(gfx, x, y, length, true, gfx->draw_color);
}

void gfx_draw_hvline(Gfx* gfx, int32_t x, int32_t y, uint32_t length, uint8_t direction) {
    if(!gfx || length == 0) return;
    // The start pixel is part of the line, so going left or up begins length - 1 earlier. With x
    // 10 and length 4, a left line covers columns 7 to 10.
    const int64_t back = int64_t{length} - 1;
    switch(direction & 3U) {
    case GfxLineRight: span(gfx, x, y, length, false, gfx->draw_color); break;
    case GfxLineDown: span(gfx, x, y, length, true, gfx->draw_color); break;
    case GfxLineLeft: span(gfx, x - back, y, length, false, gfx->draw_color); break;
    default: span(gfx, x, y - back, length, true, gfx->draw_color); break;
    }
}

void gfx_draw_line(Gfx* gfx, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    if(!gfx) return;
    const int64_t dx = int64_t{x1} - x0;
    const int64_t dy = int64_t{y1} - y0;
    const bool x_major = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy);
    // Walk the major axis; the minor coordinate of step i is the nearest to the ideal
    // line (midpoint rule), computed directly so only on-screen steps are visited.
    const int64_t major0 = x_major ? x0 : y0;
    // From here on the line is described by a major and a minor axis, so one loop serves flat and
    // steep lines. Signs are split off, leaving unsigned distances for the division below.
    const int64_t minor0 = x_major ? y0 : x0;
    const int64_t dmajor = x_major ? dx : dy;
    const int64_t dminor = x_major ? dy : dx;
    const int64_t smajor = dmajor < 0 ? -1 : 1;
    const int64_t sminor = dminor < 0 ? -1 : 1;
    const auto amajor = static_cast<uint64_t>(dmajor < 0 ? -dmajor : dmajor);
    const auto aminor = static_cast<uint64_t>(dminor < 0 ? -dminor : dminor);
    const int64_t limit = x_major ? gfx->width : gfx->height;
    // Steps i in [0, amajor] with major0 + smajor * i inside [0, limit).
    int64_t lo;
    int64_t hi;
    // Solves for the steps whose major coordinate is on screen. Going right from -5 on a width of
    // 128, that is steps 5 to 132, then cut to the line's own length.
    if(smajor > 0) {
        lo = -major0;
        hi = limit - 1 - major0;
    } else {
        lo = major0 - (limit - 1);
        hi = major0;
    }
    if(lo < 0) lo = 0;
    if(hi > static_cast<int64_t>(amajor)) hi = static_cast<int64_t>(amajor);
    for(int64_t i = lo; i <= hi; i++) {
        int64_t offset = 0;
        // A line whose ends coincide has amajor 0; the check avoids dividing by zero and the
        // single step draws one pixel.
        if(amajor > 0) {
            // Both factors are below 2^32, so the product fits in 64 unsigned bits but could
            // exceed a signed 64-bit value.
            const uint64_t t = static_cast<uint64_t>(i) * aminor;
            const uint64_t r = t % amajor;
            // Halves round away from the start point. From (0,0) to (4,1) the rows are 0, 0, 1, 1,
            // 1, while the reversed call puts column 2 on row 0. An Xor line is therefore undone
            // reliably by repeating it with the same end order.
            offset = static_cast<int64_t>(t / amajor + (2 * r >= amajor ? 1 : 0));
        }
        const int64_t major = major0 + smajor * i;
        const int64_t minor = minor0 + sminor * offset;
        // The loop bounds cover the major axis alone; the minor coordinate may still be off screen
        // and is clipped by pixel().
        if(x_major) pixel(gfx, major, minor, gfx->draw_color);
        else pixel(gfx, minor, major, gfx->draw_color);
    }
}

void gfx_draw_box(Gfx* gfx, int32_t x, int32_t y, uint32_t width, uint32_t height) {
    if(!gfx || width == 0 || height == 0) return;
    // Rows are clipped before the loop so that a huge height costs no more than the display's
    // rows; span() clips the columns.
    int64_t y0 = y < 0 ? 0 : y;
    int64_t y1 = int64_t{y} + height;
    if(y1 > gfx->height) y1 = gfx->height;
    for(int64_t row = y0; row < y1; row++) span(gfx, x, row, width, false, gfx->draw_color);
}

void gfx_draw_frame(Gfx* gfx, int32_t x, int32_t y, uint32_t width, uint32_t height) {
    if(!gfx || width == 0 || height == 0) return;
    const uint8_t c = gfx->draw_color;
    span(gfx, x, y, width, false, c);
    // The conditions keep thin frames from drawing the same edge twice. The vertical edges also
    // leave out the first and last row, where the horizontal edges already hold the corners.
    if(height > 1) span(gfx, x, int64_t{y} + height - 1, width, false, c);
    if(height > 2) {
        span(gfx, x, int64_t{y} + 1, height - 2, true, c);
        if(width > 1) span(gfx, int64_t{x} + width - 1, int64_t{y} + 1, height - 2, true, c);
    }
}

void gfx_draw_rframe(Gfx* gfx, int32_t x, int32_t y, uint32_t width, uint32_t height,
                     uint32_t radius) {
    if(!gfx || width == 0 || height == 0) return;
    const uint32_t r = fit_radius(width, height, radius);
    if(r == 0) {
        gfx_draw_frame(gfx, x, y, width, height);
        return;
    }
    const uint8_t c = gfx->draw_color;
    const int64_t left = int64_t{x} + r;
    const int64_t right = int64_t{x} + width - 1 - r;
    const int64_t top = int64_t{y} + r;
    const int64_t bottom = int64_t{y} + height - 1 - r;
    // Straight edges include the arcs' axis points; the arcs below skip them.
    span(gfx, left, y, right - left + 1, false, c);
    span(gfx, left, int64_t{y} + height - 1, right - left + 1, false, c);
    span(gfx, x, top, bottom - top + 1, true, c);
    span(gfx, int64_t{x} + width - 1, top, bottom - top + 1, true, c);
    int32_t px = 0;
    auto py = static_cast<int32_t>(r);
    int32_t d = 1 - py;
    // Mirrors one arc offset into the four corners, measured from the corner centres. Offsets with
    // a zero lie on the straight edges and would be drawn a second time.
    auto corners = [&](int32_t a, int32_t b) {
        if(a == 0 || b == 0) return;
        pixel(gfx, left - a, top - b, c);
        pixel(gfx, right + a, top - b, c);
        pixel(gfx, left - a, bottom + b, c);
        pixel(gfx, right + a, bottom + b, c);
    };
    while(px <= py) {
        corners(px, py);
        // On the diagonal the swapped offset is the same pixel, and drawing it again would cancel
        // it under Xor.
        if(px != py) corners(py, px);
        px++;
        if(d < 0) {
            d += 2 * px + 1;
        } else {
            py--;
            d += 2 * (px - py) + 1;
        }
    }
}

void gfx_draw_rbox(Gfx* gfx, int32_t x, int32_t y, uint32_t width, uint32_t height,
                   uint32_t radius) {
    if(!gfx || width == 0 || height == 0) return;
    const uint32_t r = fit_radius(width, height, radius);
    if(r == 0) {
        gfx_draw_box(gfx, x, y, width, height);
        return;
    }
    // The row distance runs from 0 to r inclusive, hence one entry more than the largest radius.
    uint8_t extent[MaxRadius + 1];
    quarter_extents(r, extent);
    const int64_t left = int64_t{x} + r;
    const int64_t inner = int64_t{width} - 2 * r;  // columns between the corner centres, inclusive
    const int64_t top = int64_t{y} + r;
    const int64_t bottom = int64_t{y} + height - 1 - r;
    int64_t y0 = y < 0 ? 0 : y;
    int64_t y1 = int64_t{y} + height;
    if(y1 > gfx->height) y1 = gfx->height;
    for(int64_t row = y0; row < y1; row++) {
        // b is the distance from the nearer row of corner centres, 0 in the straight middle part,
        // so it never exceeds r and stays inside the filled table.
        int64_t b = 0;
        if(row < top) b = top - row;
        else if(row > bottom) b = row - bottom;
        const int64_t e = extent[b];
        // Widens the inner run by the reach on both sides. With x 0, width 10 and radius 3, the
        // top row has reach 1 and covers columns 2 to 7, matching the rounded frame; middle rows
        // have reach 3 and cover the full width.
        span(gfx, left - e, row, inner + 2 * e, false, gfx->draw_color);
    }
}

void gfx_draw_xbm(Gfx* gfx, int32_t x, int32_t y, uint32_t width, uint32_t height,
                  const uint8_t* bitmap) {
    if(!gfx || !bitmap || width == 0 || height == 0) return;
    // Rows are padded to whole bytes, so a bitmap 10 pixels wide takes 2 bytes per row.
    const uint32_t stride = (width + 7U) / 8U;
    const uint8_t on = gfx->draw_color;
    const uint8_t off = opposite(on);
    // Only the rows and columns on the display are visited.
    const uint32_t j0 = y < 0 ? static_cast<uint32_t>(-int64_t{y}) : 0;
    // Widened before negating, since the smallest 32-bit value has no positive counterpart. For x
    // -3 the loop starts at bitmap column 3; a start past the width skips the row.
    const uint32_t i0 = x < 0 ? static_cast<uint32_t>(-int64_t{x}) : 0;
    for(uint32_t j = j0; j < height && int64_t{y} + j < gfx->height; j++) {
        const uint8_t* row = bitmap + size_t{j} * stride;
        for(uint32_t i = i0; i < width && int64_t{x} + i < gfx->width; i++) {
            // The lowest bit is the leftmost pixel, the reverse of the font bitmaps.
            const bool set = (row[i / 8U] >> (i & 7U)) & 1U;
            if(set) pixel(gfx, int64_t{x} + i, int64_t{y} + j, on);
            else if(!gfx->bitmap_transparent) pixel(gfx, int64_t{x} + i, int64_t{y} + j, off);
        }
    }
}

// Shared with the text module.
void gfx_internal_pixel(Gfx* gfx, int64_t x, int64_t y, uint8_t color) { pixel(gfx, x, y, color); }
uint8_t gfx_internal_opposite(uint8_t color) { return opposite(color); }
