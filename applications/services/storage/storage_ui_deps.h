// The few GUI and notification calls the storage service makes. The GUI's own headers are
// used when the GUI service is in the build; the notification calls are declared here
// until the notification service's headers exist (each declaration matches its interface).
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "assets_icon.h"

#if __has_include("gui/gui.h")
#include "gui/gui.h"
#else
#ifdef __cplusplus
extern "C" {
#endif

typedef struct Gui Gui;
typedef struct ViewPort ViewPort;
typedef struct Canvas Canvas;

#define RECORD_GUI "gui"

typedef enum {
    GuiLayerDesktop = 0,
    GuiLayerWindow = 1,
    GuiLayerStatusBarLeft = 2,
    GuiLayerStatusBarRight = 3,
    GuiLayerFullscreen = 4,
    GuiLayerMAX = 5,
} GuiLayer;

typedef void (*ViewPortDrawCallback)(Canvas* canvas, void* context);

ViewPort* view_port_alloc(void);
void view_port_set_width(ViewPort* view_port, uint8_t width);
void view_port_draw_callback_set(ViewPort* view_port, ViewPortDrawCallback callback, void* context);
void view_port_enabled_set(ViewPort* view_port, bool enabled);
void gui_add_view_port(Gui* gui, ViewPort* view_port, GuiLayer layer);
void canvas_draw_icon(Canvas* canvas, int32_t x, int32_t y, const Icon* icon);

#ifdef __cplusplus
}
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_NOTIFICATION "notification"

typedef struct NotificationApp NotificationApp;
typedef struct NotificationMessage NotificationMessage;
typedef const NotificationMessage* NotificationSequence[];

void notification_message(NotificationApp* app, const NotificationSequence* sequence);

extern const NotificationMessage message_red_255;
extern const NotificationMessage message_green_255;
extern const NotificationMessage message_blue_255;
extern const NotificationMessage message_red_0;
extern const NotificationMessage message_green_0;
extern const NotificationMessage message_blue_0;
extern const NotificationMessage message_delay_50;
extern const NotificationMessage message_do_not_reset;

#ifdef __cplusplus
}
#endif
