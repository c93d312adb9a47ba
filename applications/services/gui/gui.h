// The GUI service: five layers of view ports drawn into the one canvas, and the routing of
// button events to the top view port.
#pragma once

#include "canvas.h"
#include "view_port.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_GUI "gui"

typedef enum {
    GuiLayerDesktop,
    GuiLayerWindow,
    GuiLayerStatusBarLeft,
    GuiLayerStatusBarRight,
    GuiLayerFullscreen,
    GuiLayerMAX,
} GuiLayer;

typedef struct Gui Gui;

// Places the view port on top of `layer`; vertical view ports only go full-screen.
void gui_add_view_port(Gui* gui, ViewPort* view_port, GuiLayer layer);
void gui_remove_view_port(Gui* gui, ViewPort* view_port);
// Requests a redraw; takes no lock, so a view port may call it under its own.
void gui_update(Gui* gui);
void gui_lock(Gui* gui);
void gui_unlock(Gui* gui);

int32_t gui_srv(void* p);

#ifdef __cplusplus
}
#endif
