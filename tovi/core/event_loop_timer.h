// Loop timers, pending callbacks and thread-flag subscription: served by the run loop of
// event_loop.h. Timer requests are carried out by the loop on its own pass, so a timer
// started from a callback takes effect once that callback returns.
#pragma once

#include "event_loop.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ToviEventLoopTimerTypeOnce = 0,
    ToviEventLoopTimerTypePeriodic = 1,
} ToviEventLoopTimerType;

typedef struct ToviEventLoopTimer ToviEventLoopTimer;

// Owner thread only, for all timer operations.
ToviEventLoopTimer* tovi_event_loop_timer_alloc(ToviEventLoop* loop, ToviEventLoopTimerCallback callback,
                                                ToviEventLoopTimerType type, void* context);
// The timer is freed by the loop when it serves the request (at the latest in loop free).
void tovi_event_loop_timer_free(ToviEventLoopTimer* timer);
void tovi_event_loop_timer_start(ToviEventLoopTimer* timer, uint32_t interval);
void tovi_event_loop_timer_stop(ToviEventLoopTimer* timer);
// As seen by the loop: a queued request is not yet carried out.
bool tovi_event_loop_timer_is_running(const ToviEventLoopTimer* timer);

// Any thread: queue `callback(context)` to run on the loop's thread.
void tovi_event_loop_pend_callback(ToviEventLoop* loop, ToviEventLoopPendingCallback callback, void* context);

// Owner thread only: call `callback` on the loop's thread after tovi_thread_flags_set on it.
void tovi_event_loop_subscribe_thread_flags(ToviEventLoop* loop, ToviEventLoopThreadFlagsCallback callback,
                                            void* context);
void tovi_event_loop_unsubscribe_thread_flags(ToviEventLoop* loop);

#ifdef __cplusplus
}
#endif
