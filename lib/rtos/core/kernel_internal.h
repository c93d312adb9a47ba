// Shared between the kernel's translation units; not part of the interface.
#pragma once

#include "rtos/rtos.h"
#include "rtos/rtos_port.h"

namespace rtos {

// Intrusive doubly linked list with a sentinel. Keys order the list where it is sorted.
void list_init(RtosList* list);
void list_item_init(RtosListItem* item, void* owner);
void list_insert_end(RtosList* list, RtosListItem* item);
// Ascending by key; an item goes behind those with an equal key (FIFO among equals).
void list_insert_sorted(RtosList* list, RtosListItem* item);
void list_remove(RtosListItem* item);
inline RtosListItem* list_first(const RtosList* list) {
    return list->count ? list->end.next : nullptr;
}
inline bool list_contains(const RtosListItem* item) {
    return item->container != nullptr;
}

// Where a task waits: its event item goes into `waiters` (ordered by priority) and the
// task blocks for `timeout` ticks (RTOS_WAIT_FOREVER: no deadline). Critical section held.
void block_current(RtosList* waiters, RtosTick timeout, const char* what, const void* object);
// A call that may block (`timeout` non-zero) must come from a task that can be switched out:
// not from an interrupt, not while the scheduler is suspended, not inside a critical
// section. Otherwise the task would be marked blocked and go on running. Misuse ends in
// the application's hook.
void check_may_block(RtosTick timeout);
// Wakes the highest-priority waiter of `waiters`; returns true when it outranks the running
// task. Critical section held.
bool wake_first_waiter(RtosList* waiters);
// Makes a blocked task ready (removing it from every list). Critical section held.
// Returns true when it outranks the running task.
bool make_ready(RtosTask* task);
void request_switch();

RtosTask* current_task();
uint64_t tick_now();

// Priority inheritance (mutexes). Critical section held.
void mutex_inherit(RtosTask* holder);
// Restores the holder's priority after it gave the mutex; returns true when a switch is due.
bool mutex_disinherit(RtosTask* holder);
// After a waiter of `mutex` timed out: the holder keeps only the priority still needed.
void mutex_disinherit_after_timeout(RtosQueue* mutex);

void timers_create_service();

inline uint32_t event_key_for(uint32_t priority) {
    return RTOS_MAX_PRIORITIES - priority;
}

struct Critical {
    Critical() { rtos_enter_critical(); }
    ~Critical() { rtos_exit_critical(); }
    Critical(const Critical&) = delete;
    Critical& operator=(const Critical&) = delete;
};

} // namespace rtos
