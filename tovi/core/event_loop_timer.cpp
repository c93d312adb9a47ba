/*
 * Runs one-shot and periodic timers in two stages. Start, stop and free only record a request on
 * the timer, queue it and wake the loop; serving the queue later changes the sorted list of active
 * timers or releases the memory. The head of that list gives the loop its wait time and is the one
 * candidate for expiry. No lock is taken, because requests are checked to come from the loop's own
 * thread.
 */
#include "event_loop_i.h"

#include <stdlib.h>

#include "check.h"
#include "kernel.h"

static uint32_t timer_remaining(const ToviEventLoopTimer* timer, uint32_t now) {
    // Unsigned subtraction survives the wrap of the tick counter: start 0xFFFFFFF0 and now 0x10
    // give 32 elapsed ticks. An overdue timer has 0 left.
    uint32_t elapsed = now - timer->start_time;
    return timer->interval > elapsed ? timer->interval - elapsed : 0;
}

static ToviEventLoopTimer* timer_of_list_node(ToviEventLoopListNode* node) {
    return TOVI_EVENT_LOOP_CONTAINER_OF(node, ToviEventLoopTimer, TimerList);
}

// From the tail: after the last timer due no later than this one, so equal deadlines keep
// their insertion order.
static void timer_insert(ToviEventLoop* loop, ToviEventLoopTimer* timer) {
    // One reading of the clock serves all comparisons, so the order cannot shift during the walk.
    uint32_t now = tovi_get_tick();
    uint32_t remaining = timer_remaining(timer, now);
    ToviEventLoopListNode* at = loop->timer_list.prev;
    while(at != &loop->timer_list && timer_remaining(timer_of_list_node(at), now) > remaining) at = at->prev;
    tovi_event_loop_list_insert_after(at, &timer->TimerList);
}

static void timer_request(ToviEventLoopTimer* timer, ToviEventLoopTimerRequest request) {
    ToviEventLoop* loop = timer->owner;
    tovi_check(loop->thread_id == tovi_thread_get_current_id());
    // A queued free is final: any later request on the timer, a second free included, fails here.
    tovi_check(timer->request != ToviEventLoopTimerRequestFree);
    // A timer with a request pending is already in the queue, and linking it twice would corrupt
    // the list. The newer request just replaces the older: start followed by stop leaves only the
    // stop.
    if(timer->request == ToviEventLoopTimerRequestNone) {
        tovi_event_loop_list_push_back(&loop->timer_queue, &timer->TimerQueue);
    }
    timer->request = request;
    tovi_event_loop_notify_thread(loop->thread_id, ToviEventLoopFlagTimer);
}

extern "C" ToviEventLoopTimer* tovi_event_loop_timer_alloc(ToviEventLoop* loop, ToviEventLoopTimerCallback callback,
                                                           ToviEventLoopTimerType type, void* context) {
    tovi_check(loop);
    tovi_check(loop->thread_id == tovi_thread_get_current_id());
    tovi_check(callback);
    tovi_check(type == ToviEventLoopTimerTypeOnce || type == ToviEventLoopTimerTypePeriodic);
    ToviEventLoopTimer* timer = (ToviEventLoopTimer*)malloc(sizeof(ToviEventLoopTimer));
    timer->owner = loop;
    timer->callback = callback;
    timer->context = context;
    timer->periodic = type == ToviEventLoopTimerTypePeriodic;
    return timer;
}

extern "C" void tovi_event_loop_timer_free(ToviEventLoopTimer* timer) {
    tovi_check(timer);
    timer_request(timer, ToviEventLoopTimerRequestFree);
}

extern "C" void tovi_event_loop_timer_start(ToviEventLoopTimer* timer, uint32_t interval) {
    tovi_check(timer);
    tovi_check(interval > 0);
    timer->next_interval = interval;
    timer_request(timer, ToviEventLoopTimerRequestStart);
}

extern "C" void tovi_event_loop_timer_stop(ToviEventLoopTimer* timer) {
    tovi_check(timer);
    timer_request(timer, ToviEventLoopTimerRequestStop);
}

extern "C" bool tovi_event_loop_timer_is_running(const ToviEventLoopTimer* timer) {
    tovi_check(timer);
    // Stays false after a start, and true after a stop, until the loop has served the request.
    return timer->active;
}

extern "C" uint32_t tovi_event_loop_get_timer_wait_time(const ToviEventLoop* loop) {
    if(tovi_event_loop_list_empty(&loop->timer_list)) return ToviWaitForever;
    return timer_remaining(timer_of_list_node(loop->timer_list.next), tovi_get_tick());
}

extern "C" void tovi_event_loop_process_timer_queue(ToviEventLoop* loop) {
    while(!tovi_event_loop_list_empty(&loop->timer_queue)) {
        ToviEventLoopListNode* node = loop->timer_queue.next;
        // Unlinked before the switch, since the free case releases the memory that holds the node.
        tovi_event_loop_list_unlink(node);
        ToviEventLoopTimer* timer = TOVI_EVENT_LOOP_CONTAINER_OF(node, ToviEventLoopTimer, TimerQueue);
        // Every request first takes a running timer off the active list: start inserts it again at
        // its new place, so starting a running timer restarts its interval from now.
        if(timer->active) tovi_event_loop_list_unlink(&timer->TimerList);
        switch(timer->request) {
        case ToviEventLoopTimerRequestStart:
            timer->active = true;
            timer->interval = timer->next_interval;
            timer->start_time = tovi_get_tick();
            timer->request = ToviEventLoopTimerRequestNone;
            timer_insert(loop, timer);
            break;
        case ToviEventLoopTimerRequestStop:
            timer->request = ToviEventLoopTimerRequestNone;
            timer->active = false;
            break;
        case ToviEventLoopTimerRequestFree:
            free(timer);
            break;
        default:
            tovi_crash(NULL);
        }
    }
}

extern "C" bool tovi_event_loop_process_expired_timers(ToviEventLoop* loop) {
    if(tovi_event_loop_list_empty(&loop->timer_list)) return false;
    ToviEventLoopTimer* timer = timer_of_list_node(loop->timer_list.next);
    uint32_t now = tovi_get_tick();
    uint32_t elapsed = now - timer->start_time;
    if(elapsed < timer->interval) return false;
    tovi_event_loop_list_unlink(&timer->TimerList);
    if(timer->periodic) {
        // Missed periods are skipped, not replayed.
        timer->start_time += timer->interval * (elapsed / timer->interval);
        // With interval 100 and start 1000, a pass at 1250 moves start to 1200: one call now, the
        // next due at 1300.
        timer_insert(loop, timer);
    } else {
        timer->active = false;
    }
    // The list and flags are settled before the call, so the callback may start, stop or free its
    // own timer; the request waits in the queue and the timer stays valid until the callback
    // returns.
    timer->callback(timer->context);
    return true;
}
