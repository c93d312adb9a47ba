// Queues, and the semaphores and mutexes built on them.
#include <string.h>

#include "kernel_internal.h"

using namespace rtos;

namespace {

constexpr uint64_t kNoDeadline = UINT64_MAX;

bool is_mutex(const RtosQueue* q) {
    return q->type == RtosQueueTypeMutex || q->type == RtosQueueTypeRecursiveMutex;
}

// An absolute deadline keeps early wake-ups from stretching the wait: 50 ticks from tick 100 end
// at 150, so a wake-up at 120 leaves 30.
uint64_t deadline_for(RtosTick timeout) {
    return timeout == RTOS_WAIT_FOREVER ? kNoDeadline : tick_now() + timeout;
}

// Ticks left until `deadline`, or 0 when it has passed.
RtosTick remaining(uint64_t deadline) {
    if(deadline == kNoDeadline) return RTOS_WAIT_FOREVER;
    uint64_t now = tick_now();
    return deadline > now ? static_cast<RtosTick>(deadline - now) : 0;
}

// The slots form a ring that starts at head. With length 4, head 3 and count 2, an item at the
// back goes to slot (3 + 2) % 4 = 1; at the front, head 0 steps back to 3. With item_size 0 only
// count changes, which is all that semaphores and mutexes need.
void copy_in(RtosQueue* q, const void* item, bool front) {
    if(q->item_size) {
        uint32_t index;
        if(front) {
            q->head = (q->head + q->length - 1) % q->length;
            index = q->head;
        } else {
            index = (q->head + q->count) % q->length;
        }
        memcpy(q->storage + static_cast<size_t>(index) * q->item_size, item, q->item_size);
    }
    q->count++;
}

// A null item discards the entry without copying it. With remove false, head and count stay, so
// the same entry can be read again.
void copy_out(RtosQueue* q, void* item, bool remove) {
    if(q->item_size && item)
        memcpy(item, q->storage + static_cast<size_t>(q->head) * q->item_size, q->item_size);
    if(remove) {
        if(q->item_size) q->head = (q->head + 1) % q->length;
        q->count--;
    }
}

void init(RtosQueue* q, uint32_t length, uint32_t item_size, uint8_t* storage, RtosQueueType type) {
    memset(q, 0, sizeof(*q));
    list_init(&q->waiting_to_send);
    list_init(&q->waiting_to_receive);
    q->length = length;
    q->item_size = item_size;
    q->storage = storage;
    q->type = type;
}

// Puts an item (or gives a semaphore); critical section held, room checked by the caller.
bool put_locked(RtosQueue* q, const void* item, bool front) {
    bool higher = false;
    if(is_mutex(q)) {
        // Before the scheduler runs there is no task: the holder is null.
        RtosTask* holder = q->holder;
        if(holder) {
            // This comes first because mutex_disinherit restores the priority only when the holder
            // has no mutex left.
            holder->mutexes_held--;
            higher = mutex_disinherit(holder);
        }
        q->holder = nullptr;
        q->recursion = 0;
    }
    copy_in(q, item, front);
    // The holder's own priority is back by now, so the woken task is compared with that. A holder
    // raised from 1 to 3 would otherwise tie with the waiter of priority 3 that raised it.
    if(wake_first_waiter(&q->waiting_to_receive)) higher = true;
    return higher;
}

// Takes an item (or a semaphore); critical section held, presence checked by the caller.
bool take_locked(RtosQueue* q, void* item, bool remove) {
    copy_out(q, item, remove);
    // A peek leaves the entry in place, so the next waiting receiver can be served too.
    if(!remove) return wake_first_waiter(&q->waiting_to_receive);
    if(is_mutex(q)) {
        // rtos_semaphore_give later compares this with the caller, so that only the holder can
        // give the mutex back.
        q->holder = current_task();
        if(q->holder) q->holder->mutexes_held++;
        q->recursion = 1;
    }
    return wake_first_waiter(&q->waiting_to_send);
}

bool send(RtosQueue* q, const void* item, RtosTick timeout, bool front) {
    check_may_block(timeout);
    uint64_t deadline = deadline_for(timeout);
    for(;;) {
        // Each pass has its own critical section: it closes at the end of the pass, which lets the
        // pended switch happen. After waking, the room is tested again because another task may
        // have filled it first.
        Critical cs;
        if(q->count < q->length) {
            if(put_locked(q, item, front)) request_switch();
            return true;
        }
        RtosTick left = remaining(deadline);
        if(timeout == 0 || left == 0) return false;
        block_current(&q->waiting_to_send, left, "queue send", q);
    }
}

bool receive(RtosQueue* q, void* item, RtosTick timeout, bool remove) {
    check_may_block(timeout);
    uint64_t deadline = deadline_for(timeout);
    bool blocked = false;
    for(;;) {
        Critical cs;
        if(q->count > 0) {
            if(take_locked(q, item, remove)) request_switch();
            return true;
        }
        RtosTick left = remaining(deadline);
        if(timeout == 0 || left == 0) {
            // Only a caller that blocked can have raised the holder. Its event item has left the
            // waiting list by now, so the remaining waiters decide which priority the holder
            // keeps.
            if(blocked && is_mutex(q)) mutex_disinherit_after_timeout(q);
            return false;
        }
        // Raising the holder to this task's priority keeps tasks of middle priority from delaying
        // the release. It must precede the block, and is repeated on each pass because the holder
        // may have changed.
        if(is_mutex(q)) mutex_inherit(q->holder);
        const char* what = is_mutex(q)               ? "mutex"
                           : q->type == RtosQueueTypeQueue ? "queue receive"
                                                           : "semaphore";
        block_current(&q->waiting_to_receive, left, what, q);
        blocked = true;
    }
}

} // namespace

extern "C" RtosQueue* rtos_queue_create_static(uint32_t length, uint32_t item_size, uint8_t* storage,
                                               RtosQueue* q) {
    // Storage must provide length * item_size bytes; only its presence can be checked here.
    if(!q || !length || (item_size && !storage)) return nullptr;
    init(q, length, item_size, storage, RtosQueueTypeQueue);
    return q;
}

extern "C" RtosQueue* rtos_semaphore_create_binary_static(RtosQueue* q) {
    if(!q) return nullptr;
    // The count starts at 0, so a take waits until somebody gives.
    init(q, 1, 0, nullptr, RtosQueueTypeBinarySemaphore);
    return q;
}

extern "C" RtosQueue* rtos_semaphore_create_counting_static(uint32_t max_count, uint32_t initial_count,
                                                            RtosQueue* q) {
    if(!q || !max_count || initial_count > max_count) return nullptr;
    init(q, max_count, 0, nullptr, RtosQueueTypeCountingSemaphore);
    q->count = initial_count;
    return q;
}

extern "C" RtosQueue* rtos_mutex_create_static(RtosQueue* q) {
    if(!q) return nullptr;
    init(q, 1, 0, nullptr, RtosQueueTypeMutex);
    // For a mutex, count 1 means free and 0 means held.
    q->count = 1;
    return q;
}

extern "C" RtosQueue* rtos_mutex_create_recursive_static(RtosQueue* q) {
    if(!q) return nullptr;
    init(q, 1, 0, nullptr, RtosQueueTypeRecursiveMutex);
    q->count = 1;
    return q;
}

extern "C" void rtos_queue_delete(RtosQueue* q) {
    // The record is the caller's; nothing of it is kept by the kernel.
    (void)q;
}

extern "C" RtosQueueType rtos_queue_type(const RtosQueue* q) {
    return q->type;
}

extern "C" bool rtos_queue_send(RtosQueue* q, const void* item, RtosTick timeout) {
    return send(q, item, timeout, false);
}

extern "C" bool rtos_queue_send_to_front(RtosQueue* q, const void* item, RtosTick timeout) {
    return send(q, item, timeout, true);
}

// Does not block: a full queue gives false. As higher_woken is only ever set to true, the caller
// initialises it and passes it on to request the switch.
extern "C" bool rtos_queue_send_from_isr(RtosQueue* q, const void* item, bool* higher_woken) {
    uint32_t saved = rtos_enter_critical_from_isr();
    bool ok = q->count < q->length;
    bool higher = false;
    if(ok) higher = put_locked(q, item, false);
    rtos_exit_critical_from_isr(saved);
    if(higher && higher_woken) *higher_woken = true;
    return ok;
}

extern "C" bool rtos_queue_receive(RtosQueue* q, void* item, RtosTick timeout) {
    return receive(q, item, timeout, true);
}

extern "C" bool rtos_queue_receive_from_isr(RtosQueue* q, void* item, bool* higher_woken) {
    uint32_t saved = rtos_enter_critical_from_isr();
    bool ok = q->count > 0;
    bool higher = false;
    if(ok) higher = take_locked(q, item, true);
    rtos_exit_critical_from_isr(saved);
    if(higher && higher_woken) *higher_woken = true;
    return ok;
}

extern "C" bool rtos_queue_peek(RtosQueue* q, void* item, RtosTick timeout) {
    return receive(q, item, timeout, false);
}

extern "C" uint32_t rtos_queue_messages_waiting(const RtosQueue* q) {
    Critical cs;
    return q->count;
}

extern "C" uint32_t rtos_queue_messages_waiting_from_isr(const RtosQueue* q) {
    return q->count;
}

extern "C" uint32_t rtos_queue_spaces_available(const RtosQueue* q) {
    Critical cs;
    return q->length - q->count;
}

extern "C" uint32_t rtos_queue_length(const RtosQueue* q) {
    return q->length;
}

extern "C" bool rtos_semaphore_take(RtosQueue* s, RtosTick timeout) {
    return receive(s, nullptr, timeout, true);
}

extern "C" bool rtos_semaphore_give(RtosQueue* s) {
    Critical cs;
    if(is_mutex(s)) {
        // Before the scheduler starts, both the holder and current_task() are null, so a mutex
        // taken that early can still be given back.
        if(s->count >= s->length || s->holder != current_task()) return false;
        // Inner gives only count down. After three takes, two gives end here and the third
        // releases the mutex.
        if(s->type == RtosQueueTypeRecursiveMutex && s->recursion > 1) {
            s->recursion--;
            return true;
        }
    } else if(s->count >= s->length) {
        return false;
    }
    if(put_locked(s, nullptr, false)) request_switch();
    return true;
}

extern "C" bool rtos_semaphore_take_from_isr(RtosQueue* s, bool* higher_woken) {
    // A mutex is owned by a task, and an interrupt has no task of its own to record as the holder.
    if(is_mutex(s)) return false;
    return rtos_queue_receive_from_isr(s, nullptr, higher_woken);
}

extern "C" bool rtos_semaphore_give_from_isr(RtosQueue* s, bool* higher_woken) {
    if(is_mutex(s)) return false;
    return rtos_queue_send_from_isr(s, nullptr, higher_woken);
}

extern "C" bool rtos_mutex_take_recursive(RtosQueue* m, RtosTick timeout) {
    if(m->type != RtosQueueTypeRecursiveMutex) return false;
    {
        Critical cs;
        // Handled apart from receive, in which the holder would wait for itself. The answer stays
        // valid after the section closes, since only this task can make itself the holder.
        if(m->count == 0 && m->holder == current_task()) {
            m->recursion++;
            return true;
        }
    }
    return receive(m, nullptr, timeout, true);
}

extern "C" bool rtos_mutex_give_recursive(RtosQueue* m) {
    if(m->type != RtosQueueTypeRecursiveMutex) return false;
    return rtos_semaphore_give(m);
}

extern "C" RtosTaskHandle rtos_mutex_holder(const RtosQueue* m) {
    Critical cs;
    return is_mutex(m) ? m->holder : nullptr;
}

extern "C" RtosTaskHandle rtos_mutex_holder_from_isr(const RtosQueue* m) {
    return is_mutex(m) ? m->holder : nullptr;
}
