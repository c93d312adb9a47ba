/*
 * Keeps the loop's periodic tick: setting it stamps the current time, the wait query tells how
 * long the loop may sleep, and processing makes at most one call at a time.
 */
#include "event_loop_i.h"

#include "check.h"
#include "kernel.h"

extern "C" void tovi_event_loop_tick_set(ToviEventLoop* loop, uint32_t interval, ToviEventLoopTickCallback callback,
                                         void* context) {
    tovi_check(loop);
    tovi_check(loop->thread_id == tovi_thread_get_current_id());
    tovi_check(callback == NULL || interval > 0);
    loop->tick.interval = interval;
    loop->tick.callback = callback;
    loop->tick.callback_context = context;
    loop->tick.prev_time = tovi_get_tick();
}

extern "C" uint32_t tovi_event_loop_get_tick_wait_time(const ToviEventLoop* loop) {
    if(!loop->tick.callback) return ToviWaitForever;
    uint32_t elapsed = tovi_get_tick() - loop->tick.prev_time;
    return elapsed >= loop->tick.interval ? 0 : loop->tick.interval - elapsed;
}

extern "C" void tovi_event_loop_process_tick(ToviEventLoop* loop) {
    if(!loop->tick.callback) return;
    if(tovi_get_tick() - loop->tick.prev_time >= loop->tick.interval) {
        // One interval at a time: a loop that fell behind catches up tick by tick and keeps its phase.
        loop->tick.prev_time += loop->tick.interval;
        // prev_time moves first, so a callback that sets the tick anew keeps its fresh start time.
        // With interval 100 and prev_time 1000, a pass at 1250 moves it to 1100, the next to 1200.
        loop->tick.callback(loop->tick.callback_context);
    }
}
