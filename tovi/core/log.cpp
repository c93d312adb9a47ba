/*
 * Formats log lines and passes them as bytes to a linked list of handlers. One mutex guards that
 * list and also keeps the pieces of a line together, from the coloured prefix to the line end.
 * tovi_log_init must run before handlers are added or lines printed; raw output before it is
 * dropped.
 */
#include "log.h"

#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "kernel.h"
#include "ll/ll_cortex.h"
#include "mutex.h"
#include "rtos/rtos.h"
#include "string.h"

typedef struct ToviLogHandlerNode {
    struct ToviLogHandlerNode* next;
    ToviLogHandler handler;
} ToviLogHandlerNode;

typedef struct {
    ToviLogLevel log_level;
    ToviMutex* mutex;
    ToviLogHandlerNode* tx_handlers;
} ToviLogParams;

static ToviLogParams tovi_log;

static const char* const tovi_log_letters[] = {"E", "W", "I", "D", "T"};
static const char* const tovi_log_colors[] = {
    "\x1b[0;31m", "\x1b[0;33m", "\x1b[0;32m", "\x1b[0;34m", "\x1b[0;35m"};

// Guards the index into the letter and colour tables, which start at ToviLogLevelError.
static bool level_in_table(ToviLogLevel level) {
    return level >= ToviLogLevelError && level <= ToviLogLevelTrace;
}

void tovi_log_init(void) {
    tovi_log.log_level = ToviLogLevelInfo;
    // Recursive, because tovi_log_print_format holds it while tovi_log_tx takes it again in the
    // same thread.
    tovi_log.mutex = tovi_mutex_alloc(ToviMutexTypeRecursive);
    tovi_log.tx_handlers = NULL;
}

static void log_lock(void) {
    tovi_check(tovi_mutex_acquire(tovi_log.mutex, ToviWaitForever) == ToviStatusOk);
}

static void log_unlock(void) {
    tovi_check(tovi_mutex_release(tovi_log.mutex) == ToviStatusOk);
}

// The callback and context together identify a handler, so one function can be registered several
// times with different contexts.
static bool same(ToviLogHandler a, ToviLogHandler b) {
    return a.callback == b.callback && a.context == b.context;
}

bool tovi_log_add_handler(ToviLogHandler handler) {
    tovi_check(handler.callback);
    log_lock();
    for(ToviLogHandlerNode* n = tovi_log.tx_handlers; n; n = n->next) {
        if(same(n->handler, handler)) {
            log_unlock();
            return false;
        }
    }
    ToviLogHandlerNode* node = (ToviLogHandlerNode*)malloc(sizeof(ToviLogHandlerNode));
    node->handler = handler;
    // New handlers go to the front and are therefore called before older ones.
    node->next = tovi_log.tx_handlers;
    tovi_log.tx_handlers = node;
    log_unlock();
    return true;
}

bool tovi_log_remove_handler(ToviLogHandler handler) {
    log_lock();
    bool removed = false;
    // Points at the pointer that leads to the current node, so removing the first node needs no
    // special case.
    ToviLogHandlerNode** link = &tovi_log.tx_handlers;
    while(*link) {
        if(same((*link)->handler, handler)) {
            ToviLogHandlerNode* node = *link;
            *link = node->next;
            free(node);
            removed = true;
        } else {
            link = &(*link)->next;
        }
    }
    log_unlock();
    return removed;
}

// In thread context this runs with the mutex held, so a slow handler delays every other thread
// that logs.
static void send_to_handlers(const uint8_t* data, size_t size) {
    for(ToviLogHandlerNode* n = tovi_log.tx_handlers; n; n = n->next)
        n->handler.callback(data, size, n->handler.context);
}

void tovi_log_tx(const uint8_t* data, size_t size) {
    if(!tovi_log.mutex) return; // no log yet: no handler either
    // Reads the registers directly: unlike tovi_kernel_is_irq_or_masked, this counts masked
    // interrupts even before the scheduler starts.
    if(ll_cortex_get_ipsr() == 0 && !ll_cortex_get_primask()) {
        log_lock();
        send_to_handlers(data, size);
        log_unlock();
    } else if(tovi_log.mutex && tovi_mutex_get_owner(tovi_log.mutex) == NULL) {
        // Interrupts (and the crash report) bypass the lock; a line in progress wins.
        send_to_handlers(data, size);
    }
}

void tovi_log_puts(const char* data) {
    tovi_check(data);
    tovi_log_tx((const uint8_t*)data, strlen(data));
}

void tovi_log_print_format(ToviLogLevel level, const char* tag, const char* format, ...) {
    // Dropped before any lock or formatting, so a filtered message costs little.
    if(level > tovi_log.log_level) return;
    // Waiting makes sense only while the scheduler runs; otherwise the mutex is tried once and the
    // line is dropped if that fails.
    uint32_t wait = rtos_scheduler_state() == RtosSchedulerRunning ? (uint32_t)ToviWaitForever : 0u;
    if(tovi_mutex_acquire(tovi_log.mutex, wait) != ToviStatusOk) return;

    // Used for a level outside the tables: no colour and a blank letter.
    const char* color = "\x1b[0m";
    const char* letter = " ";
    if(level_in_table(level)) {
        color = tovi_log_colors[level - ToviLogLevelError];
        letter = tovi_log_letters[level - ToviLogLevelError];
    }
    // At tick 1234, an Info line with tag Main starts with 1234 [I][Main], coloured green from the
    // first bracket until the reset.
    ToviString* message = tovi_string_alloc_printf("%lu %s[%s][%s] \x1b[0m", (unsigned long)tovi_get_tick(),
                                                   color, letter, tag);
    tovi_log_puts(tovi_string_get_cstr(message));

    va_list args;
    va_start(args, format);
    tovi_string_vprintf(message, format, args);
    va_end(args);
    tovi_log_puts(tovi_string_get_cstr(message));
    tovi_string_free(message);

    // Sent before the mutex is released, so no other thread's line can slip in ahead of the line
    // end.
    tovi_log_puts("\r\n");
    tovi_mutex_release(tovi_log.mutex);
}

void tovi_log_set_level(ToviLogLevel level) {
    tovi_check(level <= ToviLogLevelTrace);
    // Default is stored as Info, so tovi_log_get_level then returns Info.
    if(level == ToviLogLevelDefault) level = ToviLogLevelInfo;
    tovi_log.log_level = level;
}

ToviLogLevel tovi_log_get_level(void) {
    return tovi_log.log_level;
}
