/*
 * Runs the GUI thread: it composes the layers of view ports into one canvas and routes button
 * events to one of them. Input events are queued by a subscriber callback and redraws are
 * requested by gui_update, both of which raise a flag on the GUI thread. gui_process waits for
 * those flags, feeds the queued events to gui_input and then lets gui_redraw draw and commit the
 * picture. The GUI mutex guards the layer arrays and is held while view ports draw or take input.
 */
#include "gui_i.h"

#include <stdlib.h>

#include "assets_icons.h"
#include "core/check.h"
#include "core/log.h"
#include "core/record.h"
#include "core/thread.h"
#include "tovi_hal_rtc.h"

#define TAG "GuiSrv"

namespace {

bool array_contains(const ViewPortArray* array, const ViewPort* view_port) {
    for(size_t i = 0; i < array->count; i++) {
        if(array->items[i] == view_port) return true;
    }
    return false;
}

// Capacity goes 4, 8, 16 and so on. The array has no lock of its own; gui_add_view_port calls this
// under the GUI lock.
void array_push_back(ViewPortArray* array, ViewPort* view_port) {
    if(array->count == array->capacity) {
        size_t capacity = array->capacity ? array->capacity * 2 : 4;
        array->items = (ViewPort**)realloc(array->items, capacity * sizeof(ViewPort*));
        array->capacity = capacity;
    }
    array->items[array->count++] = view_port;
}

// Compacts in place and keeps the order of the rest, which decides who is on top. Capacity is kept
// for later additions.
void array_remove_all(ViewPortArray* array, const ViewPort* view_port) {
    size_t kept = 0;
    for(size_t i = 0; i < array->count; i++) {
        if(array->items[i] != view_port) array->items[kept++] = array->items[i];
    }
    array->count = kept;
}

void gui_input_events_callback(const void* value, void* ctx) {
    tovi_assert(value);
    tovi_assert(ctx);
    Gui* gui = (Gui*)ctx;
    // Waits when the queue is full, so no event is dropped, but the caller is held up until the
    // GUI thread catches up. The flag follows the put, so that the woken thread finds the event.
    tovi_message_queue_put(gui->input_queue, value, ToviWaitForever);
    tovi_thread_flags_set(gui->thread_id, GUI_THREAD_FLAG_INPUT);
}

bool gui_redraw_fs(Gui* gui) {
    // Orientation comes before the frame: leaving a vertical orientation swaps the stored width
    // and height, and canvas_frame_set then overwrites them with the right ones.
    canvas_set_orientation(gui->canvas, CanvasOrientationHorizontal);
    canvas_frame_set(gui->canvas, 0, 0, GUI_DISPLAY_WIDTH, GUI_DISPLAY_HEIGHT);
    ViewPort* view_port = gui_view_port_find_enabled(&gui->layers[GuiLayerFullscreen]);
    // False tells gui_redraw to draw the window and status bar instead.
    if(!view_port) return false;
    view_port_draw(view_port, gui->canvas);
    return true;
}

void gui_redraw_desktop(Gui* gui) {
    canvas_set_orientation(gui->canvas, CanvasOrientationHorizontal);
    canvas_frame_set(gui->canvas, 0, 0, GUI_DISPLAY_WIDTH, GUI_DISPLAY_HEIGHT);
    ViewPort* view_port = gui_view_port_find_enabled(&gui->layers[GuiLayerDesktop]);
    if(view_port) view_port_draw(view_port, gui->canvas);
}

void gui_redraw_window(Gui* gui) {
    canvas_set_orientation(gui->canvas, CanvasOrientationHorizontal);
    canvas_frame_set(gui->canvas, GUI_WINDOW_X, GUI_WINDOW_Y, GUI_WINDOW_WIDTH, GUI_WINDOW_HEIGHT);
    ViewPort* view_port = gui_view_port_find_enabled(&gui->layers[GuiLayerWindow]);
    if(view_port) {
        view_port_draw(view_port, gui->canvas);
    } else {
        // The desktop is drawn only when no window is enabled. It gets the whole display, and the
        // status bar is painted over its top rows afterwards.
        gui_redraw_desktop(gui);
    }
}

// A rounded outline with a one-pixel shadow on the right and bottom, over the current frame.
void gui_status_bar_outline(Canvas* canvas) {
    const int32_t w = (int32_t)canvas_width(canvas);
    const int32_t h = (int32_t)canvas_height(canvas);
    canvas_set_color(canvas, ColorBlack);
    canvas_draw_rframe(canvas, 0, 0, (size_t)w, (size_t)h, 1);
    // The shadow lies just inside the outline: on a 13x13 frame the outline ends at column and row
    // 12, and these lines run along 11.
    canvas_draw_line(canvas, w - 2, 1, w - 2, h - 2);
    canvas_draw_line(canvas, 1, h - 2, w - 2, h - 2);
}

// Clears a margin of one pixel around the slot before drawing in it. For x = 117 and width 8, a
// 10x10 area at (116, 1) turns white, then the view port gets an 8x8 frame at (117, 2).
void gui_status_bar_slot(Canvas* canvas, ViewPort* view_port, uint8_t x, uint8_t width) {
    canvas_frame_set(canvas, x - 1, GUI_STATUS_BAR_Y + 1, width + 2, GUI_STATUS_BAR_HEIGHT - 3);
    canvas_set_color(canvas, ColorWhite);
    canvas_draw_box(canvas, 0, 0, canvas_width(canvas), canvas_height(canvas));
    canvas_set_color(canvas, ColorBlack);
    canvas_frame_set(canvas, x, GUI_STATUS_BAR_Y + 2, width, GUI_STATUS_BAR_HEIGHT - 5);
    view_port_draw(view_port, canvas);
}

void gui_redraw_status_bar(Gui* gui) {
    Canvas* canvas = gui->canvas;
    canvas_set_orientation(canvas, tovi_hal_rtc_is_flag_set(ToviHalRtcFlagHandOrient) ?
                                       CanvasOrientationHorizontalFlip :
                                       CanvasOrientationHorizontal);
    canvas_frame_set(canvas, GUI_STATUS_BAR_X, GUI_STATUS_BAR_Y, GUI_STATUS_BAR_WIDTH, GUI_STATUS_BAR_HEIGHT);

    // White boxes clear the ground under the background icon. The icon is then drawn
    // transparently, so its clear bits leave both the white and the picture beneath unchanged.
    canvas_set_color(canvas, ColorWhite);
    canvas_draw_box(canvas, 1, 1, 9, 7);
    canvas_draw_box(canvas, 7, 3, 58, 6);
    canvas_draw_box(canvas, 61, 1, 32, 7);
    canvas_draw_box(canvas, 89, 3, 38, 6);
    canvas_set_color(canvas, ColorBlack);
    canvas_set_bitmap_mode(canvas, true);
    canvas_draw_icon(canvas, 0, 0, &I_Background_128x11);
    // Back to opaque before the view ports draw, since canvas_reset does not touch the bitmap
    // mode.
    canvas_set_bitmap_mode(canvas, false);

    // The right side fills from the edge inwards, so the view port added first ends up rightmost.
    // Widths 8 and 10 give x = 117 and then 105, with 22 columns used.
    uint8_t x = GUI_STATUS_BAR_WIDTH - 1;
    uint8_t right_used = 0;
    ViewPortArray* right = &gui->layers[GuiLayerStatusBarRight];
    for(size_t i = 0; i < right->count && right_used < GUI_STATUS_BAR_WIDTH; i++) {
        ViewPort* view_port = right->items[i];
        if(!view_port_is_enabled(view_port)) continue;
        uint8_t width = view_port_get_width(view_port);
        // A view port that reports no width gets 8 pixels.
        if(!width) width = 8;
        x -= (uint8_t)(width + 2);
        right_used += (uint8_t)(width + 2);
        gui_status_bar_slot(canvas, view_port, x, width);
    }
    if(right_used) {
        // With 22 columns used, the outline starts at 128 - 3 - 22 = 103 and is 25 wide, just
        // enclosing the cleared margins.
        canvas_frame_set(canvas, GUI_STATUS_BAR_WIDTH - 3 - right_used, 0, right_used + 3, GUI_STATUS_BAR_HEIGHT);
        gui_status_bar_outline(canvas);
    }

    x = 2;
    uint8_t left_used = 0;
    ViewPortArray* left = &gui->layers[GuiLayerStatusBarLeft];
    // The left side grows rightwards from column 2 and counts the columns already used on the
    // right, so it starts no new slot once the bar is full.
    for(size_t i = 0; i < left->count && (uint32_t)right_used + left_used < GUI_STATUS_BAR_WIDTH; i++) {
        ViewPort* view_port = left->items[i];
        if(!view_port_is_enabled(view_port)) continue;
        uint8_t width = view_port_get_width(view_port);
        if(!width) width = 8;
        gui_status_bar_slot(canvas, view_port, x, width);
        left_used += (uint8_t)(width + 2);
        x += (uint8_t)(width + 2);
    }
    if(left_used) {
        canvas_frame_set(canvas, 0, 0, left_used + 3, GUI_STATUS_BAR_HEIGHT);
        gui_status_bar_outline(canvas);
    }
}

} // namespace

// Searches from the end, so the enabled view port added last wins; NULL means that none is
// enabled. It takes no lock: gui_redraw and gui_input call it with the GUI lock held.
extern "C" ViewPort* gui_view_port_find_enabled(ViewPortArray* array) {
    for(size_t i = array->count; i > 0; i--) {
        if(view_port_is_enabled(array->items[i - 1])) return array->items[i - 1];
    }
    return NULL;
}

// Only raises a flag, so several requests before the GUI thread wakes lead to a single redraw.
// During direct draw no request is made.
extern "C" void gui_update(Gui* gui) {
    tovi_assert(gui);
    if(!gui->direct_draw) tovi_thread_flags_set(gui->thread_id, GUI_THREAD_FLAG_DRAW);
}

extern "C" void gui_lock(Gui* gui) {
    tovi_assert(gui);
    tovi_check(tovi_mutex_acquire(gui->mutex, ToviWaitForever) == ToviStatusOk);
}

extern "C" void gui_unlock(Gui* gui) {
    tovi_assert(gui);
    tovi_check(tovi_mutex_release(gui->mutex) == ToviStatusOk);
}

extern "C" void gui_add_view_port(Gui* gui, ViewPort* view_port, GuiLayer layer) {
    tovi_check(gui);
    tovi_check(view_port);
    tovi_check(layer < GuiLayerMAX);
    // Read before the GUI lock: the view port's own lock is taken after the GUI's, never before.
    ViewPortOrientation orientation = view_port_get_orientation(view_port);
    tovi_check(layer == GuiLayerFullscreen || (orientation != ViewPortOrientationVertical &&
                                               orientation != ViewPortOrientationVerticalFlip));

    gui_lock(gui);
    // A view port may sit in one layer at a time, and only once.
    for(size_t i = 0; i < GuiLayerMAX; i++) tovi_assert(!array_contains(&gui->layers[i], view_port));
    array_push_back(&gui->layers[layer], view_port);
    view_port_gui_set(view_port, gui);
    gui_unlock(gui);

    // Asked for after the unlock, so the GUI thread need not wait for this caller's lock when it
    // wakes.
    gui_update(gui);
}

extern "C" void gui_remove_view_port(Gui* gui, ViewPort* view_port) {
    tovi_check(gui);
    tovi_check(view_port);

    gui_lock(gui);
    view_port_gui_set(view_port, NULL);
    for(size_t i = 0; i < GuiLayerMAX; i++) array_remove_all(&gui->layers[i], view_port);
    // Forgets the view port as a key target too, or a later release would be sent to one that has
    // been removed.
    if(gui->ongoing_input_view_port == view_port) gui->ongoing_input_view_port = NULL;
    gui_unlock(gui);

    gui_update(gui);
}

extern "C" void gui_redraw(Gui* gui) {
    tovi_check(gui);
    // Held through the whole picture, so a view port cannot be removed while it is being drawn.
    gui_lock(gui);
    if(!gui->direct_draw) {
        canvas_reset(gui->canvas);
        // An enabled full-screen view port replaces everything else, the status bar included.
        if(!gui_redraw_fs(gui)) {
            gui_redraw_window(gui);
            gui_redraw_status_bar(gui);
        }
        canvas_commit(gui->canvas);
    }
    gui_unlock(gui);
}

extern "C" void gui_input(Gui* gui, InputEvent* event) {
    tovi_check(gui);
    tovi_check(event);
    tovi_check(event->key < InputKeyMAX);
    // One bit per held key: key 2 is 1 << 2 = 4.
    const uint8_t bit = (uint8_t)(1U << event->key);

    if(event->type == InputTypeRelease) {
        gui->ongoing_input &= (uint8_t)~bit;
    } else if(event->type == InputTypePress) {
        // Other event types pass only while their key is held; the rest belong to a press this GUI
        // did not see.
        gui->ongoing_input |= bit;
    } else if(!(gui->ongoing_input & bit)) {
        TOVI_LOG_D(TAG, "non-complementary input, discarding key: %s type: %s, sequence: %p",
                   input_get_key_name(event->key), input_get_type_name(event->type),
                   (void*)(uintptr_t)event->sequence);
        return;
    }

    gui_lock(gui);

    ViewPort* view_port = gui_view_port_find_enabled(&gui->layers[GuiLayerFullscreen]);
    if(!view_port) view_port = gui_view_port_find_enabled(&gui->layers[GuiLayerWindow]);
    if(!view_port) view_port = gui_view_port_find_enabled(&gui->layers[GuiLayerDesktop]);

    // The first key pressed picks the target, and further keys keep it. With key 0 held, pressing
    // key 2 makes the mask 5; without bit 4 it is still 1, so the target stays.
    if(event->type == InputTypePress && !(gui->ongoing_input & (uint8_t)~bit)) {
        gui->ongoing_input_view_port = view_port;
    }

    if(view_port && view_port == gui->ongoing_input_view_port) {
        view_port_input(view_port, event);
    } else if(gui->ongoing_input_view_port && event->type == InputTypeRelease) {
        TOVI_LOG_D(TAG,
                   "ViewPort changed while key press %p -> %p. Sending key: %s, type: %s, sequence: %p to "
                   "previous view port",
                   (void*)gui->ongoing_input_view_port, (void*)view_port, input_get_key_name(event->key),
                   input_get_type_name(event->type), (void*)(uintptr_t)event->sequence);
        // The release still goes to the view port that got the press, so that it can end what it
        // began. Other events are dropped once the top view port has changed.
        view_port_input(gui->ongoing_input_view_port, event);
    } else {
        TOVI_LOG_D(TAG, "ViewPort changed while key press %p -> %p. Discarding key: %s, type: %s, sequence: %p",
                   (void*)gui->ongoing_input_view_port, (void*)view_port, input_get_key_name(event->key),
                   input_get_type_name(event->type), (void*)(uintptr_t)event->sequence);
    }

    gui_unlock(gui);
}

extern "C" Gui* gui_alloc(void) {
    Gui* gui = (Gui*)malloc(sizeof(Gui));
    // Flags are sent to the calling thread, so gui_process has to run in this same thread.
    gui->thread_id = tovi_thread_get_current_id();
    gui->mutex = tovi_mutex_alloc(ToviMutexTypeNormal);
    gui->canvas = canvas_init();
    gui->input_queue = tovi_message_queue_alloc(GUI_INPUT_QUEUE_SIZE, sizeof(InputEvent));
    gui->input_events = (ToviPubSub*)tovi_record_open(RECORD_INPUT_EVENTS);
    // Subscribes last, because the callback uses the queue and thread id at once.
    tovi_pubsub_subscribe(gui->input_events, gui_input_events_callback, gui);
    return gui;
}

extern "C" void gui_process(Gui* gui, uint32_t timeout) {
    uint32_t flags = tovi_thread_flags_wait(GUI_THREAD_FLAG_DRAW | GUI_THREAD_FLAG_INPUT, ToviFlagWaitAny, timeout);
    // Tested first: on a timeout or failure the value is an error code, not a set of flags.
    if(flags & ToviFlagError) return;
    // One flag can stand for several events, so the queue is emptied. Input goes before drawing,
    // so the picture shows its effects.
    if(flags & GUI_THREAD_FLAG_INPUT) {
        InputEvent event;
        while(tovi_message_queue_get(gui->input_queue, &event, 0) == ToviStatusOk) gui_input(gui, &event);
    }
    if(flags & GUI_THREAD_FLAG_DRAW) {
        // Requests made while the input ran join this redraw.
        tovi_thread_flags_clear(GUI_THREAD_FLAG_DRAW);
        gui_redraw(gui);
    }
}

extern "C" int32_t gui_srv(void* p) {
    (void)p;
    Gui* gui = gui_alloc();
    // Published once the GUI is complete, so that those who open the record can use it straight
    // away.
    tovi_record_create(RECORD_GUI, gui);
    for(;;) gui_process(gui, ToviWaitForever);
    return 0;
}
