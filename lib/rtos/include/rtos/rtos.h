// Our real-time kernel: fixed-priority preemptive scheduling with time slicing among equal
// priorities, static allocation only, 1000 Hz tick with tick suppression in idle.
//
// Every object is a caller-supplied record (task, queue, event group, timer); the kernel
// never allocates. Blocking calls take a timeout in ticks, RTOS_WAIT_FOREVER waits without
// limit. Functions ending in _from_isr are the interrupt-context forms: they never block and
// report through `higher_woken` that a task of higher priority than the interrupted one
// became ready, so that the caller can request a context switch (rtos_yield_from_isr).
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RTOS_TICK_RATE_HZ 1000u
#define RTOS_MAX_PRIORITIES 32u
#define RTOS_TASK_NAME_LEN 32u // including the terminator
#define RTOS_TLS_POINTERS 1u
#define RTOS_NOTIFY_INDEXES 3u
#define RTOS_WAIT_FOREVER 0xFFFFFFFFu
#define RTOS_STACK_FILL_BYTE 0xA5u
// Interrupts at this hardware level or numerically above are held off by critical
// sections and may call the _from_isr functions; higher ones must not call the kernel.
#define RTOS_MAX_SYSCALL_LEVEL 5u
#define RTOS_EVENT_GROUP_BITS 0x00FFFFFFu

typedef uint32_t RtosTick;
typedef uint32_t RtosStackWord;

typedef struct RtosList RtosList;
typedef struct RtosListItem RtosListItem;

struct RtosListItem {
    uint64_t key; // first: no padding around it where pointers are 4 bytes
    RtosListItem* next;
    RtosListItem* prev;
    RtosList* container;
    void* owner;
};

struct RtosList {
    RtosListItem end; // sentinel
    uint32_t count;
};

typedef enum {
    RtosTaskRunning = 0,
    RtosTaskReady,
    RtosTaskBlocked,
    RtosTaskSuspended,
    RtosTaskDeleted,
} RtosTaskState;

typedef enum {
    RtosNotifyNoAction = 0,
    RtosNotifySetBits,
    RtosNotifyIncrement,
    RtosNotifySetValueWithOverwrite,
    RtosNotifySetValueWithoutOverwrite,
} RtosNotifyAction;

typedef void (*RtosTaskFunction)(void* parameter);

// What a blocked task waits for, kept for the deadlock report.
typedef struct {
    const char* what;   // "delay", "queue receive", "notification 1", ...
    const void* object; // the object waited on, or null
} RtosWaitInfo;

// Task control block. The record's address is the task handle.
typedef struct RtosTask {
    RtosListItem state_item; // ready, delayed or suspended list
    RtosListItem event_item; // an object's list of waiting tasks, ordered by priority
    uint32_t priority;
    uint32_t base_priority; // priority without inheritance
    uint32_t mutexes_held;
    RtosTaskState state;
    char name[RTOS_TASK_NAME_LEN];
    RtosStackWord* stack;
    uint32_t stack_depth; // words
    void* tls[RTOS_TLS_POINTERS];
    uint32_t notify_value[RTOS_NOTIFY_INDEXES];
    uint8_t notify_state[RTOS_NOTIFY_INDEXES];
    uint8_t wait_timed_out;
    uint8_t delayed_wait; // blocked with a deadline (in the delayed list)
    uint32_t event_bits;  // event group: bits waited for, then the bits that released it
    uint32_t event_flags;
    RtosWaitInfo wait;
    RtosTaskFunction function;
    void* parameter;
    void* port; // the port's execution context
    struct RtosTask* registry_next; // every task that exists, for reports
} RtosTask;

typedef RtosTask* RtosTaskHandle;

// Where tools that read the device's memory from outside the program (a debugger, the
// simulated board's timeline) find the running task, and its name, state and what it waits
// for in its record: the kernel's `rtos_debug_layout`.
typedef struct RtosDebugLayout {
    RtosTask* volatile const* running;
    uint32_t task_size;
    uint32_t name_offset;
    uint32_t state_offset;
    uint32_t wait_what_offset;
} RtosDebugLayout;
extern const RtosDebugLayout rtos_debug_layout;

typedef enum {
    RtosQueueTypeQueue = 0,
    RtosQueueTypeMutex,
    RtosQueueTypeRecursiveMutex,
    RtosQueueTypeCountingSemaphore,
    RtosQueueTypeBinarySemaphore,
} RtosQueueType;

// Queue record; semaphores and mutexes are queues of zero-sized items.
typedef struct RtosQueue {
    RtosList waiting_to_send;
    RtosList waiting_to_receive;
    uint8_t* storage;
    uint32_t length;
    uint32_t item_size;
    uint32_t count;
    uint32_t head; // index of the front item
    RtosQueueType type;
    RtosTaskHandle holder; // mutexes
    uint32_t recursion;    // mutexes: takes by the holder
} RtosQueue;

typedef struct RtosEventGroup {
    RtosList waiting;
    uint32_t bits;
} RtosEventGroup;

typedef struct RtosTimer RtosTimer;
typedef void (*RtosTimerCallback)(RtosTimer* timer);

typedef struct RtosTimer {
    RtosListItem item; // in the timer service's active list, keyed by expiry tick
    const char* name;
    RtosTick period;
    bool auto_reload;
    bool active;
    void* id;
    RtosTimerCallback callback;
} RtosTimer;

typedef enum {
    RtosSchedulerNotStarted = 0,
    RtosSchedulerRunning,
    RtosSchedulerSuspended,
} RtosSchedulerState;

// Scheduler ------------------------------------------------------------------------------

// Starts the idle and timer service tasks and runs the highest-priority task. On the
// device it never returns; on the host it returns after rtos_scheduler_end.
void rtos_scheduler_start(void);
// Host only: ends the scheduler from a task; rtos_scheduler_start returns.
void rtos_scheduler_end(void);
RtosSchedulerState rtos_scheduler_state(void);
void rtos_suspend_all(void);
// Returns true when resuming caused a context switch.
bool rtos_resume_all(void);
RtosTick rtos_tick_count(void);
RtosTick rtos_tick_count_from_isr(void);
// Advances the tick count after a period of suppressed ticks (never past the next wake-up).
void rtos_step_tick(RtosTick ticks);
// Ticks until the next task wake-up; RTOS_WAIT_FOREVER when no task waits with a deadline.
RtosTick rtos_expected_idle_ticks(void);
// Ticks from now whose interrupt would only count them: none wakes a task or ends a time
// slice. RTOS_WAIT_FOREVER: no limit.
RtosTick rtos_ticks_only_counted(void);
// True when tick suppression must not start (a task became ready meanwhile).
bool rtos_sleep_must_abort(void);
// Called by the port's tick interrupt; returns true when a context switch is required.
bool rtos_tick_increment(void);
// Called by the port's context-switch exception: chooses the next task to run.
void rtos_switch_context(void);

// Tasks ----------------------------------------------------------------------------------

RtosTaskHandle rtos_task_create_static(RtosTaskFunction function, const char* name,
                                       uint32_t stack_depth_words, void* parameter,
                                       uint32_t priority, RtosStackWord* stack,
                                       RtosTask* tcb);
// Deletes a task (null: the calling task). A task that deletes itself is finished by idle.
void rtos_task_delete(RtosTaskHandle task);
// Suspends a task (null: the calling task) until rtos_task_resume.
void rtos_task_suspend(RtosTaskHandle task);
void rtos_task_resume(RtosTaskHandle task);
void rtos_task_delay(RtosTick ticks);
// Yields to the next ready task of the same priority.
void rtos_yield(void);
// Requests a context switch at the end of the current interrupt.
void rtos_yield_from_isr(bool higher_woken);
RtosTaskHandle rtos_task_current(void);
RtosTaskHandle rtos_task_idle_handle(void);
RtosTaskHandle rtos_task_timer_handle(void);
const char* rtos_task_name(RtosTaskHandle task); // null: the calling task
uint32_t rtos_task_priority(RtosTaskHandle task);
void rtos_task_set_priority(RtosTaskHandle task, uint32_t priority);
RtosTaskState rtos_task_state(RtosTaskHandle task);
// Minimum free stack ever, in words, from the stack fill pattern.
uint32_t rtos_task_stack_high_water_mark(RtosTaskHandle task);
void* rtos_task_tls_get(RtosTaskHandle task, uint32_t index);
void rtos_task_tls_set(RtosTaskHandle task, uint32_t index, void* value);
// Calls `visit` for every task that exists (for reports).
void rtos_task_for_each(void (*visit)(RtosTaskHandle task, void* context), void* context);

// Task notifications ---------------------------------------------------------------------

// Returns false only for SetValueWithoutOverwrite on a value still pending.
bool rtos_task_notify(RtosTaskHandle task, uint32_t index, uint32_t value,
                      RtosNotifyAction action, uint32_t* previous_value);
bool rtos_task_notify_from_isr(RtosTaskHandle task, uint32_t index, uint32_t value,
                               RtosNotifyAction action, uint32_t* previous_value,
                               bool* higher_woken);
// Waits for a notification on `index` of the calling task. Returns false on timeout.
bool rtos_task_notify_wait(uint32_t index, uint32_t clear_on_entry, uint32_t clear_on_exit,
                           uint32_t* value, RtosTick timeout);
// Clears a pending notification; returns true when there was one.
bool rtos_task_notify_state_clear(RtosTaskHandle task, uint32_t index);
// Clears bits of a notification value; returns the value before.
uint32_t rtos_task_notify_value_clear(RtosTaskHandle task, uint32_t index, uint32_t bits);

// Critical sections ----------------------------------------------------------------------

void rtos_enter_critical(void);
void rtos_exit_critical(void);
uint32_t rtos_enter_critical_from_isr(void);
void rtos_exit_critical_from_isr(uint32_t saved);

// Queues, semaphores and mutexes ---------------------------------------------------------

RtosQueue* rtos_queue_create_static(uint32_t length, uint32_t item_size, uint8_t* storage,
                                    RtosQueue* queue);
RtosQueue* rtos_semaphore_create_binary_static(RtosQueue* queue); // created empty
RtosQueue* rtos_semaphore_create_counting_static(uint32_t max_count, uint32_t initial_count,
                                                 RtosQueue* queue);
RtosQueue* rtos_mutex_create_static(RtosQueue* queue);
RtosQueue* rtos_mutex_create_recursive_static(RtosQueue* queue);
void rtos_queue_delete(RtosQueue* queue);
RtosQueueType rtos_queue_type(const RtosQueue* queue);

bool rtos_queue_send(RtosQueue* queue, const void* item, RtosTick timeout);
bool rtos_queue_send_to_front(RtosQueue* queue, const void* item, RtosTick timeout);
bool rtos_queue_send_from_isr(RtosQueue* queue, const void* item, bool* higher_woken);
bool rtos_queue_receive(RtosQueue* queue, void* item, RtosTick timeout);
bool rtos_queue_receive_from_isr(RtosQueue* queue, void* item, bool* higher_woken);
bool rtos_queue_peek(RtosQueue* queue, void* item, RtosTick timeout);
uint32_t rtos_queue_messages_waiting(const RtosQueue* queue);
uint32_t rtos_queue_messages_waiting_from_isr(const RtosQueue* queue);
uint32_t rtos_queue_spaces_available(const RtosQueue* queue);
uint32_t rtos_queue_length(const RtosQueue* queue);

// Semaphores: take = receive, give = send of an empty item. Mutexes: the holder's priority
// is raised to that of the highest-priority task waiting for it (priority inheritance).
bool rtos_semaphore_take(RtosQueue* semaphore, RtosTick timeout);
bool rtos_semaphore_give(RtosQueue* semaphore);
bool rtos_semaphore_take_from_isr(RtosQueue* semaphore, bool* higher_woken);
bool rtos_semaphore_give_from_isr(RtosQueue* semaphore, bool* higher_woken);
bool rtos_mutex_take_recursive(RtosQueue* mutex, RtosTick timeout);
bool rtos_mutex_give_recursive(RtosQueue* mutex);
RtosTaskHandle rtos_mutex_holder(const RtosQueue* mutex);
RtosTaskHandle rtos_mutex_holder_from_isr(const RtosQueue* mutex);

// Event groups (24 usable bits) ----------------------------------------------------------

RtosEventGroup* rtos_event_group_create_static(RtosEventGroup* group);
void rtos_event_group_delete(RtosEventGroup* group);
// Returns the bits after the set and after released waiters cleared theirs.
uint32_t rtos_event_group_set_bits(RtosEventGroup* group, uint32_t bits);
bool rtos_event_group_set_bits_from_isr(RtosEventGroup* group, uint32_t bits,
                                        bool* higher_woken);
uint32_t rtos_event_group_clear_bits(RtosEventGroup* group, uint32_t bits);
uint32_t rtos_event_group_get_bits(const RtosEventGroup* group);
// Returns the group's bits when the condition was met (before clearing) or at the timeout.
uint32_t rtos_event_group_wait_bits(RtosEventGroup* group, uint32_t bits, bool clear_on_exit,
                                    bool wait_for_all, RtosTick timeout);

// Software timers, run by the timer service task "TimersSrv" --------------------------------

#define RTOS_TIMER_TASK_NAME "TimersSrv"
#define RTOS_TIMER_TASK_PRIORITY 2u
#define RTOS_TIMER_QUEUE_LENGTH 16u

RtosTimer* rtos_timer_create_static(const char* name, RtosTick period, bool auto_reload,
                                    void* id, RtosTimerCallback callback, RtosTimer* timer);
void* rtos_timer_get_id(const RtosTimer* timer);
// Commands go through the timer service's queue; `wait` bounds the wait for room in it.
bool rtos_timer_start(RtosTimer* timer, RtosTick wait);
bool rtos_timer_stop(RtosTimer* timer, RtosTick wait);
bool rtos_timer_reset(RtosTimer* timer, RtosTick wait);
// Sets the period and (re)starts the timer from now.
bool rtos_timer_change_period(RtosTimer* timer, RtosTick period, RtosTick wait);
bool rtos_timer_delete(RtosTimer* timer, RtosTick wait);
bool rtos_timer_is_active(const RtosTimer* timer);

// Hooks the application provides --------------------------------------------------------

void vApplicationGetIdleTaskMemory(RtosTask** tcb, RtosStackWord** stack, uint32_t* depth);
void vApplicationGetTimerTaskMemory(RtosTask** tcb, RtosStackWord** stack, uint32_t* depth);
// Called by the idle task on every pass.
void vApplicationIdleHook(void);
// Called with the stack base of the task about to run, when the scheduler starts and on
// every switch to another task (the device guards that stack's lowest bytes).
void vApplicationTaskSwitchedIn(RtosStackWord* stack);
// Called when a task uses the kernel against its rules (a blocking call from an interrupt,
// while the scheduler is suspended or inside a critical section); must not return.
__attribute__((noreturn)) void vApplicationKernelMisuseHook(const char* message);
// Tickless idle: called by idle, with the scheduler suspended, when it may sleep for
// `expected_idle_ticks` ticks.
void vPortSuppressTicksAndSleep(RtosTick expected_idle_ticks);

#ifdef __cplusplus
}
#endif
