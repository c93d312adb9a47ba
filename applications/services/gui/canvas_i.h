// The canvas as the GUI service and the display glue see it.
#pragma once

#include "canvas.h"
#include "gfx/gfx.h"
#include "compress.h"

#include "core/mutex.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*CanvasCommitCallback)(uint8_t* data, size_t size, CanvasOrientation orientation, void* context);

typedef struct CanvasCallbackPair {
    CanvasCommitCallback callback;
    void* context;
    struct CanvasCallbackPair* next;
} CanvasCallbackPair;

struct Canvas {
    Gfx fb;
    CanvasOrientation orientation;
    size_t offset_x;
    size_t offset_y;
    size_t width;
    size_t height;
    CompressIcon* compress_icon;
    CanvasCallbackPair* canvas_callback_pair;
    ToviMutex* mutex;
    uint8_t buffer[GfxBuffer128x64Size];
};

// The seam to the display: fills in the display record (its display, CAD, byte and pin
// callbacks) the way gfx_display_setup does. The board's display glue is the default; tests
// install the null display, which accepts every frame.
typedef void (*CanvasDisplaySetup)(GfxDisplay* display);
// Null restores the null display. Takes effect at the next canvas_init.
void canvas_set_display_setup(CanvasDisplaySetup setup);
// The null display: a 128x64 page-layout panel that handles nothing but its description.
void canvas_display_setup_null(GfxDisplay* display);

// Sets up the display (init, power on), clears and commits a blank screen.
Canvas* canvas_init(void);
// For tests; the system's canvas lives for ever.
void canvas_free(Canvas* canvas);

void canvas_frame_set(Canvas* canvas, int32_t offset_x, int32_t offset_y, size_t width, size_t height);
void canvas_set_orientation(Canvas* canvas, CanvasOrientation orientation);
CanvasOrientation canvas_get_orientation(const Canvas* canvas);

uint8_t* canvas_get_buffer(Canvas* canvas);
size_t canvas_get_buffer_size(const Canvas* canvas);

// Observers called after each commit, under the canvas mutex.
void canvas_add_framebuffer_callback(Canvas* canvas, CanvasCommitCallback callback, void* context);
void canvas_remove_framebuffer_callback(Canvas* canvas, CanvasCommitCallback callback, void* context);

#ifdef __cplusplus
}
#endif
