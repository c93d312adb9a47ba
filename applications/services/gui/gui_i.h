// GUI service internals.
#pragma once

#include "canvas_i.h"
#include "gui.h"
#include "view_port_i.h"

#include "core/message_queue.h"
#include "core/mutex.h"
#include "core/pubsub.h"

#define GUI_THREAD_FLAG_DRAW (1U << 0)
#define GUI_THREAD_FLAG_INPUT (1U << 1)
#define GUI_INPUT_QUEUE_SIZE 8

#define GUI_STATUS_BAR_X 0
#define GUI_STATUS_BAR_Y 0
#define GUI_STATUS_BAR_WIDTH 128
#define GUI_STATUS_BAR_HEIGHT 13
#define GUI_WINDOW_X 0
#define GUI_WINDOW_Y GUI_STATUS_BAR_HEIGHT
#define GUI_WINDOW_WIDTH 128
#define GUI_WINDOW_HEIGHT (64 - GUI_WINDOW_Y)
#define GUI_DISPLAY_WIDTH 128
#define GUI_DISPLAY_HEIGHT 64

// A growable array of view ports, in order of addition.
typedef struct {
    ViewPort** items;
    size_t count;
    size_t capacity;
} ViewPortArray;

struct Gui {
    ToviThreadId thread_id;
    ToviMutex* mutex;
    bool lockdown;
    bool direct_draw;
    ViewPortArray layers[GuiLayerMAX];
    Canvas* canvas;
    ToviMessageQueue* input_queue;
    ToviPubSub* input_events;
    uint8_t ongoing_input;
    ViewPort* ongoing_input_view_port;
};

#ifdef __cplusplus
extern "C" {
#endif

// The service's steps, exposed so that tests can drive a GUI in their own thread: alloc binds
// the record to the calling thread and opens "input_events" (but registers no "gui" record).
Gui* gui_alloc(void);
void gui_redraw(Gui* gui);
void gui_input(Gui* gui, InputEvent* event);
// One pass of the service loop: waits for the draw or input flags, serves them.
void gui_process(Gui* gui, uint32_t timeout);
ViewPort* gui_view_port_find_enabled(ViewPortArray* array);

#ifdef __cplusplus
}
#endif
