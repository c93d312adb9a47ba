/*
 * Brings key events and custom events onto one event loop, where the current view gets them first
 * and the application's callbacks may get what it leaves. Key events arrive from the GUI through
 * input_queue and custom events through event_queue, while drawing bypasses both and goes straight
 * to the current view. Held keys are tracked as bits, so that a view switch midway does not hand
 * the rest of a key sequence to the new view. Views are added under an id before they are shown
 * and must be removed before the dispatcher is freed.
 */
#include "view_dispatcher_i.h"

#include <stdlib.h>

#include "core/check.h"
#include "core/log.h"

#define TAG "ViewDispatcher"

namespace {

// Indexed by ViewOrientation, so the entries must keep the order of that enum.
const ViewPortOrientation view_dispatcher_view_port_orientation_table[] = {
    ViewPortOrientationHorizontal,
    ViewPortOrientationHorizontalFlip,
    ViewPortOrientationVertical,
    ViewPortOrientationVerticalFlip,
};

// The pointer is into the array, so it is good only until views are added or removed.
ViewDispatcherEntry* views_find(ViewDispatcherViews* views, uint32_t id) {
    for(size_t i = 0; i < views->count; i++) {
        if(views->entries[i].id == id) return &views->entries[i];
    }
    return NULL;
}

void view_dispatcher_draw_callback(Canvas* canvas, void* context) {
    ViewDispatcher* d = (ViewDispatcher*)context;
    if(d->current_view) view_draw(d->current_view, canvas);
}

// GUI thread: hands the event over to the dispatcher's own thread.
void view_dispatcher_input_callback(InputEvent* event, void* context) {
    ViewDispatcher* d = (ViewDispatcher*)context;
    tovi_check(tovi_message_queue_put(d->input_queue, event, ToviWaitForever) == ToviStatusOk);
}

// Updates the held-key bits, then picks the view for the event. If OK is pressed in view A and A
// switches to B, the later Short or Long of OK reaches neither view, and the Release goes to A,
// which can so finish what the Press began.
void view_dispatcher_handle_input(ViewDispatcher* d, InputEvent* event) {
    // Keys count from Up as 0, so OK is bit 4 (0x10) and Back is bit 5 (0x20).
    const uint8_t bit = (uint8_t)(1U << event->key);
    if(event->type == InputTypePress) {
        d->ongoing_input |= bit;
    } else if(event->type == InputTypeRelease) {
        // A Release is passed on below even if its bit was not set, unlike Short, Long and Repeat.
        d->ongoing_input &= (uint8_t)~bit;
    } else if(!(d->ongoing_input & bit)) {
        TOVI_LOG_D(TAG, "non-complementary input, discarding key: %s, type: %s, sequence: %p",
                   input_get_key_name(event->key), input_get_type_name(event->type),
                   (void*)(uintptr_t)event->sequence);
        return;
    }

    // Only the first key down binds the sequence to a view. With Up held (0x01), pressing OK gives
    // 0x11; the other bits are 0x01, so the view bound by Up stays.
    if(event->type == InputTypePress && !(d->ongoing_input & (uint8_t)~bit)) {
        d->ongoing_input_view = d->current_view;
    }

    if(d->current_view && d->current_view == d->ongoing_input_view) {
        bool consumed = view_input(d->current_view, event);
        // Back navigates on Short or Long only; its Press, Release and Repeat would otherwise
        // navigate again for the same key stroke.
        if(!consumed && event->key == InputKeyBack &&
           (event->type == InputTypeShort || event->type == InputTypeLong)) {
            uint32_t id = view_previous(d->current_view);
            // The view names no target, so the application decides: false from its callback stops
            // the loop, and without a callback nothing happens.
            if(id == VIEW_IGNORE) {
                if(d->navigation_event_callback && !d->navigation_event_callback(d->event_context)) {
                    view_dispatcher_stop(d);
                }
            } else {
                // VIEW_NONE from the view ends up here too, and hides and stops the dispatcher.
                view_dispatcher_switch_to_view(d, id);
            }
        }
    } else if(d->ongoing_input_view && event->type == InputTypeRelease) {
        TOVI_LOG_D(TAG,
                   "View changed while key press %p -> %p. Sending key: %s, type: %s, sequence: %p to previous view",
                   (void*)d->ongoing_input_view, (void*)d->current_view, input_get_key_name(event->key),
                   input_get_type_name(event->type), (void*)(uintptr_t)event->sequence);
        view_input(d->ongoing_input_view, event);
    }
}

void view_dispatcher_run_input_callback(ToviEventLoopObject* object, void* context) {
    ViewDispatcher* d = (ViewDispatcher*)context;
    tovi_assert(d);
    tovi_assert(object == d->input_queue);
    InputEvent event;
    // A timeout of 0 keeps the loop from blocking; the loop calls this when a message is there,
    // and one message is taken per call.
    tovi_check(tovi_message_queue_get(d->input_queue, &event, 0) == ToviStatusOk);
    view_dispatcher_handle_input(d, &event);
}

void view_dispatcher_run_event_callback(ToviEventLoopObject* object, void* context) {
    ViewDispatcher* d = (ViewDispatcher*)context;
    tovi_assert(d);
    tovi_assert(object == d->event_queue);
    uint32_t event;
    tovi_check(tovi_message_queue_get(d->event_queue, &event, 0) == ToviStatusOk);
    // With no current view the event goes straight to the application's callback.
    bool consumed = d->current_view ? view_custom(d->current_view, event) : false;
    if(!consumed && d->custom_event_callback) d->custom_event_callback(d->event_context, event);
}

void view_dispatcher_handle_tick_event(void* context) {
    ViewDispatcher* d = (ViewDispatcher*)context;
    if(d->tick_event_callback) d->tick_event_callback(d->event_context);
}

// Set by view_dispatcher_add_view as each view's update callback, so view_commit_model ends here.
// A hidden view may change its model without causing a redraw.
void view_dispatcher_update(View* view, void* context) {
    tovi_check(view);
    tovi_check(context);
    ViewDispatcher* d = (ViewDispatcher*)context;
    if(d->current_view == view) view_port_update(d->view_port);
}

// Exits the old view, then stores and enters the new one. Its callbacks therefore find the new
// view already current. Passing NULL hides the view port and stops the loop.
void view_dispatcher_set_current_view(ViewDispatcher* d, View* view) {
    if(d->current_view) view_exit(d->current_view);
    d->current_view = view;
    if(view) {
        // Guards the table lookup on the next line.
        tovi_check(view->orientation <= ViewOrientationVerticalFlip);
        ViewPortOrientation orientation = view_dispatcher_view_port_orientation_table[view->orientation];
        if(view_port_get_orientation(d->view_port) != orientation) {
            view_port_set_orientation(d->view_port, orientation);
            // The keys held so far were mapped for the old orientation.
            d->ongoing_input = 0;
        }
        view_enter(view);
        view_port_enabled_set(d->view_port, true);
        // Needed even if the port was enabled before, since enabling asks for a redraw only when
        // the state changes.
        view_port_update(d->view_port);
    } else {
        view_port_enabled_set(d->view_port, false);
        view_dispatcher_stop(d);
    }
}

} // namespace

extern "C" ViewDispatcher* view_dispatcher_alloc(void) {
    ToviEventLoop* loop = tovi_event_loop_alloc();
    ViewDispatcher* d = view_dispatcher_alloc_ex(loop);
    // Set after the fact, because view_dispatcher_alloc_ex leaves it false for loops owned by the
    // caller.
    d->is_event_loop_owned = true;
    return d;
}

extern "C" ViewDispatcher* view_dispatcher_alloc_ex(ToviEventLoop* loop) {
    tovi_check(loop);
    ViewDispatcher* d = (ViewDispatcher*)malloc(sizeof(ViewDispatcher));
    d->event_loop = loop;

    d->view_port = view_port_alloc();
    view_port_draw_callback_set(d->view_port, view_dispatcher_draw_callback, d);
    view_port_input_callback_set(d->view_port, view_dispatcher_input_callback, d);
    // A new view port starts enabled; it stays hidden here until a first view is set.
    view_port_enabled_set(d->view_port, false);

    d->input_queue = tovi_message_queue_alloc(VIEW_DISPATCHER_QUEUE_LEN, sizeof(InputEvent));
    // Both queues are served by the same loop, so their handlers run one after the other in the
    // thread that runs it.
    tovi_event_loop_subscribe_message_queue(loop, d->input_queue, ToviEventLoopEventIn,
                                            view_dispatcher_run_input_callback, d);
    d->event_queue = tovi_message_queue_alloc(VIEW_DISPATCHER_QUEUE_LEN, sizeof(uint32_t));
    tovi_event_loop_subscribe_message_queue(loop, d->event_queue, ToviEventLoopEventIn,
                                            view_dispatcher_run_event_callback, d);
    return d;
}

extern "C" void view_dispatcher_free(ViewDispatcher* d) {
    tovi_check(d);
    // The port leaves the GUI first, because view_port_free insists that no GUI is set.
    if(d->gui) gui_remove_view_port(d->gui, d->view_port);
    // Views belong to the caller: they must be removed beforehand and are not freed here.
    tovi_check(d->views.count == 0);
    free(d->views.entries);
    view_port_free(d->view_port);

    // The loop must let go of the queues before they are freed, and it is itself freed last, if
    // owned.
    tovi_event_loop_unsubscribe(d->event_loop, d->input_queue);
    tovi_event_loop_unsubscribe(d->event_loop, d->event_queue);
    tovi_message_queue_free(d->input_queue);
    tovi_message_queue_free(d->event_queue);
    if(d->is_event_loop_owned) tovi_event_loop_free(d->event_loop);
    free(d);
}

extern "C" void view_dispatcher_set_navigation_event_callback(ViewDispatcher* d,
                                                              ViewDispatcherNavigationEventCallback callback) {
    tovi_check(d);
    d->navigation_event_callback = callback;
}

extern "C" void view_dispatcher_set_custom_event_callback(ViewDispatcher* d,
                                                          ViewDispatcherCustomEventCallback callback) {
    tovi_check(d);
    d->custom_event_callback = callback;
}

extern "C" void view_dispatcher_set_tick_event_callback(ViewDispatcher* d, ViewDispatcherTickEventCallback callback,
                                                        uint32_t tick_period) {
    tovi_check(d);
    // The tick is installed by view_dispatcher_run on an owned loop only. A new period counts from
    // the next run, and 0 means no regular tick.
    tovi_check(d->is_event_loop_owned);
    d->tick_event_callback = callback;
    d->tick_period = tick_period;
}

extern "C" void view_dispatcher_set_event_callback_context(ViewDispatcher* d, void* context) {
    tovi_check(d);
    d->event_context = context;
}

extern "C" ToviEventLoop* view_dispatcher_get_event_loop(ViewDispatcher* d) {
    tovi_check(d);
    return d->event_loop;
}

// Only queues the event; the callbacks run later on the loop. The call waits while the queue is
// full.
extern "C" void view_dispatcher_send_custom_event(ViewDispatcher* d, uint32_t event) {
    tovi_check(d);
    tovi_check(tovi_message_queue_put(d->event_queue, &event, ToviWaitForever) == ToviStatusOk);
}

// Blocks the calling thread, which becomes the one that runs the view and event callbacks.
extern "C" void view_dispatcher_run(ViewDispatcher* d) {
    tovi_check(d);
    uint32_t period = d->tick_period ? d->tick_period : (uint32_t)ToviWaitForever;
    if(d->is_event_loop_owned) {
        tovi_event_loop_tick_set(d->event_loop, period, view_dispatcher_handle_tick_event, d);
    }
    tovi_event_loop_run(d->event_loop);

    // Swallow the rest of every key sequence still held, so none reaches the next run.
    while(d->ongoing_input) {
        // Read straight from the queue, as the loop has stopped and no view should see these
        // events. A new Press counts as well: with OK held (0x10), pressing Back gives 0x30, and
        // both Releases are awaited.
        InputEvent event;
        tovi_check(tovi_message_queue_get(d->input_queue, &event, ToviWaitForever) == ToviStatusOk);
        if(event.type == InputTypePress) {
            d->ongoing_input |= (uint8_t)(1U << event.key);
        } else if(event.type == InputTypeRelease) {
            d->ongoing_input &= (uint8_t)~(1U << event.key);
        }
    }
}

// Only signals the loop; view_dispatcher_run may still wait for held keys before it returns.
extern "C" void view_dispatcher_stop(ViewDispatcher* d) {
    tovi_check(d);
    tovi_event_loop_stop(d->event_loop);
}

extern "C" void view_dispatcher_add_view(ViewDispatcher* d, uint32_t view_id, View* view) {
    tovi_check(d);
    tovi_check(view);
    if(d->gui) gui_lock(d->gui);
    // An id may be used once; a duplicate fails the check.
    tovi_check(!views_find(&d->views, view_id));
    if(d->views.count == d->views.capacity) {
        size_t capacity = d->views.capacity ? d->views.capacity * 2 : 4;
        d->views.entries = (ViewDispatcherEntry*)realloc(d->views.entries, capacity * sizeof(ViewDispatcherEntry));
        d->views.capacity = capacity;
    }
    d->views.entries[d->views.count].id = view_id;
    d->views.entries[d->views.count].view = view;
    d->views.count++;
    // Replaces any update callback the view had, and ties the view to this dispatcher until it is
    // removed.
    view_set_update_callback(view, view_dispatcher_update);
    view_set_update_callback_context(view, d);
    if(d->gui) gui_unlock(d->gui);
}

extern "C" void view_dispatcher_remove_view(ViewDispatcher* d, uint32_t view_id) {
    tovi_check(d);
    if(d->gui) gui_lock(d->gui);
    ViewDispatcherEntry* entry = views_find(&d->views, view_id);
    tovi_check(entry);
    // Read before the last entry is copied into this slot. Removing 1 from ids 1, 2, 3 leaves 3,
    // 2, so the order is not kept.
    View* view = entry->view;
    // Removing the view on show also hides the port and stops the loop; switch to another view
    // first to keep running.
    if(d->current_view == view) view_dispatcher_set_current_view(d, NULL);
    // Otherwise a Release still to come would be sent to a view that may be freed by then.
    if(d->ongoing_input_view == view) d->ongoing_input_view = NULL;
    *entry = d->views.entries[d->views.count - 1];
    d->views.count--;
    view_set_update_callback(view, NULL);
    view_set_update_callback_context(view, NULL);
    if(d->gui) gui_unlock(d->gui);
}

extern "C" void view_dispatcher_switch_to_view(ViewDispatcher* d, uint32_t view_id) {
    tovi_check(d);
    if(view_id == VIEW_NONE) {
        view_dispatcher_set_current_view(d, NULL);
    } else if(view_id != VIEW_IGNORE) {
        ViewDispatcherEntry* entry = views_find(&d->views, view_id);
        // Apart from the two special ids, the id must have been added.
        tovi_check(entry);
        view_dispatcher_set_current_view(d, entry->view);
    }
}

extern "C" void view_dispatcher_attach_to_gui(ViewDispatcher* d, Gui* gui, ViewDispatcherType type) {
    tovi_check(d);
    // Attaching works once; gui is not cleared again during the dispatcher's life.
    tovi_check(d->gui == NULL);
    tovi_check(gui);
    GuiLayer layer;
    switch(type) {
    case ViewDispatcherTypeDesktop: layer = GuiLayerDesktop; break;
    case ViewDispatcherTypeWindow: layer = GuiLayerWindow; break;
    case ViewDispatcherTypeFullscreen: layer = GuiLayerFullscreen; break;
    default: tovi_crash(NULL);
    }
    gui_add_view_port(gui, d->view_port, layer);
    d->gui = gui;
}
