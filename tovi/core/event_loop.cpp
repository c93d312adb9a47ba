/*
 * Runs one thread's event loop: the thread sleeps on a task notification whose bits say why it was
 * woken, and serves one kind of reason per pass. Subscribed objects are kept in an array sorted by
 * address; a ready object's item is linked into waiting_list and the Event bit is sent.
 * Subscribing, running and freeing belong to the owner thread, while notify, stop and pend may
 * come from others, so the shared lists are changed inside critical sections. Callbacks run
 * outside them, and may unsubscribe their own object.
 */
#include "event_loop_i.h"

#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "critical.h"
#include "kernel.h"
#include "ll/ll_cortex.h"
#include "log.h"
#include "message_queue.h"
#include "rtos/rtos.h"

// Stop, pend and item notify do not make this test, so other threads can call them.
static bool event_loop_is_owner(const ToviEventLoop* loop) {
    return loop->thread_id == tovi_thread_get_current_id();
}

// --- object map --------------------------------------------------------------------------

// Index of the first entry whose object is not below `object`.
static size_t tree_lower_bound(const ToviEventLoopTree* tree, const ToviEventLoopObject* object) {
    // With objects at 0x10, 0x20 and 0x30, a search for 0x20 returns 1 and one for 0x40 returns 3,
    // the count. Callers must therefore compare the index with count before reading the entry.
    size_t lo = 0;
    size_t hi = tree->count;
    while(lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if((uintptr_t)tree->entries[mid].object < (uintptr_t)object) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

static ToviEventLoopItem* tree_find(const ToviEventLoopTree* tree, const ToviEventLoopObject* object) {
    size_t i = tree_lower_bound(tree, object);
    return (i < tree->count && tree->entries[i].object == object) ? tree->entries[i].item : NULL;
}

// Capacity goes 0, 4, 8, 16. The array may move, but the items are separate allocations, so
// pointers to them held in links and lists stay valid.
static void tree_reserve_one(ToviEventLoopTree* tree) {
    if(tree->count < tree->capacity) return;
    size_t capacity = tree->capacity ? tree->capacity * 2 : 4;
    tree->entries = (ToviEventLoopTreeEntry*)realloc(tree->entries, capacity * sizeof(ToviEventLoopTreeEntry));
    tree->capacity = capacity;
}

// Room must have been reserved.
static void tree_insert(ToviEventLoopTree* tree, ToviEventLoopObject* object, ToviEventLoopItem* item) {
    size_t i = tree_lower_bound(tree, object);
    // Opens a gap at i: with 3 entries and i = 1, the last 2 move up. The ranges overlap, hence
    // memmove.
    memmove(&tree->entries[i + 1], &tree->entries[i], (tree->count - i) * sizeof(ToviEventLoopTreeEntry));
    tree->entries[i].object = object;
    tree->entries[i].item = item;
    tree->count++;
}

// Hands the item back to the caller, who has to free it; NULL means the object was not in the map.
// The capacity is kept.
static ToviEventLoopItem* tree_erase(ToviEventLoopTree* tree, const ToviEventLoopObject* object) {
    size_t i = tree_lower_bound(tree, object);
    if(i >= tree->count || tree->entries[i].object != object) return NULL;
    ToviEventLoopItem* item = tree->entries[i].item;
    memmove(&tree->entries[i], &tree->entries[i + 1], (tree->count - i - 1) * sizeof(ToviEventLoopTreeEntry));
    tree->count--;
    return item;
}

// --- notifications -----------------------------------------------------------------------

extern "C" void tovi_event_loop_notify_thread(ToviThreadId thread, uint32_t flags) {
    // Bits are ORed into the value, so several notifications before the thread wakes merge into
    // one. Whoever serves a bit must look for more than one piece of work behind it.
    if(tovi_kernel_is_isr()) {
        bool woken = false;
        rtos_task_notify_from_isr((RtosTaskHandle)thread, TOVI_EVENT_LOOP_NOTIFY_INDEX, flags, RtosNotifySetBits,
                                  NULL, &woken);
        // Requests a context switch, so that the woken thread runs when the interrupt returns
        // instead of at a later switch.
        if(woken) ll_cortex_pend_sv();
    } else {
        rtos_task_notify((RtosTaskHandle)thread, TOVI_EVENT_LOOP_NOTIFY_INDEX, flags, RtosNotifySetBits, NULL);
    }
}

extern "C" void tovi_event_loop_item_notify(ToviEventLoopItem* item) {
    tovi_assert(item);
    TOVI_CRITICAL_ENTER();
    ToviEventLoop* owner = item->owner;
    tovi_assert(owner);
    // An item is in the list at most once, however often it is notified. This also keeps an
    // already linked node from being linked again.
    if(!tovi_event_loop_node_linked(&item->WaitingList)) {
        tovi_event_loop_list_push_back(&owner->waiting_list, &item->WaitingList);
    }
    // Copied inside the critical section: once it ends, the owner thread may unsubscribe and free
    // the item.
    ToviThreadId thread = owner->thread_id;
    TOVI_CRITICAL_EXIT();
    tovi_event_loop_notify_thread(thread, ToviEventLoopFlagEvent);
}

// --- life cycle --------------------------------------------------------------------------

extern "C" ToviEventLoop* tovi_event_loop_alloc(void) {
    ToviEventLoop* loop = (ToviEventLoop*)malloc(sizeof(ToviEventLoop));
    // The loop belongs to the thread that allocates it, and only that thread can run or free it.
    loop->thread_id = tovi_thread_get_current_id();
    tovi_check(loop->thread_id);
    loop->state = ToviEventLoopStateStopped;
    tovi_event_loop_list_init(&loop->waiting_list);
    tovi_event_loop_list_init(&loop->timer_list);
    tovi_event_loop_list_init(&loop->timer_queue);
    // Wake-ups meant for an earlier loop of this thread must not reach this one.
    RtosTaskHandle self = (RtosTaskHandle)loop->thread_id;
    // Both are cleared: a pending state would end the first wait at once, and leftover bits would
    // mix with the first real reasons.
    rtos_task_notify_state_clear(self, TOVI_EVENT_LOOP_NOTIFY_INDEX);
    rtos_task_notify_value_clear(self, TOVI_EVENT_LOOP_NOTIFY_INDEX, 0xFFFFFFFFu);
    return loop;
}

extern "C" void tovi_event_loop_free(ToviEventLoop* loop) {
    tovi_check(loop);
    tovi_check(event_loop_is_owner(loop));
    tovi_check(loop->state == ToviEventLoopStateStopped);

    // Timer requests still in the queue are processed before timer_list is checked.
    tovi_event_loop_process_timer_queue(loop);
    tovi_check(tovi_event_loop_list_empty(&loop->timer_list));
    tovi_check(tovi_event_loop_list_empty(&loop->waiting_list));
    tovi_check(!loop->are_thread_flags_subscribed);

    free(loop->tree.entries);
    // Callbacks still pending are discarded without being called; only their entries are freed.
    while(loop->pending_queue.front) {
        ToviEventLoopPendingQueueItem* entry = loop->pending_queue.front;
        loop->pending_queue.front = entry->next;
        free(entry);
    }

    uint32_t flags = 0;
    // A zero timeout makes this a poll that also clears the leftover bits from the thread.
    if(rtos_task_notify_wait(TOVI_EVENT_LOOP_NOTIFY_INDEX, 0, 0xFFFFFFFFu, &flags, 0)) {
        TOVI_LOG_D(TOVI_EVENT_LOOP_TAG, "Some events were not processed: 0x%lx", (unsigned long)flags);
    }
    free(loop);
}

// --- subscriptions -----------------------------------------------------------------------

static ToviEventLoopItem** link_slot(ToviEventLoopLink* link, ToviEventLoopEvent event) {
    // The mask strips the Edge and Once flags, leaving the direction. Each object has one slot per
    // direction, which is what limits it to one subscriber for In and one for Out.
    ToviEventLoopEvent kind = (ToviEventLoopEvent)(event & ToviEventLoopEventMask);
    if(kind == ToviEventLoopEventIn) return &link->item_in;
    if(kind == ToviEventLoopEventOut) return &link->item_out;
    tovi_crash(NULL);
}

static bool item_level(const ToviEventLoopItem* item) {
    return item->contract->get_level(item->object, (ToviEventLoopEvent)(item->event & ToviEventLoopEventMask));
}

extern "C" void tovi_event_loop_object_subscribe(ToviEventLoop* loop, ToviEventLoopObject* object,
                                                 const ToviEventLoopContract* contract, ToviEventLoopEvent event,
                                                 ToviEventLoopEventCallback callback, void* context) {
    tovi_check(loop);
    tovi_check(event_loop_is_owner(loop));
    tovi_check(object);
    tovi_check(contract);
    tovi_check(callback);
    // One loop can hold an object only once, even for the other direction. Two loops can share it,
    // one for In and one for Out.
    tovi_check(!tree_find(&loop->tree, object));

    // The heap is not used inside the critical section.
    ToviEventLoopItem* item = (ToviEventLoopItem*)malloc(sizeof(ToviEventLoopItem));
    item->owner = loop;
    item->event = event;
    item->object = object;
    item->contract = contract;
    item->callback = callback;
    item->callback_context = context;
    // Growing the array here leaves tree_insert with nothing to allocate inside the critical
    // section.
    tree_reserve_one(&loop->tree);

    // Linking and the level test form one step, so a change in between cannot be missed: it
    // happens either before the test or after the slot is filled.
    TOVI_CRITICAL_ENTER();
    tree_insert(&loop->tree, object, item);
    ToviEventLoopItem** slot = link_slot(contract->get_link(object), event);
    tovi_check(*slot == NULL);
    *slot = item;
    // A level subscription to an object that is ready already is queued now, since no further
    // change may come to announce it. An edge subscription waits for the next event.
    if(!(event & ToviEventLoopEventFlagEdge) && item_level(item)) tovi_event_loop_item_notify(item);
    TOVI_CRITICAL_EXIT();
}

extern "C" void tovi_event_loop_subscribe_message_queue(ToviEventLoop* loop, ToviMessageQueue* queue,
                                                        ToviEventLoopEvent event,
                                                        ToviEventLoopEventCallback callback, void* context) {
    // The queue pointer itself is the map key, so tovi_event_loop_unsubscribe takes the same
    // pointer.
    tovi_event_loop_object_subscribe(loop, queue, &tovi_message_queue_event_loop_contract, event, callback,
                                     context);
}

extern "C" void tovi_event_loop_unsubscribe(ToviEventLoop* loop, ToviEventLoopObject* object) {
    tovi_check(loop);
    tovi_check(event_loop_is_owner(loop));

    bool free_now = false;
    TOVI_CRITICAL_ENTER();
    ToviEventLoopItem* item = tree_erase(&loop->tree, object);
    // Unsubscribing an object this loop does not hold is fatal, not ignored.
    tovi_check(item);
    tovi_check(item->owner == loop);
    ToviEventLoopItem** slot = link_slot(item->contract->get_link(object), item->event);
    tovi_check(*slot == item);
    *slot = NULL;
    // A queued item leaves the waiting list too, or the loop would later serve freed memory.
    if(tovi_event_loop_node_linked(&item->WaitingList)) tovi_event_loop_list_unlink(&item->WaitingList);
    if(item == loop->current_item) {
        // The run loop frees it once its callback returns.
        item->owner = NULL;
    } else {
        free_now = true;
    }
    TOVI_CRITICAL_EXIT();
    // The heap is used only after the critical section has ended.
    if(free_now) free(item);
}

// --- run ---------------------------------------------------------------------------------

static void process_item(ToviEventLoop* loop, ToviEventLoopItem* item) {
    // Must be set before the Once unsubscribe below, which would otherwise free the item that is
    // still in use here.
    loop->current_item = item;
    // Unsubscribing ahead of the callback leaves the map and the slot free, so the callback can
    // subscribe the same object again.
    if(item->event & ToviEventLoopEventFlagOnce) tovi_event_loop_unsubscribe(loop, item->object);

    bool level_after = false;
    if(item->event & ToviEventLoopEventFlagEdge) {
        item->callback(item->object, item->callback_context);
    } else if(item_level(item)) {
        item->callback(item->object, item->callback_context);
        // A detached item's object may already be gone.
        level_after = item->owner && item_level(item);
    }

    loop->current_item = NULL;
    // A null owner marks an item detached by Once or by its own callback; unsubscribe left the
    // freeing to this line.
    if(item->owner == NULL) {
        free(item);
    } else if(level_after) {
        // Back to the tail: other waiting items get their turn first.
        tovi_event_loop_item_notify(item);
    }
}

static void process_waiting_list(ToviEventLoop* loop) {
    ToviEventLoopItem* item = NULL;
    // Takes one item per call, so that the run loop can see a stop between items. The node is
    // unlinked before its callback, which lets a notification during the callback queue it again.
    TOVI_CRITICAL_ENTER();
    if(!tovi_event_loop_list_empty(&loop->waiting_list)) {
        ToviEventLoopListNode* node = loop->waiting_list.next;
        tovi_event_loop_list_unlink(node);
        item = TOVI_EVENT_LOOP_CONTAINER_OF(node, ToviEventLoopItem, WaitingList);
    }
    TOVI_CRITICAL_EXIT();
    if(!item) return;

    process_item(loop, item);

    bool more;
    {
        // The inner block gives this second enter its own scope, because the macro declares a
        // variable.
        TOVI_CRITICAL_ENTER();
        more = !tovi_event_loop_list_empty(&loop->waiting_list);
        TOVI_CRITICAL_EXIT();
    }
    // Two items notified before one wake-up share a single Event bit. Without this the second
    // would stay in the list until something else notified the loop.
    if(more) tovi_event_loop_notify_thread(loop->thread_id, ToviEventLoopFlagEvent);
}

static void process_pending(ToviEventLoop* loop) {
    // Empties the queue in the order of the pend calls, including entries that the callbacks add
    // meanwhile. The lock is released around each callback, so it may pend more.
    for(;;) {
        ToviEventLoopPendingQueueItem* entry;
        TOVI_CRITICAL_ENTER();
        entry = loop->pending_queue.front;
        if(entry) {
            loop->pending_queue.front = entry->next;
            // Without this, the next pend would append to an entry that has been freed.
            if(!entry->next) loop->pending_queue.back = NULL;
        }
        TOVI_CRITICAL_EXIT();
        if(!entry) return;
        entry->callback(entry->context);
        free(entry);
    }
}

static void restore_flags(ToviEventLoop* loop, uint32_t flags) {
    // Zero must not be sent: it would still mark a notification as pending, and the run loop would
    // wake with no reason and crash.
    if(flags) tovi_event_loop_notify_thread(loop->thread_id, flags);
}

extern "C" void tovi_event_loop_run(ToviEventLoop* loop) {
    tovi_check(loop);
    tovi_check(event_loop_is_owner(loop));

    ToviThread* thread = tovi_thread_get_current();
    tovi_check(thread);
    // A signal callback set by the thread itself is kept, in which case the exit signal does not
    // reach this loop by itself.
    if(tovi_thread_get_signal_callback(thread) == NULL) {
        tovi_thread_set_signal_callback(thread, tovi_event_loop_signal_callback, loop);
    }
    if(loop->tick.callback) loop->tick.prev_time = tovi_get_tick();
    loop->state = ToviEventLoopStateRunning;

    for(;;) {
        // Sleeps until the nearer of the next timer and the next tick, unless a notification comes
        // first.
        uint32_t wait = tovi_event_loop_get_timer_wait_time(loop);
        uint32_t tick_wait = tovi_event_loop_get_tick_wait_time(loop);
        if(tick_wait < wait) wait = tick_wait;

        uint32_t flags = 0;
        // The wait clears the bits it returns, so any reason not served in this pass has to be
        // sent back.
        if(rtos_task_notify_wait(TOVI_EVENT_LOOP_NOTIFY_INDEX, 0, TOVI_EVENT_LOOP_FLAG_ALL, &flags, wait)) {
            // Stop comes first, ahead of waiting events, so a busy object cannot hold the loop
            // open.
            if(flags & ToviEventLoopFlagStop) {
                // Reasons taken with the stop wait for the next run (an item notified now
                // is in the waiting list and would never be served otherwise).
                restore_flags(loop, flags & TOVI_EVENT_LOOP_FLAG_ALL & ~ToviEventLoopFlagStop);
                loop->state = ToviEventLoopStateStopped;
                // Removed only if callback and context are still the ones this loop set; a
                // replacement made during the run stays.
                if(tovi_thread_get_signal_callback(thread) == tovi_event_loop_signal_callback &&
                   tovi_thread_get_signal_context(thread) == loop) {
                    tovi_thread_set_signal_callback(thread, NULL, NULL);
                }
                return;
            }
            uint32_t handled;
            // One reason is served per pass, in this order. With Event and Pending both set and
            // one item waiting, this pass serves the item and sends Pending back, and the next
            // pass runs the pending callbacks.
            if(flags & ToviEventLoopFlagEvent) {
                handled = ToviEventLoopFlagEvent;
                process_waiting_list(loop);
            } else if(flags & ToviEventLoopFlagTimer) {
                handled = ToviEventLoopFlagTimer;
                tovi_event_loop_process_timer_queue(loop);
            } else if(flags & ToviEventLoopFlagPending) {
                handled = ToviEventLoopFlagPending;
                process_pending(loop);
            } else if(flags & ToviEventLoopFlagThreadFlag) {
                handled = ToviEventLoopFlagThreadFlag;
                // The bit may have been sent before the subscription was removed, and is then
                // dropped.
                if(loop->are_thread_flags_subscribed) {
                    loop->thread_flags_callback(loop->thread_flags_callback_context);
                }
            } else {
                tovi_crash(NULL);
            }
            // Every other reason taken with this wake-up is served in the following passes.
            restore_flags(loop, flags & TOVI_EVENT_LOOP_FLAG_ALL & ~handled);
        } else {
            // The wait timed out. The tick is handled only when no timer had expired; otherwise
            // the next pass computes the waits anew.
            if(!tovi_event_loop_process_expired_timers(loop)) tovi_event_loop_process_tick(loop);
        }
    }
}

// Only sends a bit and does not wait for the loop to end. A callback in progress finishes first,
// and a stop sent before run ends that run at its first wait.
extern "C" void tovi_event_loop_stop(ToviEventLoop* loop) {
    tovi_check(loop);
    tovi_event_loop_notify_thread(loop->thread_id, ToviEventLoopFlagStop);
}

extern "C" bool tovi_event_loop_signal_callback(uint32_t signal, void* arg, void* context) {
    (void)arg;
    ToviEventLoop* loop = (ToviEventLoop*)context;
    tovi_assert(loop);
    if(signal == ToviSignalExit) {
        tovi_event_loop_stop(loop);
        return true;
    }
    // False tells the sender that the signal was not handled; only the exit signal is.
    return false;
}

// --- pending callbacks and thread flags --------------------------------------------------

extern "C" void tovi_event_loop_pend_callback(ToviEventLoop* loop, ToviEventLoopPendingCallback callback,
                                              void* context) {
    tovi_check(loop);
    tovi_check(callback);
    // The entry comes from the heap, so this cannot be called from an interrupt or with interrupts
    // masked.
    tovi_check(!tovi_kernel_is_irq_or_masked());
    ToviEventLoopPendingQueueItem* entry = (ToviEventLoopPendingQueueItem*)malloc(sizeof(*entry));
    entry->callback = callback;
    entry->context = context;
    entry->next = NULL;
    TOVI_CRITICAL_ENTER();
    // Appending at the back keeps the callbacks in the order they were pended.
    if(loop->pending_queue.back) {
        loop->pending_queue.back->next = entry;
    } else {
        loop->pending_queue.front = entry;
    }
    loop->pending_queue.back = entry;
    TOVI_CRITICAL_EXIT();
    // Sent after the entry is linked; the other way round, the loop could wake, find the queue
    // empty and leave the entry unserved.
    tovi_event_loop_notify_thread(loop->thread_id, ToviEventLoopFlagPending);
}

extern "C" void tovi_event_loop_subscribe_thread_flags(ToviEventLoop* loop, ToviEventLoopThreadFlagsCallback callback,
                                                       void* context) {
    tovi_check(loop);
    tovi_check(event_loop_is_owner(loop));
    tovi_check(callback);
    // A loop holds one thread-flags callback at a time; replacing it takes an unsubscribe first.
    tovi_check(!loop->are_thread_flags_subscribed);
    loop->thread_flags_callback = callback;
    loop->thread_flags_callback_context = context;
    loop->are_thread_flags_subscribed = true;
}

extern "C" void tovi_event_loop_unsubscribe_thread_flags(ToviEventLoop* loop) {
    tovi_check(loop);
    tovi_check(event_loop_is_owner(loop));
    tovi_check(loop->are_thread_flags_subscribed);
    // A ThreadFlag bit still pending does no harm afterwards, since the run loop tests this field
    // before calling the pointer cleared below.
    loop->are_thread_flags_subscribed = false;
    loop->thread_flags_callback = NULL;
    loop->thread_flags_callback_context = NULL;
}
