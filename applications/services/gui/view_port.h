// A view port: draw and input callbacks that the GUI service calls for one place on screen.
#pragma once

#include <stdint.h>

#include "canvas.h"
#include "input/input.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ViewPort ViewPort;

typedef enum : uint8_t {
    ViewPortOrientationHorizontal,
    ViewPortOrientationHorizontalFlip,
    ViewPortOrientationVertical,
    ViewPortOrientationVerticalFlip,
    ViewPortOrientationMAX,
} ViewPortOrientation;

typedef void (*ViewPortDrawCallback)(Canvas* canvas, void* context);
// Receives the event with its key mapped to the view port's orientation.
typedef void (*ViewPortInputCallback)(InputEvent* event, void* context);

ViewPort* view_port_alloc(void);
// Only once removed from the GUI.
void view_port_free(ViewPort* view_port);

// Slot width in a status-bar layer; 0 means 8.
void view_port_set_width(ViewPort* view_port, uint8_t width);
uint8_t view_port_get_width(const ViewPort* view_port);

void view_port_enabled_set(ViewPort* view_port, bool enabled);
bool view_port_is_enabled(const ViewPort* view_port);

void view_port_draw_callback_set(ViewPort* view_port, ViewPortDrawCallback callback, void* context);
void view_port_input_callback_set(ViewPort* view_port, ViewPortInputCallback callback, void* context);

// Asks the GUI for a redraw if the view port is shown.
void view_port_update(ViewPort* view_port);

void view_port_set_orientation(ViewPort* view_port, ViewPortOrientation orientation);
ViewPortOrientation view_port_get_orientation(const ViewPort* view_port);

#ifdef __cplusplus
}
#endif
