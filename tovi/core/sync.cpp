// Mutexes, semaphores and event flags: kernel objects wrapped with context checks, status
// codes and their event-loop links.
#include <stdlib.h>

#include "check.h"
#include "critical.h"
#include "event_flag.h"
#include "event_loop.h"
#include "kernel.h"
#include "ll/ll_cortex.h"
#include "mutex.h"
#include "rtos/rtos.h"
#include "semaphore.h"

// The kernel object is built in place inside this struct, so one allocation holds both it and the
// link through which an event loop follows the mutex.
struct ToviMutex {
    RtosQueue container;
    ToviEventLoopLink event_loop_link;
};

struct ToviSemaphore {
    RtosQueue container;
    ToviEventLoopLink event_loop_link;
};

struct ToviEventFlag {
    RtosEventGroup container;
    ToviEventLoopLink event_loop_link;
};

// Tells apart the two ways a take can fail: with a zero timeout the caller did not wait, so the
// object was just not available; otherwise the waiting time ran out.
static ToviStatus failure(uint32_t timeout) {
    return timeout ? ToviStatusErrorTimeout : ToviStatusErrorResource;
}

// Mutex ----------------------------------------------------------------------------------

ToviMutex* tovi_mutex_alloc(ToviMutexType type) {
    tovi_check(!tovi_kernel_is_isr());
    ToviMutex* mutex = (ToviMutex*)malloc(sizeof(ToviMutex));
    RtosQueue* handle = NULL;
    if(type == ToviMutexTypeNormal) {
        handle = rtos_mutex_create_static(&mutex->container);
    } else if(type == ToviMutexTypeRecursive) {
        handle = rtos_mutex_create_recursive_static(&mutex->container);
    } else {
        tovi_crash(NULL);
    }
    // Creation in caller-supplied storage returns the address of that storage, so a different
    // value means that the kernel made no object.
    tovi_check(handle == &mutex->container);
    return mutex;
}

void tovi_mutex_free(ToviMutex* mutex) {
    tovi_check(!tovi_kernel_is_isr());
    tovi_check(mutex);
    // An event loop item still attached here would be left pointing at freed memory, so both
    // directions must be detached before the mutex is freed.
    tovi_check(mutex->event_loop_link.item_in == NULL);
    tovi_check(mutex->event_loop_link.item_out == NULL);
    rtos_queue_delete(&mutex->container);
    free(mutex);
}

ToviStatus tovi_mutex_acquire(ToviMutex* mutex, uint32_t timeout) {
    tovi_check(mutex);
    // A mutex belongs to a thread, and an interrupt handler has no thread to own it or to block,
    // so it gets a status code instead.
    if(tovi_kernel_is_isr()) return ToviStatusErrorISR;
    bool ok;
    // The struct does not store the type given at allocation; it is read back from the kernel
    // object. A recursive mutex needs its own take and give calls, which count how often the owner
    // has nested.
    RtosQueueType type = rtos_queue_type(&mutex->container);
    if(type == RtosQueueTypeRecursiveMutex) {
        ok = rtos_mutex_take_recursive(&mutex->container, timeout);
    } else if(type == RtosQueueTypeMutex) {
        ok = rtos_semaphore_take(&mutex->container, timeout);
    } else {
        tovi_crash(NULL);
    }
    if(!ok) return failure(timeout);
    // Taking reports Out and releasing reports In, and just after success, so an event loop is not
    // woken by a failed attempt.
    tovi_event_loop_link_notify(&mutex->event_loop_link, ToviEventLoopEventOut);
    return ToviStatusOk;
}

ToviStatus tovi_mutex_release(ToviMutex* mutex) {
    tovi_check(mutex);
    if(tovi_kernel_is_isr()) return ToviStatusErrorISR;
    bool ok;
    RtosQueueType type = rtos_queue_type(&mutex->container);
    if(type == RtosQueueTypeRecursiveMutex) {
        ok = rtos_mutex_give_recursive(&mutex->container);
    } else if(type == RtosQueueTypeMutex) {
        ok = rtos_semaphore_give(&mutex->container);
    } else {
        tovi_crash(NULL);
    }
    // Giving does not wait, so there is no timeout case to tell apart.
    if(!ok) return ToviStatusErrorResource;
    tovi_event_loop_link_notify(&mutex->event_loop_link, ToviEventLoopEventIn);
    return ToviStatusOk;
}

ToviThreadId tovi_mutex_get_owner(ToviMutex* mutex) {
    tovi_check(mutex);
    return tovi_kernel_is_isr() ? rtos_mutex_holder_from_isr(&mutex->container)
                                : rtos_mutex_holder(&mutex->container);
}

// Semaphore ------------------------------------------------------------------------------

ToviSemaphore* tovi_semaphore_alloc(uint32_t max_count, uint32_t initial_count) {
    tovi_check(!tovi_kernel_is_isr());
    // An initial count of 0 is allowed and makes the first acquire wait for a release; a maximum
    // of 0 could never be acquired and is refused.
    tovi_check(max_count && initial_count <= max_count);
    ToviSemaphore* semaphore = (ToviSemaphore*)malloc(sizeof(ToviSemaphore));
    RtosQueue* handle;
    if(max_count == 1) {
        handle = rtos_semaphore_create_binary_static(&semaphore->container);
        // A binary semaphore is created empty, so an initial count of 1 is reached by giving it
        // once.
        if(initial_count) tovi_check(rtos_semaphore_give(handle));
    } else {
        handle = rtos_semaphore_create_counting_static(max_count, initial_count, &semaphore->container);
    }
    tovi_check(handle == &semaphore->container);
    return semaphore;
}

ToviStatus tovi_semaphore_acquire(ToviSemaphore* semaphore, uint32_t timeout) {
    tovi_check(semaphore);
    if(tovi_kernel_is_isr()) {
        // An interrupt handler cannot block, so a non-zero timeout is refused before the count is
        // touched.
        if(timeout) return ToviStatusErrorParameter;
        bool woken = false;
        if(!rtos_semaphore_take_from_isr(&semaphore->container, &woken)) return ToviStatusErrorResource;
        // The take may have unblocked a more urgent task; pending PendSV makes the switch happen
        // once the interrupt handling is over, not at the next tick.
        if(woken) ll_cortex_pend_sv();
    } else if(!rtos_semaphore_take(&semaphore->container, timeout)) {
        return failure(timeout);
    }
    tovi_event_loop_link_notify(&semaphore->event_loop_link, ToviEventLoopEventOut);
    return ToviStatusOk;
}

ToviStatus tovi_semaphore_release(ToviSemaphore* semaphore) {
    tovi_check(semaphore);
    if(tovi_kernel_is_isr()) {
        bool woken = false;
        // Giving fails when the count is already at its maximum, so a surplus release is reported
        // and does not raise the count.
        if(!rtos_semaphore_give_from_isr(&semaphore->container, &woken)) return ToviStatusErrorResource;
        if(woken) ll_cortex_pend_sv();
    } else if(!rtos_semaphore_give(&semaphore->container)) {
        return ToviStatusErrorResource;
    }
    tovi_event_loop_link_notify(&semaphore->event_loop_link, ToviEventLoopEventIn);
    return ToviStatusOk;
}

// The count is a snapshot: another thread or an interrupt can change it before the caller uses it,
// so a non-zero result does not promise that an acquire succeeds.
uint32_t tovi_semaphore_get_count(ToviSemaphore* semaphore) {
    tovi_check(semaphore);
    return tovi_kernel_is_isr() ? rtos_queue_messages_waiting_from_isr(&semaphore->container)
                                : rtos_queue_messages_waiting(&semaphore->container);
}

// Event flag -----------------------------------------------------------------------------

ToviEventFlag* tovi_event_flag_alloc(void) {
    tovi_check(!tovi_kernel_is_isr());
    ToviEventFlag* flag = (ToviEventFlag*)malloc(sizeof(ToviEventFlag));
    tovi_check(rtos_event_group_create_static(&flag->container) == &flag->container);
    return flag;
}

void tovi_event_flag_free(ToviEventFlag* flag) {
    tovi_check(!tovi_kernel_is_isr());
    tovi_check(flag);
    tovi_check(flag->event_loop_link.item_in == NULL);
    tovi_check(flag->event_loop_link.item_out == NULL);
    rtos_event_group_delete(&flag->container);
    free(flag);
}

uint32_t tovi_event_flag_set(ToviEventFlag* flag, uint32_t flags) {
    tovi_check(flag);
    tovi_check((flags & ~TOVI_EVENT_FLAG_MAX_BITS) == 0);
    uint32_t result;
    // Keeps the bit change and the event loop notification together, so that other threads do not
    // run between the two.
    TOVI_CRITICAL_ENTER();
    if(tovi_kernel_is_isr()) {
        bool woken = false;
        if(!rtos_event_group_set_bits_from_isr(&flag->container, flags, &woken)) {
            result = ToviFlagErrorResource;
        } else {
            // The interrupt call tells just whether the request was accepted, so the result here
            // is the requested flags, while the thread path returns the bits reported by the
            // kernel.
            result = flags;
            if(woken) ll_cortex_pend_sv();
        }
    } else {
        result = rtos_event_group_set_bits(&flag->container, flags);
    }
    if(result & flags) tovi_event_loop_link_notify(&flag->event_loop_link, ToviEventLoopEventIn);
    TOVI_CRITICAL_EXIT();
    return result;
}

uint32_t tovi_event_flag_wait(ToviEventFlag* flag, uint32_t flags, uint32_t options, uint32_t timeout) {
    tovi_check(!tovi_kernel_is_isr());
    tovi_check(flag);
    tovi_check((flags & ~TOVI_EVENT_FLAG_MAX_BITS) == 0);
    bool wait_all = options & ToviFlagWaitAll;
    // The third argument asks the kernel to clear the awaited bits on success, so ToviFlagNoClear
    // is inverted.
    uint32_t r = rtos_event_group_wait_bits(&flag->container, flags, !(options & ToviFlagNoClear), wait_all,
                                            timeout);
    // The kernel returns the current bits on a timeout too, so success has to be worked out from
    // them. With flags 0x3 and r 0x1, waiting for any bit succeeds and waiting for all fails.
    bool success = wait_all ? (r & flags) == flags : (r & flags) != 0;
    if(!success) return timeout ? ToviFlagErrorTimeout : ToviFlagErrorResource;
    if(!(r & ToviFlagError)) tovi_event_loop_link_notify(&flag->event_loop_link, ToviEventLoopEventOut);
    // May include bits that were not asked for, so a caller using several bits should mask the
    // result before comparing it.
    return r;
}
