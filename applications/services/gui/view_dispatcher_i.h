// View dispatcher internals.
#pragma once

#include "view_dispatcher.h"
#include "view_i.h"
#include "view_port.h"

#include "core/message_queue.h"

// Messages each queue holds before a sender has to wait.
#define VIEW_DISPATCHER_QUEUE_LEN 16

typedef struct {
    uint32_t id;
    View* view;
} ViewDispatcherEntry;

// Registered views, by id; a small array searched in order.
typedef struct {
    ViewDispatcherEntry* entries;
    size_t count;
    size_t capacity;
} ViewDispatcherViews;

struct ViewDispatcher {
    // Decides whether a tick is allowed and whether the loop is freed with the dispatcher.
    bool is_event_loop_owned;
    ToviEventLoop* event_loop;
    ToviMessageQueue* input_queue;
    ToviMessageQueue* event_queue;
    Gui* gui;
    ViewPort* view_port;
    ViewDispatcherViews views;
    View* current_view;
    // The view that was current when the first key went down; it gets late Releases after a
    // switch.
    View* ongoing_input_view;
    // One bit per held key; zero between key sequences.
    uint8_t ongoing_input;
    ViewDispatcherCustomEventCallback custom_event_callback;
    ViewDispatcherNavigationEventCallback navigation_event_callback;
    ViewDispatcherTickEventCallback tick_event_callback;
    uint32_t tick_period;
    void* event_context;
};
