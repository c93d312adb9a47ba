#include "message_queue.h"

#include <stdlib.h>

#include "check.h"
#include "kernel.h"
#include "ll/ll_cortex.h"
#include "rtos/rtos.h"

// Control block, event loop link and message storage share one allocation; the flexible array must
// stay last because its length is chosen at run time.
struct ToviMessageQueue {
    RtosQueue container;
    ToviEventLoopLink event_loop_link;
    uint8_t buffer[];
};

// With a zero timeout the caller never waited, so a full or empty queue is reported as a resource
// error; after a real wait it is a timeout.
static ToviStatus failure(uint32_t timeout) {
    return timeout ? ToviStatusErrorTimeout : ToviStatusErrorResource;
}

ToviMessageQueue* tovi_message_queue_alloc(uint32_t msg_count, uint32_t msg_size) {
    tovi_check(!tovi_kernel_is_irq_or_masked());
    tovi_check(msg_count > 0 && msg_size > 0);
    // The heap zero-fills the block, so the event loop link starts with both of its items null, as
    // the free function later requires. Ten messages of 12 bytes add 120 bytes to the structure.
    ToviMessageQueue* queue = (ToviMessageQueue*)malloc(sizeof(ToviMessageQueue) + (size_t)msg_count * msg_size);
    tovi_check(rtos_queue_create_static(msg_count, msg_size, queue->buffer, &queue->container) == &queue->container);
    return queue;
}

void tovi_message_queue_free(ToviMessageQueue* queue) {
    tovi_check(!tovi_kernel_is_irq_or_masked());
    tovi_check(queue);
    // Both directions must be detached from their event loops first, since the link lives inside
    // the memory about to be freed.
    tovi_check(queue->event_loop_link.item_in == NULL);
    tovi_check(queue->event_loop_link.item_out == NULL);
    rtos_queue_delete(&queue->container);
    free(queue);
}

ToviStatus tovi_message_queue_put(ToviMessageQueue* queue, const void* msg, uint32_t timeout) {
    tovi_check(queue);
    if(tovi_kernel_is_irq_or_masked()) {
        // An interrupt cannot wait, so any non-zero timeout is rejected here.
        if(!msg || timeout) return ToviStatusErrorParameter;
        bool woken = false;
        if(!rtos_queue_send_from_isr(&queue->container, msg, &woken)) return ToviStatusErrorResource;
        // The send made a thread ready that should run next; pending PendSV defers the switch
        // until the interrupt handlers are done.
        if(woken) ll_cortex_pend_sv();
    } else {
        if(!msg) return ToviStatusErrorParameter;
        if(!rtos_queue_send(&queue->container, msg, timeout)) return failure(timeout);
    }
    // Notifying comes after the message is stored, so that a level query made in response can
    // already count it. Failed puts return earlier and signal nothing.
    tovi_event_loop_link_notify(&queue->event_loop_link, ToviEventLoopEventIn);
    return ToviStatusOk;
}

ToviStatus tovi_message_queue_get(ToviMessageQueue* queue, void* msg, uint32_t timeout) {
    tovi_check(queue);
    if(tovi_kernel_is_irq_or_masked()) {
        if(!msg || timeout) return ToviStatusErrorParameter;
        bool woken = false;
        if(!rtos_queue_receive_from_isr(&queue->container, msg, &woken)) return ToviStatusErrorResource;
        if(woken) ll_cortex_pend_sv();
    } else {
        if(!msg) return ToviStatusErrorParameter;
        if(!rtos_queue_receive(&queue->container, msg, timeout)) return failure(timeout);
    }
    // A slot has been freed by now, which is what the Out direction waits for.
    tovi_event_loop_link_notify(&queue->event_loop_link, ToviEventLoopEventOut);
    return ToviStatusOk;
}

uint32_t tovi_message_queue_get_capacity(ToviMessageQueue* queue) {
    tovi_check(queue);
    return rtos_queue_length(&queue->container);
}

uint32_t tovi_message_queue_get_message_size(ToviMessageQueue* queue) {
    tovi_check(queue);
    return queue->container.item_size;
}

uint32_t tovi_message_queue_get_count(ToviMessageQueue* queue) {
    tovi_check(queue);
    return tovi_kernel_is_irq_or_masked() ? rtos_queue_messages_waiting_from_isr(&queue->container)
                                          : rtos_queue_messages_waiting(&queue->container);
}

uint32_t tovi_message_queue_get_space(ToviMessageQueue* queue) {
    tovi_check(queue);
    if(tovi_kernel_is_irq_or_masked()) {
        // The kernel's own mask: it only raises, so a stricter one in force stays.
        const uint32_t saved = rtos_enter_critical_from_isr();
        uint32_t space = rtos_queue_length(&queue->container) - rtos_queue_messages_waiting_from_isr(&queue->container);
        rtos_exit_critical_from_isr(saved);
        return space;
    }
    return rtos_queue_spaces_available(&queue->container);
}

ToviEventLoopLink* tovi_message_queue_event_loop_get_link(ToviEventLoopObject* object) {
    ToviMessageQueue* queue = (ToviMessageQueue*)object;
    tovi_assert(queue);
    return &queue->event_loop_link;
}

// The event is compared for equality, so each query must name exactly one direction; anything else
// crashes. A queue of four holding four messages is ready for In but not for Out.
bool tovi_message_queue_event_loop_get_level(ToviEventLoopObject* object, ToviEventLoopEvent event) {
    ToviMessageQueue* queue = (ToviMessageQueue*)object;
    tovi_assert(queue);
    if(event == ToviEventLoopEventIn) return tovi_message_queue_get_count(queue) > 0;
    if(event == ToviEventLoopEventOut) return tovi_message_queue_get_space(queue) > 0;
    tovi_crash(NULL);
}

const ToviEventLoopContract tovi_message_queue_event_loop_contract = {
    .get_link = tovi_message_queue_event_loop_get_link,
    .get_level = tovi_message_queue_event_loop_get_level,
};
