// Shows one of several views through a view port and runs their input, custom events and a
// tick on an event loop in the application's thread.
#pragma once

#include <stdint.h>

#include "core/event_loop.h"
#include "gui.h"
#include "view.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ViewDispatcherTypeDesktop,
    ViewDispatcherTypeWindow,
    ViewDispatcherTypeFullscreen,
} ViewDispatcherType;

typedef struct ViewDispatcher ViewDispatcher;

typedef bool (*ViewDispatcherCustomEventCallback)(void* context, uint32_t event);
// Return false to stop the dispatcher.
typedef bool (*ViewDispatcherNavigationEventCallback)(void* context);
typedef void (*ViewDispatcherTickEventCallback)(void* context);

ViewDispatcher* view_dispatcher_alloc(void);
// On a loop owned by the caller (no tick then).
ViewDispatcher* view_dispatcher_alloc_ex(ToviEventLoop* loop);
void view_dispatcher_free(ViewDispatcher* view_dispatcher);

void view_dispatcher_set_navigation_event_callback(ViewDispatcher* view_dispatcher,
                                                   ViewDispatcherNavigationEventCallback callback);
void view_dispatcher_set_custom_event_callback(ViewDispatcher* view_dispatcher,
                                               ViewDispatcherCustomEventCallback callback);
void view_dispatcher_set_tick_event_callback(ViewDispatcher* view_dispatcher,
                                             ViewDispatcherTickEventCallback callback, uint32_t tick_period);
void view_dispatcher_set_event_callback_context(ViewDispatcher* view_dispatcher, void* context);

ToviEventLoop* view_dispatcher_get_event_loop(ViewDispatcher* view_dispatcher);

// Any thread but an interrupt.
void view_dispatcher_send_custom_event(ViewDispatcher* view_dispatcher, uint32_t event);

// Returns after a stop, once every key held at the stop was released.
void view_dispatcher_run(ViewDispatcher* view_dispatcher);
void view_dispatcher_stop(ViewDispatcher* view_dispatcher);

void view_dispatcher_add_view(ViewDispatcher* view_dispatcher, uint32_t view_id, View* view);
void view_dispatcher_remove_view(ViewDispatcher* view_dispatcher, uint32_t view_id);
// VIEW_NONE hides the dispatcher and stops it; VIEW_IGNORE does nothing.
void view_dispatcher_switch_to_view(ViewDispatcher* view_dispatcher, uint32_t view_id);

void view_dispatcher_attach_to_gui(ViewDispatcher* view_dispatcher, Gui* gui, ViewDispatcherType type);

#ifdef __cplusplus
}
#endif
