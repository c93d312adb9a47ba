#include "thread.h"

#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "event_loop.h"
#include "kernel.h"
#include "ll/ll_cortex.h"
#include "log.h"
#include "memmgr.h"
#include "memmgr_heap.h"
#include "message_queue.h"
#include "platform.h"
#include "rtos/rtos.h"

#define TAG "ToviThread"

// The flag functions share this index, so set, clear, get and wait work on the same value.
#define THREAD_NOTIFY_INDEX 1
// In bytes and inclusive: 262140 is still accepted.
#define THREAD_MAX_STACK_SIZE 0x3FFFCu
// Stack that was never used when the body returned; less than this is a near-overflow.
#define THREAD_MIN_FREE_STACK 256u

typedef struct {
    ToviThreadStdoutWriteCallback write_callback;
    ToviString* buffer;
    void* context;
} ToviThreadStdout;

typedef struct {
    ToviThreadStdinReadCallback read_callback;
    ToviString* unread_buffer;
    void* context;
} ToviThreadStdin;

struct ToviThread {
    RtosTask container; // first: the record's address is the task handle
    RtosStackWord* stack_buffer;
    // Written by one thread and polled by another in tovi_thread_join, so each pass of that loop
    // must read it afresh.
    volatile ToviThreadState state;
    int32_t ret;
    ToviThreadCallback callback;
    void* context;
    ToviThreadStateCallback state_callback;
    void* state_context;
    ToviThreadSignalCallback signal_callback;
    void* signal_context;
    char* name;
    char* appid;
    ToviThreadPriority priority;
    // In bytes, whereas the kernel counts stack in words; start and tovi_thread_get_stack_space
    // convert between them.
    size_t stack_size;
    size_t heap_size;
    ToviThreadStdout output;
    ToviThreadStdin input;
    bool is_service;
    bool heap_trace_enabled;
};

static ToviMessageQueue* tovi_thread_scrub_message_queue = NULL;

// Slot 0 is filled by tovi_thread_body, so a task that was not started through it gives NULL, as
// does a null handle.
static ToviThread* thread_of_task(RtosTaskHandle task) {
    return task ? (ToviThread*)rtos_task_tls_get(task, 0) : NULL;
}

static void tovi_thread_set_state(ToviThread* thread, ToviThreadState state) {
    tovi_assert(thread);
    thread->state = state;
    // The callback runs in whichever thread makes the change: the starter for Starting, the thread
    // itself for Running and Stopping, and the scrubbing thread for Stopped.
    if(thread->state_callback) thread->state_callback(thread, state, thread->state_context);
}

static void tovi_thread_init_common(ToviThread* thread) {
    thread->output.buffer = tovi_string_alloc();
    thread->input.unread_buffer = tovi_string_alloc();

    const char* appid = "driver";
    ToviThread* parent = NULL;
    if(rtos_scheduler_state() != RtosSchedulerNotStarted) {
        parent = tovi_thread_get_current();
        appid = (parent && parent->appid) ? parent->appid : "unknown";
    }
    tovi_thread_set_appid(thread, appid);
    thread->priority = ToviThreadPriorityNormal;

    switch(tovi_platform_heap_track_mode()) {
    case ToviPlatformHeapTrackAll: thread->heap_trace_enabled = true; break;
    case ToviPlatformHeapTrackTree:
        if(rtos_task_current()) {
            if(parent) thread->heap_trace_enabled = parent->heap_trace_enabled;
        } else {
            thread->heap_trace_enabled = false;
        }
        break;
    default: thread->heap_trace_enabled = false; break;
    }
}

ToviThread* tovi_thread_alloc(void) {
    ToviThread* thread = (ToviThread*)malloc(sizeof(ToviThread));
    tovi_thread_init_common(thread);
    return thread;
}

ToviThread* tovi_thread_alloc_ex(const char* name, uint32_t stack_size, ToviThreadCallback callback,
                                 void* context) {
    ToviThread* thread = tovi_thread_alloc();
    tovi_thread_set_name(thread, name);
    tovi_thread_set_stack_size(thread, stack_size);
    tovi_thread_set_callback(thread, callback);
    tovi_thread_set_context(thread, context);
    return thread;
}

ToviThread* tovi_thread_alloc_service(const char* name, uint32_t stack_size,
                                      ToviThreadCallback callback, void* context) {
    ToviThread* thread = (ToviThread*)memmgr_alloc_from_pool(sizeof(ToviThread));
    RtosStackWord* stack = (RtosStackWord*)memmgr_alloc_from_pool(stack_size);
    // Must come before the common setup, whose setters check the state and free an appid that is
    // already there.
    memset(thread, 0, sizeof(ToviThread));
    tovi_thread_init_common(thread);
    thread->is_service = true;
    // The stack is assigned directly because tovi_thread_set_stack_size refuses service threads
    // and would take the memory from malloc.
    thread->stack_buffer = stack;
    thread->stack_size = stack_size;
    tovi_thread_set_name(thread, name);
    tovi_thread_set_callback(thread, callback);
    tovi_thread_set_context(thread, context);
    return thread;
}

void tovi_thread_free(ToviThread* thread) {
    tovi_check(thread);
    // A service thread's record and stack come from the pool and must not be handed to free().
    tovi_check(!thread->is_service);
    // After a run, Stopped is set once the task has been deleted, so the kernel no longer uses the
    // stack and record freed below.
    tovi_check(thread->state == ToviThreadStateStopped);
    // Setting NULL frees the stored copy.
    tovi_thread_set_name(thread, NULL);
    tovi_thread_set_appid(thread, NULL);
    if(thread->stack_buffer) free(thread->stack_buffer);
    tovi_string_free(thread->output.buffer);
    tovi_string_free(thread->input.unread_buffer);
    free(thread);
}

void tovi_thread_set_name(ToviThread* thread, const char* name) {
    tovi_check(thread);
    tovi_check(thread->state == ToviThreadStateStopped);
    if(thread->name) free(thread->name);
    // The text is copied, so the caller may reuse or free its own string afterwards.
    thread->name = name ? tovi_strdup(name) : NULL;
}

void tovi_thread_set_appid(ToviThread* thread, const char* appid) {
    tovi_check(thread);
    tovi_check(thread->state == ToviThreadStateStopped);
    if(thread->appid) free(thread->appid);
    thread->appid = appid ? tovi_strdup(appid) : NULL;
}

void tovi_thread_set_stack_size(ToviThread* thread, size_t stack_size) {
    tovi_check(thread);
    tovi_check(thread->state == ToviThreadStateStopped);
    tovi_check(stack_size);
    tovi_check(stack_size <= THREAD_MAX_STACK_SIZE);
    // The size is later divided into words, and a remainder would be lost. With 4-byte words, 1024
    // passes and 1022 is refused.
    tovi_check(stack_size % sizeof(RtosStackWord) == 0);
    tovi_check(!thread->is_service);
    // Calling this again replaces the stack; that works because a stopped thread has no task
    // running on the old one.
    if(thread->stack_buffer) free(thread->stack_buffer);
    thread->stack_buffer = (RtosStackWord*)malloc(stack_size);
    thread->stack_size = stack_size;
}

void tovi_thread_set_callback(ToviThread* thread, ToviThreadCallback callback) {
    tovi_check(thread);
    tovi_check(thread->state == ToviThreadStateStopped);
    thread->callback = callback;
}

void tovi_thread_set_context(ToviThread* thread, void* context) {
    tovi_check(thread);
    tovi_check(thread->state == ToviThreadStateStopped);
    thread->context = context;
}

void tovi_thread_set_priority(ToviThread* thread, ToviThreadPriority priority) {
    tovi_check(thread);
    tovi_check(thread->state == ToviThreadStateStopped);
    tovi_check(priority <= ToviThreadPriorityIsr);
    thread->priority = priority;
}

void tovi_thread_set_state_callback(ToviThread* thread, ToviThreadStateCallback callback) {
    tovi_check(thread);
    tovi_check(thread->state == ToviThreadStateStopped);
    thread->state_callback = callback;
}

void tovi_thread_set_state_context(ToviThread* thread, void* context) {
    tovi_check(thread);
    tovi_check(thread->state == ToviThreadStateStopped);
    thread->state_context = context;
}

void tovi_thread_set_signal_callback(ToviThread* thread, ToviThreadSignalCallback callback, void* context) {
    tovi_check(thread);
    // A running thread may replace its own handler, but not that of another running thread, whose
    // callback and context could otherwise change while it uses them.
    tovi_check(thread->state == ToviThreadStateStopped || thread == tovi_thread_get_current());
    thread->signal_callback = callback;
    thread->signal_context = context;
}

ToviThreadSignalCallback tovi_thread_get_signal_callback(const ToviThread* thread) {
    tovi_check(thread);
    return thread->signal_callback;
}

void* tovi_thread_get_signal_context(const ToviThread* thread) {
    tovi_check(thread);
    return thread->signal_context;
}

ToviThreadState tovi_thread_get_state(ToviThread* thread) {
    tovi_check(thread);
    return thread->state;
}

int32_t tovi_thread_get_return_code(ToviThread* thread) {
    tovi_check(thread);
    // The body stores the code before the state moves on towards Stopped, so after a join it is
    // the value from the latest run.
    tovi_check(thread->state == ToviThreadStateStopped);
    return thread->ret;
}

ToviThreadId tovi_thread_get_id(ToviThread* thread) {
    tovi_check(thread);
    return thread;
}

// Sends the buffered text to the write callback, or to the log when none is set. An empty buffer
// causes no call.
int32_t __tovi_thread_stdout_flush(ToviThread* thread) {
    ToviString* buffer = thread->output.buffer;
    size_t size = tovi_string_size(buffer);
    if(size == 0) return 0;
    if(thread->output.write_callback) {
        thread->output.write_callback(tovi_string_get_cstr(buffer), size, thread->output.context);
    } else {
        tovi_log_tx((const uint8_t*)tovi_string_get_cstr(buffer), size);
    }
    // Gives back the heap buffer as well, so one long line does not keep memory occupied between
    // writes.
    tovi_string_reset(buffer);
    return 0;
}

void tovi_thread_set_stdout_callback(ToviThreadStdoutWriteCallback callback, void* context) {
    ToviThread* thread = tovi_thread_get_current();
    tovi_check(thread);
    // Text buffered so far was written for the old callback and has to reach it before the switch.
    __tovi_thread_stdout_flush(thread);
    thread->output.write_callback = callback;
    thread->output.context = context;
}

size_t tovi_thread_stdout_write(const char* data, size_t size) {
    ToviThread* thread = tovi_thread_get_current();
    tovi_check(thread);
    for(size_t i = 0; i < size; i++) {
        tovi_string_push_back(thread->output.buffer, data[i]);
        // Output leaves line by line: writing "ab\ncd" sends "ab\n" and keeps "cd" until the next
        // newline, an explicit flush or the end of the thread.
        if(data[i] == '\n') __tovi_thread_stdout_flush(thread);
    }
    return size;
}

static void tovi_thread_body(void* context) {
    tovi_check(context);
    ToviThread* thread = (ToviThread*)context;
    // The slot has to be empty, which shows that no thread record is attached to this task yet.
    // Once it is filled, tovi_thread_get_current works inside the callback.
    tovi_check(rtos_task_tls_get(NULL, 0) == NULL);
    rtos_task_tls_set(NULL, 0, thread);

    tovi_check(thread->state == ToviThreadStateStarting);
    tovi_thread_set_state(thread, ToviThreadStateRunning);

    if(thread->heap_trace_enabled) memmgr_heap_enable_thread_trace(thread);

    thread->ret = thread->callback(thread->context);

    if(thread->is_service) tovi_crash("Service threads MUST NOT return");
    // The check can wait until the callback is done because the high-water mark remembers the
    // deepest stack use of the whole run. The record's address serves as the task handle here.
    if(tovi_thread_get_stack_space(thread) < THREAD_MIN_FREE_STACK)
        tovi_crash("Stack watermark is dangerously low");

    if(thread->heap_trace_enabled) {
        tovi_delay_ms(33);
        thread->heap_size = memmgr_heap_get_thread_memory(thread);
        // Memory still held by the thread is logged as an error, and a zero balance as
        // information.
        if(thread->heap_size) {
            TOVI_LOG_E(TAG, "%s allocation balance: %zu", thread->name ? thread->name : "Thread",
                       thread->heap_size);
        } else {
            TOVI_LOG_I(TAG, "%s allocation balance: %zu", thread->name ? thread->name : "Thread",
                       thread->heap_size);
        }
        memmgr_heap_disable_thread_trace(thread);
    }

    tovi_check(thread->state == ToviThreadStateRunning);
    // Sends a last line that had no newline, while the thread can still run its own write
    // callback.
    __tovi_thread_stdout_flush(thread);
    tovi_thread_set_state(thread, ToviThreadStateStopping);

    // A task cannot give up the stack it is running on, so it hands its record to
    // tovi_thread_scrub. The queue item is the pointer itself, hence the address of the local
    // variable.
    tovi_message_queue_put(tovi_thread_scrub_message_queue, &thread, ToviWaitForever);
    // A task function must not return, so the task parks here until it is deleted; running past
    // this line is a crash.
    rtos_task_suspend(NULL);
    tovi_crash("You are doing it wrong");
}

void tovi_thread_start(ToviThread* thread) {
    tovi_check(thread);
    tovi_check(thread->callback);
    tovi_check(thread->state == ToviThreadStateStopped);
    tovi_check(thread->stack_size);
    // Set before the task exists, because the new task may run at once and its body checks for
    // Starting.
    tovi_thread_set_state(thread, ToviThreadStateStarting);
    RtosTaskHandle task = rtos_task_create_static(
        tovi_thread_body, thread->name, (uint32_t)(thread->stack_size / sizeof(RtosStackWord)), thread,
        thread->priority, thread->stack_buffer, &thread->container);
    // The task is built inside the record, whose first field is the container, so the handle must
    // equal the record's address. Casts between thread and task handle elsewhere depend on this.
    tovi_check(task == (RtosTaskHandle)thread);
}

// Polls the state every two ticks, so it can return slightly after the thread has stopped. There
// is no timeout, and the result is true whenever it returns.
bool tovi_thread_join(ToviThread* thread) {
    tovi_check(thread);
    tovi_check(!thread->is_service);
    // A thread waiting for its own end would never reach it.
    tovi_check(tovi_thread_get_current() != thread);
    while(thread->state != ToviThreadStateStopped) tovi_delay_tick(2);
    return true;
}

ToviThreadId tovi_thread_get_current_id(void) {
    // For a thread started here, this is the same address as its ToviThread record.
    return rtos_task_current();
}

ToviThread* tovi_thread_get_current(void) {
    RtosTaskHandle task = rtos_task_current();
    return thread_of_task(task);
}

void tovi_thread_yield(void) {
    tovi_check(!tovi_kernel_is_isr());
    rtos_yield();
    ll_cortex_barrier();
}

const char* tovi_thread_get_name(ToviThreadId id) {
    if(tovi_kernel_is_isr() || !id) return NULL;
    return rtos_task_name((RtosTaskHandle)id);
}

const char* tovi_thread_get_appid(ToviThreadId id) {
    if(tovi_kernel_is_isr() || !id) return "system";
    ToviThread* thread = thread_of_task((RtosTaskHandle)id);
    return thread ? thread->appid : "system";
}

uint32_t tovi_thread_get_stack_space(ToviThreadId id) {
    if(tovi_kernel_is_isr() || !id) return 0;
    // The kernel reports the smallest free stack so far in words; with 4-byte words, a mark of 100
    // gives 400 bytes.
    return rtos_task_stack_high_water_mark((RtosTaskHandle)id) * sizeof(RtosStackWord);
}

uint32_t tovi_thread_flags_set(ToviThreadId id, uint32_t flags) {
    uint32_t result = ToviFlagErrorUnknown;
    // Results carry error codes in the same integer as the flags, so a flag that overlaps the
    // error bit is refused.
    if(!id || (flags & ToviFlagError)) {
        result = ToviFlagErrorParameter;
    } else if(tovi_kernel_is_isr()) {
        bool woken = false;
        uint32_t value = 0;
        // The first call sets the bits and the second changes nothing but reads the value back.
        if(rtos_task_notify_from_isr((RtosTaskHandle)id, THREAD_NOTIFY_INDEX, flags, RtosNotifySetBits,
                                     NULL, &woken) &&
           rtos_task_notify_from_isr((RtosTaskHandle)id, THREAD_NOTIFY_INDEX, 0, RtosNotifyNoAction,
                                     &value, NULL)) {
            result = value;
        }
        if(woken) ll_cortex_pend_sv();
    } else {
        uint32_t value = 0;
        // A more urgent waiter may run between the two calls and clear the bits, so the result can
        // lack flags that were just set.
        if(rtos_task_notify((RtosTaskHandle)id, THREAD_NOTIFY_INDEX, flags, RtosNotifySetBits, NULL) &&
           rtos_task_notify((RtosTaskHandle)id, THREAD_NOTIFY_INDEX, 0, RtosNotifyNoAction, &value)) {
            result = value;
        }
    }
    tovi_event_loop_thread_flag_callback(id);
    return result;
}

uint32_t tovi_thread_flags_clear(uint32_t flags) {
    if(tovi_kernel_is_isr()) return ToviFlagErrorISR;
    if(flags & ToviFlagError) return ToviFlagErrorParameter;
    RtosTaskHandle self = rtos_task_current();
    uint32_t value = 0;
    if(!rtos_task_notify(self, THREAD_NOTIFY_INDEX, 0, RtosNotifyNoAction, &value)) return ToviFlagErrorUnknown;
    uint32_t before = value;
    if(!rtos_task_notify(self, THREAD_NOTIFY_INDEX, value & ~flags, RtosNotifySetValueWithOverwrite, NULL))
        return ToviFlagErrorUnknown;
    // The result is the value before clearing: with 0x7 set and 0x2 to clear, 0x5 is stored and
    // 0x7 returned.
    return before;
}

uint32_t tovi_thread_flags_get(void) {
    if(tovi_kernel_is_isr()) return ToviFlagErrorISR;
    uint32_t value = 0;
    // Notifying oneself with no action serves as a read, and the flags stay set.
    if(!rtos_task_notify(rtos_task_current(), THREAD_NOTIFY_INDEX, 0, RtosNotifyNoAction, &value))
        return ToviFlagErrorUnknown;
    return value;
}

uint32_t tovi_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout) {
    if(tovi_kernel_is_isr()) return ToviFlagErrorISR;
    if(flags & ToviFlagError) return ToviFlagErrorParameter;
    // Just the awaited flags are cleared on a wake-up; others stay set for a later wait.
    uint32_t clear = (options & ToviFlagNoClear) ? 0 : flags;
    uint32_t r = 0;
    uint32_t t0 = tovi_get_tick();
    uint32_t remaining = timeout;
    for(;;) {
        uint32_t v = 0;
        // The zero clears nothing on entry, so flags set before this call still count.
        if(!rtos_task_notify_wait(THREAD_NOTIFY_INDEX, 0, clear, &v, remaining)) {
            return timeout ? ToviFlagErrorTimeout : ToviFlagErrorResource;
        }
        // Awaited bits were cleared from the task when an earlier pass received them, so they are
        // kept in r. Waiting for all of 0x3, a pass with 0x1 and then one with 0x2 add up to 0x3.
        r = (r & flags) | v;
        if(options & ToviFlagWaitAll) {
            if((flags & r) == flags) return r;
        } else if(flags & r) {
            return r;
        }
        if(timeout == 0) return ToviFlagErrorResource;
        // The whole time since the call is taken off what remains, on every pass.
        uint32_t elapsed = tovi_get_tick() - t0;
        remaining = elapsed > remaining ? 0 : remaining - elapsed;
    }
}

void tovi_thread_init(void) {
    // Eight ended threads can be queued; a ninth waits in its put until the scrubbing thread takes
    // one out.
    tovi_thread_scrub_message_queue = tovi_message_queue_alloc(8, sizeof(ToviThread*));
}

// Does not return, so it needs a thread of its own that keeps running; without it, ended threads
// stay in Stopping and joins on them do not finish.
void tovi_thread_scrub(void) {
    for(;;) {
        ToviThread* thread = NULL;
        tovi_check(tovi_message_queue_get(tovi_thread_scrub_message_queue, &thread, ToviWaitForever) ==
                   ToviStatusOk);
        // Deletion comes before Stopped is set, because join, free and a new start take that state
        // to mean that the kernel is done with the task.
        rtos_task_delete((RtosTaskHandle)thread);
        // The task's storage lies inside the record, which outlives the deletion, so the slot can
        // still be read and then emptied.
        tovi_check(rtos_task_tls_get((RtosTaskHandle)thread, 0) == thread);
        rtos_task_tls_set((RtosTaskHandle)thread, 0, NULL);
        tovi_thread_set_state(thread, ToviThreadStateStopped);
    }
}
