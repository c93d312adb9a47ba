// Software timers. Every command goes through the service task's queue, so timer state
// changes and callbacks happen in one task, in command order.
#include <string.h>

#include "kernel_internal.h"

using namespace rtos;

namespace {

enum Command : uint32_t { CommandStart, CommandStop, CommandChangePeriod, CommandDelete };

// Queued by value, so the sender's copy may go out of scope, but the timer record it points to
// must stay valid until the service task has processed it.
struct Message {
    Command command;
    RtosTimer* timer;
    RtosTick value;     // new period
    uint64_t issued_at; // tick at which the command was given
};

RtosQueue command_queue;
uint8_t command_storage[RTOS_TIMER_QUEUE_LENGTH * sizeof(Message)];
RtosList active_list; // keyed by expiry tick
RtosTask* service_task;

// Counts from the tick the command was given, so queueing delay does not lengthen the period: a
// start issued at 1000 with period 50 but handled at 1010 still expires at 1050.
void activate(RtosTimer* timer, uint64_t from) {
    // Unlink before changing the key, since the list is sorted by it; this is also how a running
    // timer is restarted.
    if(list_contains(&timer->item)) list_remove(&timer->item);
    timer->item.key = from + timer->period;
    list_insert_sorted(&active_list, &timer->item);
    timer->active = true;
}

void deactivate(RtosTimer* timer) {
    if(list_contains(&timer->item)) list_remove(&timer->item);
    timer->active = false;
}

void process(const Message& m) {
    RtosTimer* timer = m.timer;
    switch(m.command) {
    case CommandStart: activate(timer, m.issued_at); break;
    case CommandChangePeriod:
        timer->period = m.value;
        activate(timer, m.issued_at);
        break;
    case CommandStop:
    case CommandDelete: deactivate(timer); break;
    }
}

// Fires every timer due by now, earliest first. The lock covers only the list work, and the
// callback runs outside it. Commands a callback sends are handled after this loop returns.
void run_expired() {
    for(;;) {
        RtosTimer* timer;
        {
            Critical cs;
            RtosListItem* first = list_first(&active_list);
            if(!first || first->key > tick_now()) return;
            timer = static_cast<RtosTimer*>(first->owner);
            uint64_t due = first->key;
            list_remove(first);
            // With period 0 the timer would be reinserted at the same due tick and this loop would
            // never end, so it is treated as one-shot. Otherwise, with due 100, period 10 and now
            // 125, it fires for 100, 110 and 120, then waits for 130.
            if(timer->auto_reload && timer->period) {
                // Keep the phase; periods missed while busy fire one after another.
                timer->item.key = due + timer->period;
                list_insert_sorted(&active_list, &timer->item);
            } else {
                // Cleared before the callback, which therefore sees a one-shot timer as inactive.
                timer->active = false;
            }
        }
        timer->callback(timer);
    }
}

void service_main(void*) {
    for(;;) {
        RtosTick wait;
        {
            Critical cs;
            RtosListItem* first = list_first(&active_list);
            if(!first) wait = RTOS_WAIT_FOREVER;
            else if(first->key <= tick_now()) wait = 0;
            else wait = static_cast<RtosTick>(first->key - tick_now());
        }
        // Timers already due fire before the queue is read, so a stop still queued at that point
        // does not prevent the callback.
        if(wait == 0) {
            run_expired();
            continue;
        }
        Message m;
        // Wakes on a command or at the next expiry. The queue is drained before timers run, so a
        // start followed by a queued stop does not fire.
        if(rtos_queue_receive(&command_queue, &m, wait)) {
            process(m);
            while(rtos_queue_receive(&command_queue, &m, 0)) process(m);
        }
        run_expired();
    }
}

// True means the command was queued, not that it has taken effect. In an interrupt `wait` is
// ignored and a full queue fails at once.
bool send_command(RtosTimer* timer, Command command, RtosTick value, RtosTick wait) {
    if(!timer || !service_task) return false;
    Message m{command, timer, value, tick_now()};
    if(rtos_port_in_isr()) {
        bool higher = false;
        bool ok = rtos_queue_send_from_isr(&command_queue, &m, &higher);
        rtos_yield_from_isr(higher);
        return ok;
    }
    // With the scheduler suspended the command cannot wait for room.
    if(rtos_scheduler_state() != RtosSchedulerRunning) wait = 0;
    return rtos_queue_send(&command_queue, &m, wait);
}

} // namespace

namespace rtos {

// `service_task` is set last; until then send_command refuses commands, so none reaches an
// uncreated queue.
void timers_create_service() {
    list_init(&active_list);
    rtos_queue_create_static(RTOS_TIMER_QUEUE_LENGTH, sizeof(Message), command_storage, &command_queue);
    RtosTask* tcb;
    RtosStackWord* stack;
    uint32_t depth;
    vApplicationGetTimerTaskMemory(&tcb, &stack, &depth);
    service_task = rtos_task_create_static(service_main, RTOS_TIMER_TASK_NAME, depth, nullptr,
                                           RTOS_TIMER_TASK_PRIORITY, stack, tcb);
}

} // namespace rtos

extern "C" RtosTimer* rtos_timer_create_static(const char* name, RtosTick period, bool auto_reload,
                                               void* id, RtosTimerCallback callback, RtosTimer* timer) {
    if(!timer || !callback) return nullptr;
    // Wipes the list links too, so the record must not belong to a timer that is still active.
    memset(timer, 0, sizeof(*timer));
    list_item_init(&timer->item, timer);
    timer->name = name;
    timer->period = period;
    timer->auto_reload = auto_reload;
    timer->id = id;
    timer->callback = callback;
    return timer;
}

extern "C" void* rtos_timer_get_id(const RtosTimer* timer) {
    return timer->id;
}

extern "C" bool rtos_timer_start(RtosTimer* timer, RtosTick wait) {
    return send_command(timer, CommandStart, 0, wait);
}

extern "C" bool rtos_timer_stop(RtosTimer* timer, RtosTick wait) {
    return send_command(timer, CommandStop, 0, wait);
}

extern "C" bool rtos_timer_reset(RtosTimer* timer, RtosTick wait) {
    return send_command(timer, CommandStart, 0, wait);
}

extern "C" bool rtos_timer_change_period(RtosTimer* timer, RtosTick period, RtosTick wait) {
    if(period == 0) return false;
    return send_command(timer, CommandChangePeriod, period, wait);
}

extern "C" bool rtos_timer_delete(RtosTimer* timer, RtosTick wait) {
    return send_command(timer, CommandDelete, 0, wait);
}

// Shows the state after the last processed command; just after a successful start it can still be
// false.
extern "C" bool rtos_timer_is_active(const RtosTimer* timer) {
    Critical cs;
    return timer->active;
}

extern "C" RtosTaskHandle rtos_task_timer_handle(void) {
    return service_task;
}
