// Threads of the runtime: one record per thread, which is also the kernel's task control
// block, with statically supplied stack. A finished thread hands itself to the scrubber in
// the start-up thread, which deletes the kernel task and only then reports it stopped.
#pragma once

#include "base.h"
#include "string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    ToviThreadStateStopped = 0,
    ToviThreadStateStopping = 1,
    ToviThreadStateStarting = 2,
    ToviThreadStateRunning = 3,
} ToviThreadState;

typedef enum : uint8_t {
    ToviThreadPriorityIdle = 0,
    ToviThreadPriorityInit = 4,
    ToviThreadPriorityLowest = 14,
    ToviThreadPriorityLow = 15,
    ToviThreadPriorityNormal = 16,
    ToviThreadPriorityHigh = 17,
    ToviThreadPriorityHighest = 18,
    ToviThreadPriorityIsr = 31,
} ToviThreadPriority;

typedef struct ToviThread ToviThread;
typedef void* ToviThreadId;

typedef int32_t (*ToviThreadCallback)(void* context);
typedef void (*ToviThreadStateCallback)(ToviThread* thread, ToviThreadState state, void* context);
typedef bool (*ToviThreadSignalCallback)(uint32_t signal, void* arg, void* context);
typedef void (*ToviThreadStdoutWriteCallback)(const char* data, size_t size, void* context);
typedef size_t (*ToviThreadStdinReadCallback)(char* buffer, size_t size, ToviWait timeout, void* context);

ToviThread* tovi_thread_alloc(void);
ToviThread* tovi_thread_alloc_ex(const char* name, uint32_t stack_size, ToviThreadCallback callback,
                                 void* context);
ToviThread* tovi_thread_alloc_service(const char* name, uint32_t stack_size,
                                      ToviThreadCallback callback, void* context);
void tovi_thread_free(ToviThread* thread);
void tovi_thread_set_name(ToviThread* thread, const char* name);
void tovi_thread_set_appid(ToviThread* thread, const char* appid);
void tovi_thread_set_stack_size(ToviThread* thread, size_t stack_size);
void tovi_thread_set_callback(ToviThread* thread, ToviThreadCallback callback);
void tovi_thread_set_context(ToviThread* thread, void* context);
void tovi_thread_set_priority(ToviThread* thread, ToviThreadPriority priority);
void tovi_thread_set_state_callback(ToviThread* thread, ToviThreadStateCallback callback);
void tovi_thread_set_state_context(ToviThread* thread, void* context);
void tovi_thread_set_signal_callback(ToviThread* thread, ToviThreadSignalCallback callback, void* context);
ToviThreadSignalCallback tovi_thread_get_signal_callback(const ToviThread* thread);
void* tovi_thread_get_signal_context(const ToviThread* thread);
ToviThreadState tovi_thread_get_state(ToviThread* thread);
int32_t tovi_thread_get_return_code(ToviThread* thread);
ToviThreadId tovi_thread_get_id(ToviThread* thread);
void tovi_thread_set_stdout_callback(ToviThreadStdoutWriteCallback callback, void* context);
// Buffers text for the calling thread's standard output; flushed at a newline and at exit.
size_t tovi_thread_stdout_write(const char* data, size_t size);
int32_t __tovi_thread_stdout_flush(ToviThread* thread);
void tovi_thread_start(ToviThread* thread);
bool tovi_thread_join(ToviThread* thread);
ToviThreadId tovi_thread_get_current_id(void);
ToviThread* tovi_thread_get_current(void);
void tovi_thread_yield(void);
const char* tovi_thread_get_name(ToviThreadId id);
const char* tovi_thread_get_appid(ToviThreadId id);
uint32_t tovi_thread_get_stack_space(ToviThreadId id);

uint32_t tovi_thread_flags_set(ToviThreadId id, uint32_t flags);
uint32_t tovi_thread_flags_clear(uint32_t flags);
uint32_t tovi_thread_flags_get(void);
uint32_t tovi_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout);

// Start-up: the scrub queue (before the scheduler starts) and the scrubber loop.
void tovi_thread_init(void);
void tovi_thread_scrub(void);

#ifdef __cplusplus
}
#endif
