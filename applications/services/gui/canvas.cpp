/*
 * Keeps a frame buffer for the display and draws text, shapes and icons into it through the gfx
 * library. canvas_init runs the installed display setup, attaches the buffer and sends a blank
 * screen. Drawing calls that take a position add the frame origin set by canvas_frame_set, while
 * colour, font and bitmap mode stay in the gfx state until changed. Drawing alters memory;
 * canvas_commit then sends the buffer and calls the registered observers. The canvas mutex guards
 * the observer list, and drawing does not take it.
 */
#include "canvas_i.h"

#include <stdlib.h>

#include "core/check.h"
#include "u8g2_glue.h"

namespace {

// The 128x64 page-layout panel as far as the frame buffer is concerned.
constexpr GfxDisplayInfo canvas_null_display_info = {
    0, 1, 150, 50, 1, 1, 50, 120, 4000000, 0, 4, 40, 80, 16, 8, 0, 4, 128, 64,
};

// Answers just the memory setup message, which hands gfx the panel description. Other messages
// return 0 and do nothing, so init and power calls need no hardware.
uint8_t canvas_null_display_cb(GfxDisplay* display, uint8_t msg, uint8_t, void*) {
    if(msg != GfxMsgDisplaySetupMemory) return 0;
    gfx_display_helper_setup_memory(display, &canvas_null_display_info);
    return 1;
}

CanvasDisplaySetup canvas_display_setup = u8g2_display_setup_st756x_vantrel;

// Indexed by Font, so the entries must keep the order of that enum.
const GfxFont* const canvas_fonts[FontTotalNumber] = {
    &gfx_font_primary,
    &gfx_font_secondary,
    &gfx_font_keyboard,
    &gfx_font_big_numbers,
};

const GfxRotation* canvas_rotation(CanvasOrientation orientation) {
    switch(orientation) {
    case CanvasOrientationHorizontal: return &gfx_r0;
    case CanvasOrientationHorizontalFlip: return &gfx_r2;
    case CanvasOrientationVertical: return &gfx_r3;
    case CanvasOrientationVerticalFlip: return &gfx_r1;
    }
    // Reached by a value outside the enum, for which there is no rotation to return.
    tovi_crash(NULL);
}

bool canvas_is_vertical(CanvasOrientation orientation) {
    return orientation == CanvasOrientationVertical || orientation == CanvasOrientationVerticalFlip;
}

// Adds in unsigned arithmetic because offset_x is a size_t that may hold a wrapped negative
// origin. An origin of -1 has 0xFFFFFFFF in its low 32 bits, so x = 5 gives 4. An unsigned sum
// wraps by definition, where a signed one could overflow.
int32_t canvas_x(const Canvas* canvas, int32_t x) {
    return (int32_t)((uint32_t)x + (uint32_t)canvas->offset_x);
}

int32_t canvas_y(const Canvas* canvas, int32_t y) {
    return (int32_t)((uint32_t)y + (uint32_t)canvas->offset_y);
}

} // namespace

extern "C" void canvas_display_setup_null(GfxDisplay* display) {
    gfx_display_setup(display, canvas_null_display_cb, gfx_cad_001, gfx_msg_cb_none, gfx_msg_cb_none);
}

extern "C" void canvas_set_display_setup(CanvasDisplaySetup setup) {
    canvas_display_setup = setup ? setup : canvas_display_setup_null;
}

extern "C" Canvas* canvas_init(void) {
    Canvas* canvas = (Canvas*)malloc(sizeof(Canvas));
    canvas->compress_icon = compress_icon_alloc(1024);
    canvas->mutex = tovi_mutex_alloc(ToviMutexTypeNormal);

    // The display record has to be filled before the buffer is attached, and both must be done
    // before the display is initialised and cleared.
    canvas_display_setup(&canvas->fb.display);
    tovi_check(gfx_setup_buffer(&canvas->fb, canvas->buffer, sizeof(canvas->buffer), &gfx_r0));
    // Written directly, to match gfx_r0 above: canvas_set_orientation compares with the stored
    // value, and none has been stored yet.
    canvas->orientation = CanvasOrientationHorizontal;

    gfx_init_display(&canvas->fb);
    gfx_set_power_save(&canvas->fb, 0);
    canvas_clear(canvas);
    canvas_commit(canvas);
    return canvas;
}

extern "C" void canvas_free(Canvas* canvas) {
    tovi_check(canvas);
    while(canvas->canvas_callback_pair) {
        CanvasCallbackPair* pair = canvas->canvas_callback_pair;
        // The head moves on before the pair is freed, since next cannot be read afterwards.
        canvas->canvas_callback_pair = pair->next;
        free(pair);
    }
    compress_icon_free(canvas->compress_icon);
    tovi_mutex_free(canvas->mutex);
    free(canvas);
}

// Brings back the drawing defaults for a new picture. Frame, orientation and bitmap mode stay as
// they are, so code that changes them has to set them back itself.
extern "C" void canvas_reset(Canvas* canvas) {
    tovi_check(canvas);
    canvas_clear(canvas);
    canvas_set_color(canvas, ColorBlack);
    canvas_set_font(canvas, FontSecondary);
    canvas_set_font_direction(canvas, CanvasDirectionLeftToRight);
}

// Observers get the live buffer, not a copy, with the newest registration called first. They run
// with the mutex held, so the list cannot change during the walk, and a slow observer delays the
// commit as well as adding and removing.
extern "C" void canvas_commit(Canvas* canvas) {
    tovi_check(canvas);
    gfx_send_buffer(&canvas->fb);
    tovi_check(tovi_mutex_acquire(canvas->mutex, ToviWaitForever) == ToviStatusOk);
    for(CanvasCallbackPair* pair = canvas->canvas_callback_pair; pair; pair = pair->next) {
        pair->callback(canvas_get_buffer(canvas), canvas_get_buffer_size(canvas), canvas->orientation,
                       pair->context);
    }
    tovi_check(tovi_mutex_release(canvas->mutex) == ToviStatusOk);
}

extern "C" uint8_t* canvas_get_buffer(Canvas* canvas) {
    tovi_check(canvas);
    return gfx_get_buffer(&canvas->fb);
}

// A tile is 8x8 pixels at one bit each, hence 8 bytes: 16 by 8 tiles on a 128x64 panel give 1024
// bytes.
extern "C" size_t canvas_get_buffer_size(const Canvas* canvas) {
    tovi_check(canvas);
    return (size_t)gfx_get_buffer_tile_width(&canvas->fb) * gfx_get_buffer_tile_height(&canvas->fb) * 8;
}

// The origin shifts later drawing: with offset_y 13, a box at y 2 lands on row 15. The size is
// only recorded, for canvas_width and canvas_height to report.
extern "C" void canvas_frame_set(Canvas* canvas, int32_t offset_x, int32_t offset_y, size_t width, size_t height) {
    tovi_check(canvas);
    canvas->offset_x = (size_t)offset_x;
    canvas->offset_y = (size_t)offset_y;
    canvas->width = width;
    canvas->height = height;
}

extern "C" size_t canvas_width(const Canvas* canvas) {
    tovi_check(canvas);
    return canvas->width;
}

extern "C" size_t canvas_height(const Canvas* canvas) {
    tovi_check(canvas);
    return canvas->height;
}

extern "C" size_t canvas_current_font_height(const Canvas* canvas) {
    tovi_check(canvas);
    size_t height = gfx_get_max_char_height(&canvas->fb);
    // The small font's tallest glyph touches the next line without one spare row.
    if(canvas->fb.font == &gfx_font_secondary) height += 1;
    return height;
}

extern "C" void canvas_clear(Canvas* canvas) {
    tovi_check(canvas);
    gfx_clear_buffer(&canvas->fb);
}

extern "C" void canvas_set_color(Canvas* canvas, Color color) {
    tovi_check(canvas);
    gfx_set_draw_color(&canvas->fb, (uint8_t)color);
}

extern "C" void canvas_set_font_direction(Canvas* canvas, CanvasDirection direction) {
    tovi_check(canvas);
    gfx_set_font_direction(&canvas->fb, (uint8_t)direction);
}

extern "C" void canvas_set_font(Canvas* canvas, Font font) {
    tovi_check(canvas);
    gfx_set_font_mode(&canvas->fb, true);
    // The unsigned cast turns a negative value into a huge one, so one comparison guards both ends
    // of the table.
    if((unsigned)font >= FontTotalNumber) tovi_crash(NULL);
    gfx_set_font(&canvas->fb, canvas_fonts[font]);
}

extern "C" void canvas_set_bitmap_mode(Canvas* canvas, bool alpha) {
    tovi_check(canvas);
    gfx_set_bitmap_mode(&canvas->fb, alpha);
}

extern "C" void canvas_set_orientation(Canvas* canvas, CanvasOrientation orientation) {
    tovi_check(canvas);
    // Without a change nothing is swapped, so repeated calls cannot flip the frame back and forth.
    if(orientation == canvas->orientation) return;
    const GfxRotation* rotation = canvas_rotation(orientation);
    // Width and height trade places only between a horizontal and a vertical orientation: 128x64
    // becomes 64x128, while a plain flip keeps the size. The origin is not adjusted.
    if(canvas_is_vertical(orientation) != canvas_is_vertical(canvas->orientation)) {
        size_t width = canvas->width;
        canvas->width = canvas->height;
        canvas->height = width;
    }
    gfx_set_display_rotation(&canvas->fb, rotation);
    canvas->orientation = orientation;
}

extern "C" CanvasOrientation canvas_get_orientation(const Canvas* canvas) {
    tovi_check(canvas);
    return canvas->orientation;
}

// Turns the anchor point into the left end of the baseline, using the current font, so the font
// must be set first. The width shift assumes text running left to right.
extern "C" void canvas_draw_str_aligned(Canvas* canvas, int32_t x, int32_t y, Align horizontal, Align vertical,
                                        const char* str) {
    tovi_check(canvas);
    if(!str) return;
    x = canvas_x(canvas, x);
    y = canvas_y(canvas, y);

    switch(horizontal) {
    case AlignLeft: break;
    case AlignRight: x -= gfx_get_utf8_width(&canvas->fb, str); break;
    case AlignCenter: x -= gfx_get_utf8_width(&canvas->fb, str) >> 1; break;
    default: tovi_crash(NULL);
    }

    switch(vertical) {
    // y is the baseline when drawing, so top alignment moves it down by the ascent: with an ascent
    // of 8, y = 10 becomes 18, and centring gives 14. Bottom alignment puts the baseline itself at
    // y.
    case AlignTop: y += gfx_get_ascent(&canvas->fb); break;
    case AlignBottom: break;
    case AlignCenter: y += gfx_get_ascent(&canvas->fb) / 2; break;
    default: tovi_crash(NULL);
    }

    gfx_draw_utf8(&canvas->fb, x, y, str);
}

extern "C" uint16_t canvas_string_width(Canvas* canvas, const char* str) {
    tovi_check(canvas);
    if(!str) return 0;
    return gfx_get_utf8_width(&canvas->fb, str);
}

extern "C" void canvas_draw_box(Canvas* canvas, int32_t x, int32_t y, size_t width, size_t height) {
    tovi_check(canvas);
    gfx_draw_box(&canvas->fb, canvas_x(canvas, x), canvas_y(canvas, y), (uint16_t)width, (uint16_t)height);
}

extern "C" void canvas_draw_rframe(Canvas* canvas, int32_t x, int32_t y, size_t width, size_t height,
                                   size_t radius) {
    tovi_check(canvas);
    gfx_draw_rframe(&canvas->fb, canvas_x(canvas, x), canvas_y(canvas, y), (uint16_t)width, (uint16_t)height,
                    (uint16_t)radius);
}

extern "C" void canvas_draw_line(Canvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    tovi_check(canvas);
    gfx_draw_line(&canvas->fb, canvas_x(canvas, x1), canvas_y(canvas, y1), canvas_x(canvas, x2),
                  canvas_y(canvas, y2));
}

extern "C" void canvas_draw_icon(Canvas* canvas, int32_t x, int32_t y, const Icon* icon) {
    tovi_check(canvas);
    tovi_check(icon);
    x = canvas_x(canvas, x);
    y = canvas_y(canvas, y);

    uint8_t* bitmap = NULL;
    compress_icon_decode(canvas->compress_icon, icon_get_frame_data(icon, 0), &bitmap);

    const int32_t width = icon_get_width(icon);
    const int32_t height = icon_get_height(icon);
    // Skips the pixel loop when the icon lies wholly outside the drawable area.
    if(!gfx_is_intersection(&canvas->fb, x, y, x + width, y + height)) return;

    Gfx* fb = &canvas->fb;
    const uint8_t color = fb->draw_color;
    // Clear bits are painted in the opposite of the draw colour; XOR counts as a set colour here,
    // so its background is clear.
    const uint8_t background = color == GfxColorClear ? (uint8_t)GfxColorSet : (uint8_t)GfxColorClear;
    // Rows start on whole bytes, lowest bit leftmost. A 10-pixel row takes (10 + 7) / 8 = 2 bytes,
    // and column 9 is bit 1 of the second byte.
    const size_t stride = ((size_t)width + 7) / 8;
    for(int32_t row = 0; row < height; row++) {
        const uint8_t* bits = bitmap + (size_t)row * stride;
        for(int32_t column = 0; column < width; column++) {
            if((bits[column / 8] >> (column % 8)) & 1) {
                gfx_draw_hvline(fb, x + column, y + row, 1, GfxLineRight);
            } else if(!fb->bitmap_transparent) {
                gfx_set_draw_color(fb, background);
                gfx_draw_hvline(fb, x + column, y + row, 1, GfxLineRight);
                // Put back at once, so the next set bit and the caller both find the original
                // colour.
                gfx_set_draw_color(fb, color);
            }
        }
    }
}

// Allocates before taking the mutex and links at the head under it. Duplicates are not filtered: a
// pair added twice is called twice per commit and needs two removals.
extern "C" void canvas_add_framebuffer_callback(Canvas* canvas, CanvasCommitCallback callback, void* context) {
    tovi_check(canvas);
    tovi_check(callback);
    CanvasCallbackPair* pair = (CanvasCallbackPair*)malloc(sizeof(CanvasCallbackPair));
    pair->callback = callback;
    pair->context = context;
    tovi_check(tovi_mutex_acquire(canvas->mutex, ToviWaitForever) == ToviStatusOk);
    pair->next = canvas->canvas_callback_pair;
    canvas->canvas_callback_pair = pair;
    tovi_check(tovi_mutex_release(canvas->mutex) == ToviStatusOk);
}

extern "C" void canvas_remove_framebuffer_callback(Canvas* canvas, CanvasCommitCallback callback, void* context) {
    tovi_check(canvas);
    CanvasCallbackPair* found = NULL;
    tovi_check(tovi_mutex_acquire(canvas->mutex, ToviWaitForever) == ToviStatusOk);
    // Walks the links rather than the nodes, so unlinking the head works like unlinking any other
    // pair. Callback and context must both match, and just the newest match goes.
    for(CanvasCallbackPair** at = &canvas->canvas_callback_pair; *at; at = &(*at)->next) {
        if((*at)->callback == callback && (*at)->context == context) {
            found = *at;
            *at = found->next;
            break;
        }
    }
    tovi_check(tovi_mutex_release(canvas->mutex) == ToviStatusOk);
    // Checked after the mutex is released; removing a pair that was never added is a caller error.
    tovi_check(found);
    free(found);
}
