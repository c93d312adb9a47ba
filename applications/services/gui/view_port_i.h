// View port internals used by the GUI service.
#pragma once

#include "gui.h"
#include "view_port.h"

#include "core/mutex.h"

struct ViewPort {
    Gui* gui;
    ToviMutex* mutex;
    bool is_enabled;
    ViewPortOrientation orientation;
    uint8_t width;
    uint8_t height;
    ViewPortDrawCallback draw_callback;
    void* draw_callback_context;
    ViewPortInputCallback input_callback;
    void* input_callback_context;
};

#ifdef __cplusplus
extern "C" {
#endif

// Called by the GUI service when the view port is added to or removed from it.
void view_port_gui_set(ViewPort* view_port, Gui* gui);
// GUI thread, under the GUI lock.
void view_port_draw(ViewPort* view_port, Canvas* canvas);
void view_port_input(ViewPort* view_port, InputEvent* event);

#ifdef __cplusplus
}
#endif
