// Internal layout of the event loop, shared by its sources.
#pragma once

#include "event_loop.h"
#include "event_loop_timer.h"

#define TOVI_EVENT_LOOP_NOTIFY_INDEX 2u
#define TOVI_EVENT_LOOP_TAG "ToviEventLoop"

// Intrusive circular list; a node with both links null is in no list.
typedef struct ToviEventLoopListNode {
    // On a list head these point to the first and last node, or back to the head itself when the
    // list is empty.
    struct ToviEventLoopListNode* next;
    struct ToviEventLoopListNode* prev;
} ToviEventLoopListNode;

struct ToviEventLoopItem {
    ToviEventLoop* owner;
    ToviEventLoopEvent event;
    ToviEventLoopObject* object;
    const ToviEventLoopContract* contract;
    ToviEventLoopEventCallback callback;
    void* callback_context;
    // Embedded by value, so queuing the item needs no allocation; null links mean it is not
    // waiting.
    ToviEventLoopListNode WaitingList;
};

typedef struct {
    uint32_t interval;
    // Start of the interval now running, not the moment of the last call.
    uint32_t prev_time;
    ToviEventLoopTickCallback callback;
    void* callback_context;
} ToviEventLoopTick;

typedef enum : uint8_t {
    // None also means that the timer is not in the loop's timer_queue.
    ToviEventLoopTimerRequestNone = 0,
    ToviEventLoopTimerRequestStart = 1,
    ToviEventLoopTimerRequestStop = 2,
    ToviEventLoopTimerRequestFree = 3,
} ToviEventLoopTimerRequest;

struct ToviEventLoopTimer {
    ToviEventLoop* owner;
    ToviEventLoopTimerCallback callback;
    void* context;
    uint32_t interval;
    uint32_t start_time;
    // Interval of a start request not yet served; kept apart from interval so that the deadline of
    // a running timer, and with it the order of timer_list, stays put until then.
    uint32_t next_interval;
    // Two nodes, because a running timer can sit in timer_list and have a request in timer_queue
    // at the same time.
    ToviEventLoopListNode TimerList;
    ToviEventLoopListNode TimerQueue;
    ToviEventLoopTimerRequest request;
    // True while TimerList is linked; serving a request relies on it to decide whether to unlink.
    bool active;
    bool periodic;
};

typedef struct ToviEventLoopPendingQueueItem {
    ToviEventLoopPendingCallback callback;
    void* context;
    struct ToviEventLoopPendingQueueItem* next;
} ToviEventLoopPendingQueueItem;

// Object address to item: a sorted array, changed only by the owner thread.
typedef struct {
    ToviEventLoopObject* object;
    ToviEventLoopItem* item;
} ToviEventLoopTreeEntry;

typedef struct {
    ToviEventLoopTreeEntry* entries;
    size_t count;
    size_t capacity;
} ToviEventLoopTree;

struct ToviEventLoop {
    ToviThreadId thread_id;
    volatile ToviEventLoopState state;
    ToviEventLoopItem* volatile current_item;
    ToviEventLoopTree tree;
    ToviEventLoopListNode waiting_list;
    // Sorted by time left, soonest first, so the head alone gives the wait time.
    ToviEventLoopListNode timer_list;
    ToviEventLoopListNode timer_queue;
    struct {
        ToviEventLoopPendingQueueItem* front;
        ToviEventLoopPendingQueueItem* back;
    } pending_queue;
    ToviEventLoopTick tick;
    bool are_thread_flags_subscribed;
    ToviEventLoopThreadFlagsCallback thread_flags_callback;
    void* thread_flags_callback_context;
};

// Steps back from an embedded node to its struct: with the field at offset 24, a node at 0x2018
// gives 0x2000. Never pass a list head, which has no such struct around it.
#define TOVI_EVENT_LOOP_CONTAINER_OF(node, type, field) \
    ((type*)((char*)(node) - offsetof(type, field)))

static inline void tovi_event_loop_list_init(ToviEventLoopListNode* head) {
    head->next = head;
    head->prev = head;
}
// For heads only, after tovi_event_loop_list_init: a zeroed head would read as not empty.
static inline bool tovi_event_loop_list_empty(const ToviEventLoopListNode* head) {
    return head->next == head;
}
static inline bool tovi_event_loop_node_linked(const ToviEventLoopListNode* node) {
    return node->next != NULL || node->prev != NULL;
}
// Inserts `node` after `at`.
static inline void tovi_event_loop_list_insert_after(ToviEventLoopListNode* at, ToviEventLoopListNode* node) {
    // The old successor must be updated before at->next is overwritten, or its prev link would be
    // lost. `at` may be the head, which inserts at the front.
    node->prev = at;
    node->next = at->next;
    at->next->prev = node;
    at->next = node;
}
static inline void tovi_event_loop_list_push_back(ToviEventLoopListNode* head, ToviEventLoopListNode* node) {
    tovi_event_loop_list_insert_after(head->prev, node);
}
// The node must be in a list, since both neighbours are dereferenced. Clearing the links is what
// makes tovi_event_loop_node_linked return false afterwards.
static inline void tovi_event_loop_list_unlink(ToviEventLoopListNode* node) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->next = NULL;
    node->prev = NULL;
}

#ifdef __cplusplus
extern "C" {
#endif

// Queues the item on its owner's waiting list (once) and wakes the owner. Any context.
void tovi_event_loop_item_notify(ToviEventLoopItem* item);
// Sets wake-up bits on the loop thread's notification; any context.
void tovi_event_loop_notify_thread(ToviThreadId thread, uint32_t flags);

// Tick and timers (owner thread).
uint32_t tovi_event_loop_get_tick_wait_time(const ToviEventLoop* loop);
void tovi_event_loop_process_tick(ToviEventLoop* loop);
uint32_t tovi_event_loop_get_timer_wait_time(const ToviEventLoop* loop);
void tovi_event_loop_process_timer_queue(ToviEventLoop* loop);
// Runs at most one timer per call and returns true if it did, so the caller can serve new requests
// before the next one.
bool tovi_event_loop_process_expired_timers(ToviEventLoop* loop);

#ifdef __cplusplus
}
#endif
