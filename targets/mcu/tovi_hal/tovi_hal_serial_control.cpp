#include "tovi_hal_serial_control.h"

#include <stdlib.h>

#include "core/check.h"
#include "core/event_flag.h"
#include "core/log.h"
#include "core/message_queue.h"
#include "core/thread.h"

#define TOVI_HAL_SERIAL_CONTROL_QUEUE_SIZE 8u
// 672 bytes at worst on the device (scripts/stack-report): a heap check failing in the log
// handle's allocation, and its crash report, on top of the saved context; up to 92 more lie
// under the MPU's guard. 512 did not hold, 768 left 4 bytes.
#define TOVI_HAL_SERIAL_CONTROL_STACK_SIZE 896u
#define API_LOCK_DONE 0x1u

// The flag a caller waits on: the caller allocates and frees it, the control thread sets it.
typedef ToviEventFlag* ToviApiLock;

// The values index the handler table, so a new type needs its handler at the same position there,
// and Max has to stay last as the bound.
typedef enum {
    ToviHalSerialControlMessageTypeStop = 0,
    ToviHalSerialControlMessageTypeAcquire = 1,
    ToviHalSerialControlMessageTypeRelease = 2,
    ToviHalSerialControlMessageTypeIsBusy = 3,
    ToviHalSerialControlMessageTypeLogging = 4,
    ToviHalSerialControlMessageTypeExpansionSetCallback = 5,
    ToviHalSerialControlMessageTypeExpansionIrq = 6,
    ToviHalSerialControlMessageTypeMax = 7,
} ToviHalSerialControlMessageType;

// `input` and `output` mostly point into the stack of the caller, which stays valid because the
// caller waits for the flag; Release passes the port handle itself. `output` is NULL for requests
// without an answer.
typedef struct {
    ToviHalSerialControlMessageType type;
    ToviApiLock api_lock;
    void* input;
    void* output;
} ToviHalSerialControlMessage;

typedef struct {
    ToviHalSerialId id;
    uint32_t baud_rate;
} ToviHalSerialControlMessageInputLogging;

typedef struct {
    ToviHalSerialId id;
    ToviHalSerialControlExpansionCallback callback;
    void* context;
} ToviHalSerialControlMessageExpCallback;

typedef struct {
    // Indexed by port id. `in_use` is set between acquire and release only; the log using a port
    // does not set it.
    ToviHalSerialHandle handles[ToviHalSerialIdMax];
    ToviMessageQueue* queue;
    ToviThread* thread;
    // The port wanted for the log. It is kept while somebody else holds that port, whereas
    // `log_serial` is the port in use by the log right now, or NULL.
    ToviHalSerialId log_config_serial_id;
    uint32_t log_config_serial_baud_rate;
    ToviLogHandler log_handler;
    ToviHalSerialHandle* log_serial;
    // The port under the expansion watch, set and cleared together with `expansion_cb`.
    ToviHalSerialHandle* expansion_serial;
    ToviHalSerialControlExpansionCallback expansion_cb;
    void* expansion_ctx;
} ToviHalSerialControl;

static ToviHalSerialControl* tovi_hal_serial_control = NULL;

void tovi_hal_serial_control_log_callback(const uint8_t* data, size_t size, void* context) {
    const ToviHalSerialHandle* handle = (const ToviHalSerialHandle*)context;
    tovi_hal_serial_tx(handle, data, size);
}

// The expansion watch. Its pin interrupt (falling edge on RX with pull-up, posting an
// ExpansionIrq message) is not wired to the pin yet: the watch only hands the receive
// direction over.
static void tovi_hal_serial_control_expansion_watch(bool start) {
    ToviHalSerialHandle* handle = tovi_hal_serial_control->expansion_serial;
    if(start) {
        tovi_hal_serial_disable_direction(handle, ToviHalSerialDirectionRx);
    } else {
        tovi_hal_serial_enable_direction(handle, ToviHalSerialDirectionRx);
    }
}

// Moves the log to `handle`, or to no port with NULL. The watch is lifted first and put back last,
// so that on a port shared by both the receive direction is disabled after the init, not before
// it.
static void tovi_hal_serial_control_log_set_handle(ToviHalSerialHandle* handle) {
    ToviHalSerialControl* c = tovi_hal_serial_control;
    if(c->expansion_serial) tovi_hal_serial_control_expansion_watch(false);
    if(c->log_serial) {
        // The handler goes before the port is shut down and, below, comes back only after the new
        // port is initialised, so it is not registered for a port in between.
        tovi_log_remove_handler(c->log_handler);
        tovi_hal_serial_deinit(c->log_serial);
        c->log_serial = NULL;
    }
    if(handle) {
        c->log_serial = handle;
        tovi_hal_serial_init(c->log_serial, c->log_config_serial_baud_rate);
        c->log_handler.callback = tovi_hal_serial_control_log_callback;
        c->log_handler.context = c->log_serial;
        tovi_log_add_handler(c->log_handler);
    }
    if(c->expansion_serial) tovi_hal_serial_control_expansion_watch(true);
}

// The false return lets the thread loop end once the queue is empty.
static bool handler_stop(void* input, void* output) {
    (void)input;
    (void)output;
    return false;
}

static bool handler_acquire(void* input, void* output) {
    ToviHalSerialControl* c = tovi_hal_serial_control;
    ToviHalSerialId id = *(ToviHalSerialId*)input;
    tovi_check(id < ToviHalSerialIdMax);
    ToviHalSerialHandle** result = (ToviHalSerialHandle**)output;
    ToviHalSerialHandle* handle = &c->handles[id];
    // A taken port is answered with NULL at once; the caller is not put in line for it.
    if(handle->in_use) {
        *result = NULL;
    } else {
        // Only `log_serial` is cleared, the configured id stays. With the log on the USART (0),
        // acquiring 0 silences the log until handler_release finds the same id and starts it
        // again.
        if(c->log_config_serial_id == id) {
            tovi_hal_serial_control_log_set_handle(NULL);
        } else if(c->expansion_serial == handle) {
            tovi_hal_serial_control_expansion_watch(false);
        }
        handle->in_use = true;
        *result = handle;
    }
    return true;
}

static bool handler_release(void* input, void* output) {
    (void)output;
    ToviHalSerialControl* c = tovi_hal_serial_control;
    ToviHalSerialHandle* handle = (ToviHalSerialHandle*)input;
    // A second release of the same handle fails here, because the first one cleared `in_use`.
    tovi_check(handle && handle->in_use);
    // Shut down first, so that the log starts the port afresh at its own configured rate, whatever
    // rate the holder had set.
    tovi_hal_serial_deinit(handle);
    handle->in_use = false;
    if(c->log_config_serial_id == handle->id) {
        tovi_hal_serial_control_log_set_handle(handle);
    } else if(c->expansion_serial == handle) {
        tovi_hal_serial_control_expansion_watch(true);
    }
    return true;
}

static bool handler_is_busy(void* input, void* output) {
    ToviHalSerialId id = *(ToviHalSerialId*)input;
    tovi_check(id < ToviHalSerialIdMax);
    *(bool*)output = tovi_hal_serial_control->handles[id].in_use;
    return true;
}

static bool handler_logging(void* input, void* output) {
    (void)output;
    ToviHalSerialControl* c = tovi_hal_serial_control;
    const ToviHalSerialControlMessageInputLogging* in = (const ToviHalSerialControlMessageInputLogging*)input;
    c->log_config_serial_id = in->id;
    c->log_config_serial_baud_rate = in->baud_rate;
    ToviHalSerialHandle* target = NULL;
    // For a port in use only the configuration is stored: the target stays NULL, the log falls
    // silent, and handler_release starts it later at the new rate. ToviHalSerialIdMax gives NULL
    // too, but matches no port on release.
    if((in->id == ToviHalSerialIdUsart || in->id == ToviHalSerialIdLpuart) && !c->handles[in->id].in_use) {
        target = &c->handles[in->id];
    }
    tovi_hal_serial_control_log_set_handle(target);
    return true;
}

static bool handler_expansion_set_callback(void* input, void* output) {
    (void)output;
    ToviHalSerialControl* c = tovi_hal_serial_control;
    const ToviHalSerialControlMessageExpCallback* in = (const ToviHalSerialControlMessageExpCallback*)input;
    if(in->callback) {
        // There is room for one callback, so replacing it takes a removal with NULL first.
        tovi_check(c->expansion_cb == NULL);
        tovi_check(in->id < ToviHalSerialIdMax);
        c->expansion_serial = &c->handles[in->id];
        c->expansion_cb = in->callback;
        c->expansion_ctx = in->context;
        tovi_hal_serial_control_expansion_watch(true);
    } else {
        tovi_check(in->id < ToviHalSerialIdMax);
        // The removal has to name the port the callback was set for.
        tovi_check(c->expansion_serial == &c->handles[in->id]);
        tovi_check(c->expansion_cb);
        tovi_hal_serial_control_expansion_watch(false);
        c->expansion_serial = NULL;
        c->expansion_cb = NULL;
        c->expansion_ctx = NULL;
    }
    return true;
}

static bool handler_expansion_irq(void* input, void* output) {
    (void)input;
    (void)output;
    ToviHalSerialControl* c = tovi_hal_serial_control;
    // Runs on the control thread, so the callback must not call acquire, release or another
    // function that waits for this thread: its message would stay unhandled.
    if(c->expansion_cb) c->expansion_cb(c->expansion_ctx);
    return true;
}

typedef bool (*ToviHalSerialControlHandler)(void* input, void* output);

static const ToviHalSerialControlHandler tovi_hal_serial_control_handlers[ToviHalSerialControlMessageTypeMax] = {
    handler_stop,
    handler_acquire,
    handler_release,
    handler_is_busy,
    handler_logging,
    handler_expansion_set_callback,
    handler_expansion_irq,
};

static int32_t tovi_hal_serial_control_thread(void* context) {
    (void)context;
    bool running = true;
    // The loop ends when the last handler returned false and no message is left, so requests
    // queued behind a stop still get their answer.
    while(running || tovi_message_queue_get_count(tovi_hal_serial_control->queue)) {
        ToviHalSerialControlMessage message = {};
        tovi_check(tovi_message_queue_get(tovi_hal_serial_control->queue, &message, ToviWaitForever) == ToviStatusOk);
        tovi_check(message.type < ToviHalSerialControlMessageTypeMax);
        running = tovi_hal_serial_control_handlers[message.type](message.input, message.output);
        // Set last: from here on the caller may free the flag and leave the scope that `input` and
        // `output` point into.
        if(message.api_lock) tovi_event_flag_set(message.api_lock, API_LOCK_DONE);
    }
    return 0;
}

void tovi_hal_serial_control_init(void) {
    tovi_check(tovi_hal_serial_control == NULL);
    ToviHalSerialControl* c = (ToviHalSerialControl*)calloc(1, sizeof(ToviHalSerialControl));
    c->handles[ToviHalSerialIdUsart].id = ToviHalSerialIdUsart;
    c->handles[ToviHalSerialIdLpuart].id = ToviHalSerialIdLpuart;
    c->queue = tovi_message_queue_alloc(TOVI_HAL_SERIAL_CONTROL_QUEUE_SIZE, sizeof(ToviHalSerialControlMessage));
    c->thread = tovi_thread_alloc_service("SerialControlDriver", TOVI_HAL_SERIAL_CONTROL_STACK_SIZE,
                                          tovi_hal_serial_control_thread, NULL);
    tovi_thread_set_priority(c->thread, ToviThreadPriorityHighest);
    // The zeroed memory would mean the USART (0); Max stands for no log port until one is
    // configured.
    c->log_config_serial_id = ToviHalSerialIdMax;
    // Published before the start, because the thread reaches its queue through this pointer.
    tovi_hal_serial_control = c;
    tovi_thread_start(c->thread);
}

// Sends a message and waits until the control thread has handled it.
static void tovi_hal_serial_control_call(ToviHalSerialControlMessageType type, void* input, void* output) {
    ToviHalSerialControlMessage message = {
        .type = type,
        .api_lock = tovi_event_flag_alloc(),
        .input = input,
        .output = output,
    };
    tovi_check(tovi_message_queue_put(tovi_hal_serial_control->queue, &message, ToviWaitForever) == ToviStatusOk);
    tovi_event_flag_wait(message.api_lock, API_LOCK_DONE, ToviFlagWaitAny, ToviWaitForever);
    tovi_event_flag_free(message.api_lock);
}

// The rate has to be in range even with ToviHalSerialIdMax, where no port will use it.
void tovi_hal_serial_control_set_logging_config(ToviHalSerialId serial_id, uint32_t baud_rate) {
    tovi_check(serial_id <= ToviHalSerialIdMax);
    tovi_check(baud_rate >= TOVI_HAL_SERIAL_BAUD_MIN && baud_rate <= TOVI_HAL_SERIAL_BAUD_MAX);
    if(tovi_hal_serial_control == NULL) return;
    tovi_check(tovi_hal_serial_is_baud_rate_supported(&tovi_hal_serial_control->handles[ToviHalSerialIdUsart],
                                                      baud_rate));
    ToviHalSerialControlMessageInputLogging input = {.id = serial_id, .baud_rate = baud_rate};
    tovi_hal_serial_control_call(ToviHalSerialControlMessageTypeLogging, &input, NULL);
}

// Works without the control thread. Each port first sends out what it still holds, so that the
// suspend does not cut off the last bytes.
void tovi_hal_serial_control_suspend(void) {
    tovi_check(tovi_hal_serial_control);
    for(int i = 0; i < ToviHalSerialIdMax; i++) {
        tovi_hal_serial_tx_wait_complete(&tovi_hal_serial_control->handles[i]);
        tovi_hal_serial_suspend(&tovi_hal_serial_control->handles[i]);
    }
}

void tovi_hal_serial_control_resume(void) {
    tovi_check(tovi_hal_serial_control);
    for(int i = 0; i < ToviHalSerialIdMax; i++) tovi_hal_serial_resume(&tovi_hal_serial_control->handles[i]);
}

ToviHalSerialHandle* tovi_hal_serial_control_acquire(ToviHalSerialId serial_id) {
    tovi_check(tovi_hal_serial_control);
    ToviHalSerialHandle* output = NULL;
    tovi_hal_serial_control_call(ToviHalSerialControlMessageTypeAcquire, &serial_id, &output);
    return output;
}

// Takes a handle that acquire returned; the caller must not use it afterwards, as the log may take
// the port over before this returns.
void tovi_hal_serial_control_release(ToviHalSerialHandle* handle) {
    tovi_check(tovi_hal_serial_control);
    tovi_check(handle);
    tovi_hal_serial_control_call(ToviHalSerialControlMessageTypeRelease, handle, NULL);
}

// Tells whether the port was acquired; a port that only carries the log counts as free.
bool tovi_hal_serial_control_is_busy(ToviHalSerialId serial_id) {
    tovi_check(tovi_hal_serial_control);
    bool busy = false;
    tovi_hal_serial_control_call(ToviHalSerialControlMessageTypeIsBusy, &serial_id, &busy);
    return busy;
}

// A NULL `callback` removes the one that is set, and `context` is then ignored.
void tovi_hal_serial_control_set_expansion_callback(ToviHalSerialId serial_id,
                                                    ToviHalSerialControlExpansionCallback callback,
                                                    void* context) {
    tovi_check(tovi_hal_serial_control);
    ToviHalSerialControlMessageExpCallback input = {.id = serial_id, .callback = callback, .context = context};
    tovi_hal_serial_control_call(ToviHalSerialControlMessageTypeExpansionSetCallback, &input, NULL);
}

// Reads the state directly, so the answer may be outdated as soon as another thread acquires or
// releases the port.
ToviHalSerialId tovi_hal_serial_control_get_log_port(void) {
    if(!tovi_hal_serial_control || !tovi_hal_serial_control->log_serial) return ToviHalSerialIdMax;
    return tovi_hal_serial_control->log_serial->id;
}
