// The per-thread event loop: one thread waits on several objects, a tick and loop timers,
// and runs a callback when one becomes readable or writable.
#pragma once

#include "base.h"
#include "thread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ToviEventLoopEventIn = 0x00000001U,
    ToviEventLoopEventOut = 0x00000002U,
    ToviEventLoopEventMask = 0x00000003U,
    ToviEventLoopEventFlagEdge = 0x00000004U,
    ToviEventLoopEventFlagOnce = 0x00000008U,
    ToviEventLoopEventFlagMask = 0xFFFFFFFCU,
    ToviEventLoopEventReserved = 0xFFFFFFFFU,
} ToviEventLoopEvent;

typedef enum {
    ToviEventLoopFlagEvent = 0x01,
    ToviEventLoopFlagStop = 0x02,
    ToviEventLoopFlagTimer = 0x04,
    ToviEventLoopFlagPending = 0x08,
    ToviEventLoopFlagThreadFlag = 0x10,
} ToviEventLoopFlag;

#define TOVI_EVENT_LOOP_FLAG_ALL 0x1Fu

typedef enum {
    ToviEventLoopStateStopped = 0,
    ToviEventLoopStateRunning = 1,
} ToviEventLoopState;

typedef void ToviEventLoopObject;
typedef struct ToviEventLoop ToviEventLoop;
typedef struct ToviEventLoopItem ToviEventLoopItem;

typedef void (*ToviEventLoopEventCallback)(ToviEventLoopObject* object, void* context);
typedef void (*ToviEventLoopTickCallback)(void* context);
typedef void (*ToviEventLoopTimerCallback)(void* context);
typedef void (*ToviEventLoopPendingCallback)(void* context);
typedef void (*ToviEventLoopThreadFlagsCallback)(void* context);

typedef struct {
    ToviEventLoopItem* item_in;
    ToviEventLoopItem* item_out;
} ToviEventLoopLink;

typedef ToviEventLoopLink* (*ToviEventLoopContractGetLink)(ToviEventLoopObject* object);
typedef bool (*ToviEventLoopContractGetLevel)(ToviEventLoopObject* object, ToviEventLoopEvent event);

typedef struct {
    ToviEventLoopContractGetLink get_link;
    ToviEventLoopContractGetLevel get_level;
} ToviEventLoopContract;

typedef struct ToviMessageQueue ToviMessageQueue;

// Allocates a loop bound to the calling thread.
ToviEventLoop* tovi_event_loop_alloc(void);
// Owner thread only; the loop must be stopped, with no subscription waiting and no timer active.
void tovi_event_loop_free(ToviEventLoop* loop);

// Level-triggered by default: the callback runs while the object stays readable/writable,
// once per pass. Edge: once per notification. Once: unsubscribed at delivery.
void tovi_event_loop_subscribe_message_queue(ToviEventLoop* loop, ToviMessageQueue* queue,
                                             ToviEventLoopEvent event,
                                             ToviEventLoopEventCallback callback, void* context);
void tovi_event_loop_object_subscribe(ToviEventLoop* loop, ToviEventLoopObject* object,
                                      const ToviEventLoopContract* contract, ToviEventLoopEvent event,
                                      ToviEventLoopEventCallback callback, void* context);
// Allowed from inside the object's own callback.
void tovi_event_loop_unsubscribe(ToviEventLoop* loop, ToviEventLoopObject* object);

// Runs on the owner thread until tovi_event_loop_stop.
void tovi_event_loop_run(ToviEventLoop* loop);
// Any thread or interrupt.
void tovi_event_loop_stop(ToviEventLoop* loop);

// A null callback switches the tick off; otherwise interval must be non-zero.
void tovi_event_loop_tick_set(ToviEventLoop* loop, uint32_t interval, ToviEventLoopTickCallback callback,
                              void* context);

// Thread signal handler installed by run: ToviSignalExit stops the loop.
bool tovi_event_loop_signal_callback(uint32_t signal, void* arg, void* context);

// Object side: tell the loop watching `link` that the object became readable or writable.
void tovi_event_loop_link_notify(ToviEventLoopLink* link, ToviEventLoopEvent event);
// Thread-flag hook: wakes the event loop of `thread`, if it has one.
void tovi_event_loop_thread_flag_callback(ToviThreadId thread);

#ifdef __cplusplus
}
#endif
