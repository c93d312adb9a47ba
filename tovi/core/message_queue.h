/*
 * Interface to a bounded queue of fixed-size messages that event loops can also watch. The queue
 * is an opaque handle, made by alloc and released by free once no event loop is attached.
 */
#pragma once

#include "base.h"
#include "event_loop.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ToviMessageQueue ToviMessageQueue;

ToviMessageQueue* tovi_message_queue_alloc(uint32_t msg_count, uint32_t msg_size);
void tovi_message_queue_free(ToviMessageQueue* queue);
/* The timeout must be 0 in an interrupt or with interrupts masked; otherwise
   ToviStatusErrorParameter is returned. */
ToviStatus tovi_message_queue_put(ToviMessageQueue* queue, const void* msg, uint32_t timeout);
ToviStatus tovi_message_queue_get(ToviMessageQueue* queue, void* msg, uint32_t timeout);
uint32_t tovi_message_queue_get_capacity(ToviMessageQueue* queue);
uint32_t tovi_message_queue_get_message_size(ToviMessageQueue* queue);
uint32_t tovi_message_queue_get_count(ToviMessageQueue* queue);
uint32_t tovi_message_queue_get_space(ToviMessageQueue* queue);

ToviEventLoopLink* tovi_message_queue_event_loop_get_link(ToviEventLoopObject* object);
bool tovi_message_queue_event_loop_get_level(ToviEventLoopObject* object, ToviEventLoopEvent event);
extern const ToviEventLoopContract tovi_message_queue_event_loop_contract;

#ifdef __cplusplus
}
#endif
