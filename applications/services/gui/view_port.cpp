/*
 * Connects one drawing and input client to the GUI, turning the canvas and the direction keys to
 * suit its orientation. The GUI pointer is set through view_port_gui_set and must be there before
 * anything is drawn or any input is passed in. A recursive mutex guards the fields and stays held
 * during the callbacks, so a callback may call back into its own view port. Changes of the enabled
 * state and update requests lead to gui_update, which needs a GUI to be set.
 */
#include "view_port_i.h"

#include <stdlib.h>

#include "canvas_i.h"
#include "core/check.h"
#include "core/log.h"
#include "tovi_hal_rtc.h"

#define TAG "ViewPort"

// Some operations only wait this long for a view port held elsewhere, then carry on.
#define VIEW_PORT_SHORT_LOCK_TICKS 2

namespace {

// Indexed by ViewPortOrientation; the order must match that enum.
const CanvasOrientation view_port_orientation_mapping[ViewPortOrientationMAX] = {
    CanvasOrientationHorizontal,
    CanvasOrientationHorizontalFlip,
    CanvasOrientationVertical,
    CanvasOrientationVerticalFlip,
};

// A half turn: Up and Down swap, Left and Right swap, OK and Back stay.
const InputKey view_port_left_hand_input_mapping[InputKeyMAX] = {
    InputKeyDown, InputKeyUp, InputKeyLeft, InputKeyRight, InputKeyOk, InputKeyBack,
};

// Indexed by orientation, then by the key as pressed (Up, Down, Right, Left, Ok, Back).
const InputKey view_port_input_mapping[ViewPortOrientationMAX][InputKeyMAX] = {
    {InputKeyUp, InputKeyDown, InputKeyRight, InputKeyLeft, InputKeyOk, InputKeyBack},
    {InputKeyDown, InputKeyUp, InputKeyLeft, InputKeyRight, InputKeyOk, InputKeyBack},
    {InputKeyRight, InputKeyLeft, InputKeyDown, InputKeyUp, InputKeyOk, InputKeyBack},
    {InputKeyLeft, InputKeyRight, InputKeyUp, InputKeyDown, InputKeyOk, InputKeyBack},
};

void lock(const ViewPort* view_port) {
    tovi_check(tovi_mutex_acquire(view_port->mutex, ToviWaitForever) == ToviStatusOk);
}

void unlock(const ViewPort* view_port) {
    tovi_check(tovi_mutex_release(view_port->mutex) == ToviStatusOk);
}

// The caller passes its own line, so the log names the place that waited. The limit matters when
// the input callback waits for room in a full queue with the mutex held: the thread that drains
// the queue gives up here after 2 ticks instead of waiting for good.
void short_lock(const ViewPort* view_port, int line) {
    if(tovi_mutex_acquire(view_port->mutex, VIEW_PORT_SHORT_LOCK_TICKS) != ToviStatusOk) {
        TOVI_LOG_W(TAG, "ViewPort lockup: see %s:%d", __FILE__, line);
    }
}

// A release after a failed acquisition changes nothing.
void short_unlock(const ViewPort* view_port) {
    tovi_mutex_release(view_port->mutex);
}

void view_port_setup_canvas_orientation(const ViewPort* view_port, Canvas* canvas) {
    CanvasOrientation orientation = view_port_orientation_mapping[view_port->orientation];
    // The hand setting turns horizontal ports by half a turn and leaves vertical ones as they are;
    // view_port_map_input must follow the same rule, or keys and picture disagree.
    if(tovi_hal_rtc_is_flag_set(ToviHalRtcFlagHandOrient)) {
        if(orientation == CanvasOrientationHorizontal) {
            orientation = CanvasOrientationHorizontalFlip;
        } else if(orientation == CanvasOrientationHorizontalFlip) {
            orientation = CanvasOrientationHorizontal;
        }
    }
    canvas_set_orientation(canvas, orientation);
}

void view_port_map_input(InputEvent* event, ViewPortOrientation orientation) {
    // Only button events are turned; events made by software keep their key.
    if(event->sequence_source != 0) return;
    // With the flag set, Up on a horizontal port becomes Down and the second table keeps it. On a
    // flipped port the second table turns it back to Up, just as the two canvas flips cancel out.
    if((orientation == ViewPortOrientationHorizontal || orientation == ViewPortOrientationHorizontalFlip) &&
       tovi_hal_rtc_is_flag_set(ToviHalRtcFlagHandOrient)) {
        event->key = view_port_left_hand_input_mapping[event->key];
    }
    // Takes the key as left by the step above. On a vertical port Up gives Right and Right gives
    // Down.
    event->key = view_port_input_mapping[orientation][event->key];
}

} // namespace

extern "C" ViewPort* view_port_alloc(void) {
    ViewPort* view_port = (ViewPort*)malloc(sizeof(ViewPort));
    view_port->orientation = ViewPortOrientationHorizontal;
    view_port->is_enabled = true;
    // Recursive, because view_port_input calls view_port_get_orientation with the mutex already
    // held.
    view_port->mutex = tovi_mutex_alloc(ToviMutexTypeRecursive);
    return view_port;
}

extern "C" void view_port_free(ViewPort* view_port) {
    tovi_check(view_port);
    lock(view_port);
    // The port must have been taken off its GUI, which would otherwise keep a pointer to freed
    // memory.
    tovi_check(view_port->gui == NULL);
    unlock(view_port);
    tovi_mutex_free(view_port->mutex);
    free(view_port);
}

extern "C" void view_port_set_width(ViewPort* view_port, uint8_t width) {
    tovi_check(view_port);
    lock(view_port);
    view_port->width = width;
    unlock(view_port);
}

extern "C" uint8_t view_port_get_width(const ViewPort* view_port) {
    tovi_check(view_port);
    lock(view_port);
    uint8_t width = view_port->width;
    unlock(view_port);
    return width;
}

// Asks for a redraw only on a real change, and also when disabling, so that the port's picture can
// give way to others.
extern "C" void view_port_enabled_set(ViewPort* view_port, bool enabled) {
    tovi_check(view_port);
    short_lock(view_port, __LINE__);
    if(view_port->is_enabled != enabled) {
        view_port->is_enabled = enabled;
        if(view_port->gui) gui_update(view_port->gui);
    }
    short_unlock(view_port);
}

extern "C" bool view_port_is_enabled(const ViewPort* view_port) {
    tovi_check(view_port);
    lock(view_port);
    bool enabled = view_port->is_enabled;
    unlock(view_port);
    return enabled;
}

extern "C" void view_port_draw_callback_set(ViewPort* view_port, ViewPortDrawCallback callback, void* context) {
    tovi_check(view_port);
    lock(view_port);
    // Callback and context change under one lock, so a draw holding the mutex does not get one
    // without the other.
    view_port->draw_callback = callback;
    view_port->draw_callback_context = context;
    unlock(view_port);
}

extern "C" void view_port_input_callback_set(ViewPort* view_port, ViewPortInputCallback callback, void* context) {
    tovi_check(view_port);
    lock(view_port);
    view_port->input_callback = callback;
    view_port->input_callback_context = context;
    unlock(view_port);
}

extern "C" void view_port_update(ViewPort* view_port) {
    tovi_check(view_port);
    short_lock(view_port, __LINE__);
    // A hidden or detached port has nothing to show, so its requests are dropped.
    if(view_port->gui && view_port->is_enabled) gui_update(view_port->gui);
    short_unlock(view_port);
}

// Does not ask for a redraw; the caller follows with view_port_update if the picture should change
// at once.
extern "C" void view_port_set_orientation(ViewPort* view_port, ViewPortOrientation orientation) {
    tovi_check(view_port);
    lock(view_port);
    view_port->orientation = orientation;
    unlock(view_port);
}

extern "C" ViewPortOrientation view_port_get_orientation(const ViewPort* view_port) {
    tovi_check(view_port);
    short_lock(view_port, __LINE__);
    ViewPortOrientation orientation = view_port->orientation;
    short_unlock(view_port);
    return orientation;
}

// Passing NULL detaches the port, which view_port_free requires.
extern "C" void view_port_gui_set(ViewPort* view_port, Gui* gui) {
    tovi_check(view_port);
    lock(view_port);
    view_port->gui = gui;
    unlock(view_port);
}

extern "C" void view_port_draw(ViewPort* view_port, Canvas* canvas) {
    tovi_check(view_port);
    tovi_check(canvas);
    short_lock(view_port, __LINE__);
    tovi_check(view_port->gui);
    if(view_port->draw_callback) {
        // Set before each draw, so the callback draws in the port's own orientation whatever the
        // canvas was set to before.
        view_port_setup_canvas_orientation(view_port, canvas);
        view_port->draw_callback(canvas, view_port->draw_callback_context);
    }
    short_unlock(view_port);
}

// The key is remapped in the caller's event itself, so after the call the event holds the turned
// key.
extern "C" void view_port_input(ViewPort* view_port, InputEvent* event) {
    tovi_check(view_port);
    tovi_check(event);
    lock(view_port);
    tovi_check(view_port->gui);
    if(view_port->input_callback) {
        ViewPortOrientation orientation = view_port_get_orientation(view_port);
        // Both values index the mapping tables, so they are checked before the lookup.
        tovi_check(orientation < ViewPortOrientationMAX);
        tovi_check(event->key < InputKeyMAX);
        view_port_map_input(event, orientation);
        view_port->input_callback(event, view_port->input_callback_context);
    }
    unlock(view_port);
}
