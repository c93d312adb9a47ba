// Tasks, the scheduler, the tick, notifications and critical sections.
#include <stddef.h>
#include <string.h>

#include "kernel_internal.h"

namespace rtos {

namespace {

// What the tick and the context-switch exception change under a task's feet is volatile: the
// compiler must not keep it in a register across a call that may block or be interrupted
// (a barrier does not reach variables whose address it never saw taken).
RtosList ready_lists[RTOS_MAX_PRIORITIES];
// Bit 0 stays set once the idle task exists and as long as that task stays ready. The scheduler
// relies on it, because top_ready_priority has no answer for an empty mask.
volatile uint32_t ready_priorities; // bit n: ready_lists[n] is not empty
RtosList delayed_list;     // keyed by wake-up tick
RtosList blocked_list;     // blocked without a deadline
RtosList suspended_list;
RtosList terminating_list; // deleted themselves; idle releases them
// The running task stays linked in the ready list of its priority. A count of 1 there therefore
// means it has no equals to share time with.
RtosTask* volatile running;
// Singly linked through registry_next, newest task first. It is independent of the state lists, so
// a task is found here whatever it waits for.
RtosTask* registry;
RtosTask* idle_task;
volatile uint64_t ticks;
volatile uint32_t suspend_nesting;
// One counter for the whole system, not one per task. A task switched out with a non-zero count
// would hand its masked interrupts to the next one, which is why check_may_block tests it.
uint32_t critical_nesting;
// Remembers a switch that rtos_switch_context refused while the scheduler was suspended;
// rtos_resume_all makes up for it.
volatile bool yield_pending;
bool scheduler_started;
bool lists_ready;

// Tasks can be created before the scheduler starts, so both creation and start come through here.
// Initialising a second time would drop the tasks already linked.
void ensure_lists() {
    if(lists_ready) return;
    for(auto& l : ready_lists) list_init(&l);
    list_init(&delayed_list);
    list_init(&blocked_list);
    list_init(&suspended_list);
    list_init(&terminating_list);
    lists_ready = true;
}

// The list and its mask bit must change together. The state becomes Ready even for the running
// task, so a caller that requeues that one has to set Running again.
void ready_insert(RtosTask* task) {
    list_insert_end(&ready_lists[task->priority], &task->state_item);
    ready_priorities = ready_priorities | (1u << task->priority);
    task->state = RtosTaskReady;
}

void remove_from_state_list(RtosTask* task) {
    RtosList* list = task->state_item.container;
    if(!list) return;
    list_remove(&task->state_item);
    // Only the ready lists have a mask bit, so the address range tells them from the delayed,
    // blocked, suspended and terminating lists. The bit is cleared once the last task has left; a
    // stale one would make the scheduler take an owner from an empty list.
    if(list >= &ready_lists[0] && list < &ready_lists[RTOS_MAX_PRIORITIES] && !list->count)
        ready_priorities = ready_priorities & ~(1u << static_cast<uint32_t>(list - &ready_lists[0]));
}

// The index of the highest set bit. With priorities 0 and 5 ready the mask is 0b100001, which has
// 26 leading zeros, and 31 - 26 gives 5. The mask must not be zero, as __builtin_clz is undefined
// there.
uint32_t top_ready_priority() {
    return 31u - static_cast<uint32_t>(__builtin_clz(ready_priorities));
}

void registry_remove(RtosTask* task) {
    // p points at the link that leads to the task, so removing the first entry needs no special
    // case.
    for(RtosTask** p = &registry; *p; p = &(*p)->registry_next) {
        if(*p == task) {
            *p = task->registry_next;
            return;
        }
    }
}

// Unlinks one task per critical section and frees its context outside it, which keeps the time
// with masked interrupts short however many tasks ended.
void release_terminated() {
    for(;;) {
        RtosTask* task = nullptr;
        {
            Critical cs;
            RtosListItem* item = list_first(&terminating_list);
            if(item) {
                task = static_cast<RtosTask*>(item->owner);
                list_remove(item);
            }
        }
        if(!task) return;
        rtos_port_task_context_free(task);
    }
}

void idle_task_main(void*) {
    for(;;) {
        release_terminated();
        // The idle task counts itself in this list, so more than 1 means another task of priority
        // 0 is ready and should get the processor.
        if(ready_lists[0].count > 1) rtos_yield();
        vApplicationIdleHook();
        if(rtos_expected_idle_ticks() >= 2) {
            rtos_suspend_all();
            // Asked again with the scheduler suspended: an interrupt may have readied a task since
            // the first check, and the earlier figure would then be too long a sleep.
            RtosTick expected = rtos_expected_idle_ticks();
            if(expected >= 2) vPortSuppressTicksAndSleep(expected);
            rtos_resume_all();
        } else {
            rtos_port_idle_wait();
        }
    }
}

// A null handle means the calling task. Before the scheduler starts the result can itself be null.
RtosTask* resolve(RtosTaskHandle task) {
    return task ? task : running;
}

} // namespace

RtosTask* current_task() {
    return running;
}

uint64_t tick_now() {
    return ticks;
}

void request_switch() {
    rtos_port_pend_switch();
}

// Must run before the caller enters its own critical section, since that section raises
// critical_nesting and would be reported as misuse. A zero timeout cannot block and passes from
// anywhere.
void check_may_block(RtosTick timeout) {
    if(timeout == 0 || !scheduler_started) return;
    if(rtos_port_in_isr()) vApplicationKernelMisuseHook("Blocking kernel call from an interrupt");
    if(suspend_nesting) vApplicationKernelMisuseHook("Blocking kernel call while the scheduler is suspended");
    if(critical_nesting) vApplicationKernelMisuseHook("Blocking kernel call inside a critical section");
}

void block_current(RtosList* waiters, RtosTick timeout, const char* what, const void* object) {
    RtosTask* task = running;
    remove_from_state_list(task);
    if(waiters) {
        // The key falls as priority rises, so the ascending list has its most urgent waiter first.
        // It is computed at each wait because the priority may have changed since the last one.
        task->event_item.key = event_key_for(task->priority);
        list_insert_sorted(waiters, &task->event_item);
    }
    // Cleared before the wait and set only by the tick when the deadline passes, so the woken task
    // can tell a timeout from another wake-up.
    task->wait_timed_out = 0;
    task->wait.what = what;
    task->wait.object = object;
    task->state = RtosTaskBlocked;
    if(timeout == RTOS_WAIT_FOREVER) {
        task->delayed_wait = 0;
        list_insert_end(&blocked_list, &task->state_item);
    } else {
        task->delayed_wait = 1;
        // The wake-up tick is absolute: a timeout of 5 at tick 100 gives key 105. The 64-bit sum
        // spares the sorted list from handling a wrapped tick count.
        task->state_item.key = ticks + timeout;
        list_insert_sorted(&delayed_list, &task->state_item);
    }
    // The caller still holds the critical section here. The task gives up the processor once the
    // switch can be taken, and its code after that section runs when it is ready again.
    request_switch();
}

// Both items are unlinked, so a task woken by an event leaves the delayed list and one woken by
// its deadline leaves the waiters. Before the scheduler starts nothing is running and the result
// is false.
bool make_ready(RtosTask* task) {
    remove_from_state_list(task);
    if(list_contains(&task->event_item)) list_remove(&task->event_item);
    task->wait.what = nullptr;
    task->wait.object = nullptr;
    ready_insert(task);
    return running && task->priority > running->priority;
}

bool wake_first_waiter(RtosList* waiters) {
    RtosListItem* item = list_first(waiters);
    if(!item) return false;
    bool higher = make_ready(static_cast<RtosTask*>(item->owner));
    if(higher) {
        // In an interrupt the switch is left to the handler, which collects the result and passes
        // it to rtos_yield_from_isr at its end.
        if(rtos_port_in_isr()) return true;
        request_switch();
    }
    return higher;
}

// Lifts the holder to the priority of the running task, which is about to wait for it. Otherwise
// tasks of a priority between the two could keep the holder, and so the waiter, from running.
void mutex_inherit(RtosTask* holder) {
    if(!holder || holder->priority >= running->priority) return;
    uint32_t priority = running->priority;
    if(holder->state == RtosTaskReady || holder->state == RtosTaskRunning) {
        // The priority selects the ready list, so the holder must leave the old list before the
        // field changes and join the new one after.
        remove_from_state_list(holder);
        holder->priority = priority;
        ready_insert(holder);
    } else {
        holder->priority = priority;
        // A holder that waits for something itself is sorted by its old key. It is taken out and
        // inserted again, because changing the key in place would break the order of the list.
        if(list_contains(&holder->event_item)) {
            RtosList* waiters = holder->event_item.container;
            list_remove(&holder->event_item);
            holder->event_item.key = event_key_for(priority);
            list_insert_sorted(waiters, &holder->event_item);
        }
    }
}

static void set_effective_priority(RtosTask* task, uint32_t priority) {
    if(task->priority == priority) return;
    if(task->state == RtosTaskReady || task->state == RtosTaskRunning) {
        remove_from_state_list(task);
        task->priority = priority;
        ready_insert(task);
        // ready_insert has just marked the task Ready. Time slicing, rtos_yield and
        // rtos_switch_context all test for Running, so the state is put back.
        if(task == running) task->state = RtosTaskRunning;
    } else {
        task->priority = priority;
        if(list_contains(&task->event_item)) {
            RtosList* waiters = task->event_item.container;
            list_remove(&task->event_item);
            task->event_item.key = event_key_for(priority);
            list_insert_sorted(waiters, &task->event_item);
        }
    }
}

bool mutex_disinherit(RtosTask* holder) {
    // An inherited priority is kept until the last mutex is given: a task that held two and gave
    // one still has a count of 1 and stays raised. The count must already be lowered when this is
    // called.
    if(holder->priority == holder->base_priority || holder->mutexes_held != 0) return false;
    set_effective_priority(holder, holder->base_priority);
    return true;
}

void mutex_disinherit_after_timeout(RtosQueue* mutex) {
    RtosTask* holder = mutex->holder;
    // With more than one mutex held, the waiters of this one do not tell which priority the others
    // still require, so the holder keeps what it has.
    if(!holder || holder->mutexes_held != 1) return;
    // The larger of the base priority and that of the first remaining waiter. With base 2, a
    // timed-out waiter of 7 and one of 4 still waiting, the holder drops from 7 to 4. The
    // timed-out task must have left the list before.
    uint32_t needed = holder->base_priority;
    RtosListItem* first = list_first(&mutex->waiting_to_receive);
    if(first) {
        uint32_t waiter = static_cast<RtosTask*>(first->owner)->priority;
        if(waiter > needed) needed = waiter;
    }
    set_effective_priority(holder, needed);
}

} // namespace rtos

using namespace rtos;

// Gives the address of the running-task pointer and the field offsets, enough to find the name,
// state and wait reason in raw memory without type information.
extern "C" const RtosDebugLayout rtos_debug_layout = {
    &running, sizeof(RtosTask), offsetof(RtosTask, name), offsetof(RtosTask, state),
    offsetof(RtosTask, wait) + offsetof(RtosWaitInfo, what)};

// Scheduler ------------------------------------------------------------------------------

extern "C" void rtos_scheduler_start(void) {
    // The layout stays in the image although no code reads it.
    __asm volatile("" : : "r"(&rtos_debug_layout));
    ensure_lists();
    RtosTask* tcb;
    RtosStackWord* stack;
    uint32_t depth;
    vApplicationGetIdleTaskMemory(&tcb, &stack, &depth);
    // Priority 0 is the lowest, and this task guarantees that the scheduler finds something to run
    // when all others wait. The application's idle hook runs in it and so must not block.
    idle_task = rtos_task_create_static(idle_task_main, "IDLE", depth, nullptr, 0, stack, tcb);
    timers_create_service();
    // From here until the first task runs a tick or a kernel call from an interrupt would find
    // a running task that is not running yet (and no critical section may follow: its exit
    // would unmask).
    rtos_port_prepare_start();
    scheduler_started = true;
    running = static_cast<RtosTask*>(list_first(&ready_lists[top_ready_priority()])->owner);
    running->state = RtosTaskRunning;
    vApplicationTaskSwitchedIn(running->stack);
    rtos_port_start_scheduler();
}

extern "C" void rtos_scheduler_end(void) {
    rtos_port_end_scheduler();
}

extern "C" RtosSchedulerState rtos_scheduler_state(void) {
    if(!scheduler_started) return RtosSchedulerNotStarted;
    return suspend_nesting ? RtosSchedulerSuspended : RtosSchedulerRunning;
}

// Ticks and interrupts go on and may make tasks ready; only the switch is held back. Calls nest,
// so two suspends need two resumes.
extern "C" void rtos_suspend_all(void) {
    suspend_nesting = suspend_nesting + 1;
}

extern "C" bool rtos_resume_all(void) {
    bool switched = false;
    rtos_enter_critical();
    if(suspend_nesting) suspend_nesting = suspend_nesting - 1;
    if(suspend_nesting == 0 && scheduler_started && running) {
        // Either a switch was refused meanwhile, or a task that outranks the running one became
        // ready without a recorded request. The second test catches the latter.
        if(yield_pending || (ready_priorities && top_ready_priority() > running->priority)) {
            yield_pending = false;
            switched = true;
            request_switch();
        }
    }
    rtos_exit_critical();
    return switched;
}

extern "C" RtosTick rtos_tick_count(void) {
    return static_cast<RtosTick>(ticks);
}

extern "C" RtosTick rtos_tick_count_from_isr(void) {
    return static_cast<RtosTick>(ticks);
}

// Tells the idle task how long it may sleep: 0 if anything else is ready, RTOS_WAIT_FOREVER if no
// deadline exists, otherwise the distance to the first one. At tick 100 with a first key of 110
// that is 10.
extern "C" RtosTick rtos_expected_idle_ticks(void) {
    Critical cs;
    if(ready_priorities & ~1u) return 0;
    if(ready_lists[0].count > 1) return 0;
    RtosListItem* first = list_first(&delayed_list);
    if(!first) return RTOS_WAIT_FOREVER;
    if(first->key <= ticks) return 0;
    uint64_t left = first->key - ticks;
    // Capped one below RTOS_WAIT_FOREVER, so a very distant deadline is not mistaken for having
    // none.
    return left >= RTOS_WAIT_FOREVER ? RTOS_WAIT_FOREVER - 1 : static_cast<RtosTick>(left);
}

extern "C" RtosTick rtos_ticks_only_counted(void) {
    Critical cs;
    if(!scheduler_started) return 0;
    // Time slicing: each tick would move the running task behind its equals.
    if(running && running->state == RtosTaskRunning && ready_lists[running->priority].count > 1) return 0;
    RtosListItem* first = list_first(&delayed_list);
    if(!first) return RTOS_WAIT_FOREVER;
    // The tick that wakes a task is not merely counted, so it is left out. At tick 100 with a
    // first key of 110, nine ticks only count and the tenth wakes.
    if(first->key <= ticks + 1) return 0;
    uint64_t left = first->key - ticks - 1;
    return left >= RTOS_WAIT_FOREVER ? RTOS_WAIT_FOREVER - 1 : static_cast<RtosTick>(left);
}

extern "C" bool rtos_sleep_must_abort(void) {
    return (ready_priorities & ~1u) != 0 || yield_pending;
}

extern "C" void rtos_step_tick(RtosTick step) {
    Critical cs;
    RtosListItem* first = list_first(&delayed_list);
    // Never step over a wake-up: the tick that wakes a task is a real tick.
    if(first && ticks + step >= first->key) step = static_cast<RtosTick>(first->key - 1 - ticks);
    // With ticks at 100, a first key of 110 and a step of 20, the step was cut to 9. The count
    // becomes 109, and the next rtos_tick_increment reaches 110 and wakes the task.
    ticks = ticks + step;
}

// Advances time by one, wakes the tasks whose deadline has come and rotates the running priority.
// It requests no switch itself; the result tells the caller whether one is needed.
extern "C" bool rtos_tick_increment(void) {
    if(!scheduler_started) return false;
    bool switch_needed = false;
    ticks = ticks + 1;
    for(;;) {
        RtosListItem* first = list_first(&delayed_list);
        // The list is sorted by wake-up tick, so the first item still in the future ends the
        // search. Several tasks due on the same tick are woken in one pass.
        if(!first || first->key > ticks) break;
        RtosTask* task = static_cast<RtosTask*>(first->owner);
        task->wait_timed_out = 1;
        if(make_ready(task)) switch_needed = true;
    }
    // Time slicing: the running task goes behind its equals now, so that the slice is not
    // lost when a higher-priority task runs first.
    if(running && running->state == RtosTaskRunning && ready_lists[running->priority].count > 1) {
        RtosList* list = &ready_lists[running->priority];
        list_remove(&running->state_item);
        list_insert_end(list, &running->state_item);
        switch_needed = true;
    }
    return switch_needed;
}

extern "C" void rtos_switch_context(void) {
    if(suspend_nesting) {
        // The running task continues, even if it was only asked to yield; the request is kept for
        // rtos_resume_all.
        yield_pending = true;
        return;
    }
    yield_pending = false;
    RtosTask* previous = running;
    // A task that blocked, was suspended or deleted itself already has its new state, which must
    // not be overwritten with Ready.
    if(running && running->state == RtosTaskRunning) running->state = RtosTaskReady;
    // Takes the first of the highest non-empty list without rotating it. Turns among equals come
    // from rtos_yield and the tick, which move the running task to the end beforehand.
    running = static_cast<RtosTask*>(list_first(&ready_lists[top_ready_priority()])->owner);
    running->state = RtosTaskRunning;
    if(running != previous) vApplicationTaskSwitchedIn(running->stack);
}

// Tasks ----------------------------------------------------------------------------------

extern "C" RtosTaskHandle rtos_task_create_static(RtosTaskFunction function, const char* name,
                                                  uint32_t stack_depth_words, void* parameter,
                                                  uint32_t priority, RtosStackWord* stack,
                                                  RtosTask* tcb) {
    if(!function || !stack || !tcb || !stack_depth_words) return nullptr;
    ensure_lists();
    memset(tcb, 0, sizeof(*tcb));
    // The priority indexes ready_lists and is a shift count for the mask, so a value that is too
    // high is limited rather than refused.
    if(priority >= RTOS_MAX_PRIORITIES) priority = RTOS_MAX_PRIORITIES - 1;
    list_item_init(&tcb->state_item, tcb);
    list_item_init(&tcb->event_item, tcb);
    tcb->priority = priority;
    tcb->base_priority = priority;
    if(name) {
        strncpy(tcb->name, name, RTOS_TASK_NAME_LEN - 1);
        tcb->name[RTOS_TASK_NAME_LEN - 1] = '\0';
    }
    tcb->stack = stack;
    tcb->stack_depth = stack_depth_words;
    // The fill pattern is what rtos_stack_untouched_bytes later looks for. It must be written
    // before the port builds the initial context, which may use the stack.
    memset(stack, RTOS_STACK_FILL_BYTE, stack_depth_words * sizeof(RtosStackWord));
    tcb->function = function;
    tcb->parameter = parameter;
    rtos_port_task_context_init(tcb);
    Critical cs;
    tcb->registry_next = registry;
    registry = tcb;
    ready_insert(tcb);
    // Only a higher priority preempts the creator; a new task of equal priority waits for its
    // turn.
    if(scheduler_started && running && priority > running->priority) request_switch();
    return tcb;
}

extern "C" void rtos_task_delete(RtosTaskHandle handle) {
    RtosTask* task = resolve(handle);
    {
        Critical cs;
        remove_from_state_list(task);
        if(list_contains(&task->event_item)) list_remove(&task->event_item);
        registry_remove(task);
        task->state = RtosTaskDeleted;
        if(task == running) {
            // A task cannot release the context it is still running on. Its state item is reused
            // to queue it for the idle task, so the caller's control block and stack must stay
            // untouched until idle has run.
            list_insert_end(&terminating_list, &task->state_item);
            request_switch();
            return;
        }
    }
    rtos_port_task_context_free(task);
}

extern "C" void rtos_task_suspend(RtosTaskHandle handle) {
    if(!handle || handle == running) check_may_block(RTOS_WAIT_FOREVER);
    Critical cs;
    RtosTask* task = resolve(handle);
    remove_from_state_list(task);
    // A suspended task gives up its wait: it loses its place among the waiters and its deadline.
    // After rtos_task_resume the blocked call continues as if woken, without its event having
    // occurred.
    if(list_contains(&task->event_item)) list_remove(&task->event_item);
    task->state = RtosTaskSuspended;
    task->wait.what = "suspended";
    task->wait.object = nullptr;
    list_insert_end(&suspended_list, &task->state_item);
    if(task == running) request_switch();
}

extern "C" void rtos_task_resume(RtosTaskHandle task) {
    Critical cs;
    if(!task || task->state != RtosTaskSuspended) return;
    if(make_ready(task)) request_switch();
}

extern "C" void rtos_task_delay(RtosTick delay) {
    if(delay == 0) {
        rtos_yield();
        return;
    }
    check_may_block(delay);
    Critical cs;
    block_current(nullptr, delay, "delay", nullptr);
}

extern "C" void rtos_yield(void) {
    Critical cs;
    // Round robin: the yielding task goes behind its equals.
    if(running && running->state == RtosTaskRunning) {
        RtosList* list = &ready_lists[running->priority];
        // Alone at its priority the task stays first, and the requested switch picks it again
        // unless a higher one is ready.
        if(list->count > 1) {
            list_remove(&running->state_item);
            list_insert_end(list, &running->state_item);
        }
    }
    request_switch();
}

extern "C" void rtos_yield_from_isr(bool higher_woken) {
    if(higher_woken) request_switch();
}

extern "C" RtosTaskHandle rtos_task_current(void) {
    return running;
}

extern "C" RtosTaskHandle rtos_task_idle_handle(void) {
    return idle_task;
}

extern "C" const char* rtos_task_name(RtosTaskHandle task) {
    task = resolve(task);
    return task ? task->name : nullptr;
}

extern "C" uint32_t rtos_task_priority(RtosTaskHandle task) {
    task = resolve(task);
    return task ? task->priority : 0;
}

extern "C" void rtos_task_set_priority(RtosTaskHandle handle, uint32_t priority) {
    Critical cs;
    RtosTask* task = resolve(handle);
    if(priority >= RTOS_MAX_PRIORITIES) priority = RTOS_MAX_PRIORITIES - 1;
    // While a priority is inherited only the base changes, unless the new value is higher still.
    // With base 2 raised to 6, setting 4 leaves 6 in effect until the mutexes are given; setting 8
    // takes effect at once.
    bool inherited = task->priority != task->base_priority;
    task->base_priority = priority;
    if(!inherited || priority > task->priority) set_effective_priority(task, priority);
    if(scheduler_started && running &&
       (top_ready_priority() > running->priority || (task == running && priority < running->priority)))
        request_switch();
}

extern "C" RtosTaskState rtos_task_state(RtosTaskHandle task) {
    return resolve(task)->state;
}

extern "C" uint32_t rtos_stack_untouched_bytes(const void* lowest, uint32_t size) {
    // The stack grows down: untouched fill bytes from the lowest address are never used.
    const uint8_t* bytes = static_cast<const uint8_t*>(lowest);
    uint32_t free_bytes = 0;
    while(free_bytes < size && bytes[free_bytes] == RTOS_STACK_FILL_BYTE) free_bytes++;
    return free_bytes;
}

extern "C" uint32_t rtos_task_stack_high_water_mark(RtosTaskHandle handle) {
    RtosTask* task = resolve(handle);
    if(!task) return 0;
    // Rounded down to whole stack words, the unit used for the depth at creation.
    return rtos_port_task_stack_unused(task) / sizeof(RtosStackWord);
}

extern "C" void* rtos_task_tls_get(RtosTaskHandle task, uint32_t index) {
    task = resolve(task);
    return (task && index < RTOS_TLS_POINTERS) ? task->tls[index] : nullptr;
}

extern "C" void rtos_task_tls_set(RtosTaskHandle task, uint32_t index, void* value) {
    task = resolve(task);
    if(task && index < RTOS_TLS_POINTERS) task->tls[index] = value;
}

// The next link is read after visit returns, so visit must not delete the task it is given.
extern "C" void rtos_task_for_each(void (*visit)(RtosTaskHandle, void*), void* context) {
    for(RtosTask* t = registry; t; t = t->registry_next) visit(t, context);
}

// Notifications --------------------------------------------------------------------------

enum : uint8_t { NotifyNotWaiting = 0, NotifyWaiting = 1, NotifyReceived = 2 };

// Shared by the task and interrupt variants; the critical section must be held. The previous value
// is stored before the action, so it is reported even when the action is refused.
static bool notify_locked(RtosTask* task, uint32_t index, uint32_t value, RtosNotifyAction action,
                          uint32_t* previous, bool* higher) {
    *higher = false;
    if(previous) *previous = task->notify_value[index];
    uint8_t was = task->notify_state[index];
    task->notify_state[index] = NotifyReceived;
    switch(action) {
    case RtosNotifySetBits: task->notify_value[index] |= value; break;
    case RtosNotifyIncrement: task->notify_value[index]++; break;
    case RtosNotifySetValueWithOverwrite: task->notify_value[index] = value; break;
    case RtosNotifySetValueWithoutOverwrite:
        // An unread notification is kept and the sender gets false. The state was already
        // Received, so setting it above changed nothing.
        if(was == NotifyReceived) return false;
        task->notify_value[index] = value;
        break;
    case RtosNotifyNoAction: break;
    }
    // Waiting alone is not enough. A task polling with timeout 0 is briefly marked Waiting while
    // it runs, and a suspended one must stay suspended; both still find the notification recorded.
    if(was == NotifyWaiting && task->state == RtosTaskBlocked) *higher = make_ready(task);
    return true;
}

extern "C" bool rtos_task_notify(RtosTaskHandle task, uint32_t index, uint32_t value,
                                 RtosNotifyAction action, uint32_t* previous_value) {
    if(!task || index >= RTOS_NOTIFY_INDEXES) return false;
    Critical cs;
    bool higher;
    bool ok = notify_locked(task, index, value, action, previous_value, &higher);
    if(higher) request_switch();
    return ok;
}

extern "C" bool rtos_task_notify_from_isr(RtosTaskHandle task, uint32_t index, uint32_t value,
                                          RtosNotifyAction action, uint32_t* previous_value,
                                          bool* higher_woken) {
    if(!task || index >= RTOS_NOTIFY_INDEXES) return false;
    uint32_t saved = rtos_enter_critical_from_isr();
    bool higher;
    bool ok = notify_locked(task, index, value, action, previous_value, &higher);
    rtos_exit_critical_from_isr(saved);
    // Written only when true, so one handler can pass the same flag to several calls and no later
    // call erases an earlier wake-up.
    if(higher_woken && higher) *higher_woken = true;
    return ok;
}

extern "C" bool rtos_task_notify_wait(uint32_t index, uint32_t clear_on_entry,
                                      uint32_t clear_on_exit, uint32_t* value, RtosTick timeout) {
    if(index >= RTOS_NOTIFY_INDEXES) return false;
    static const char* const what[RTOS_NOTIFY_INDEXES] = {
        "notification 0", "notification 1", "notification 2"};
    check_may_block(timeout);
    RtosTask* task = running;
    {
        Critical cs;
        // A notification that is already pending is taken at once, without blocking and without
        // applying clear_on_entry, which would erase bits nobody has read.
        if(task->notify_state[index] != NotifyReceived) {
            task->notify_value[index] &= ~clear_on_entry;
            task->notify_state[index] = NotifyWaiting;
            if(timeout > 0) block_current(nullptr, timeout, what[index], nullptr);
        }
    }
    // A second critical section, because leaving the first is what lets the task be switched out.
    // From here the task has been notified, timed out or resumed, and the state tells which calls
    // received something.
    Critical cs;
    if(value) *value = task->notify_value[index];
    bool received = task->notify_state[index] == NotifyReceived;
    // Cleared after the value was copied: with 0b0110 stored and clear_on_exit 0b0010 the caller
    // gets 0b0110 and 0b0100 remains. After a timeout the value is left as it is.
    if(received) task->notify_value[index] &= ~clear_on_exit;
    task->notify_state[index] = NotifyNotWaiting;
    return received;
}

extern "C" bool rtos_task_notify_state_clear(RtosTaskHandle task, uint32_t index) {
    task = resolve(task);
    if(index >= RTOS_NOTIFY_INDEXES) return false;
    Critical cs;
    bool was = task->notify_state[index] == NotifyReceived;
    if(was) task->notify_state[index] = NotifyNotWaiting;
    return was;
}

extern "C" uint32_t rtos_task_notify_value_clear(RtosTaskHandle task, uint32_t index, uint32_t bits) {
    task = resolve(task);
    if(index >= RTOS_NOTIFY_INDEXES) return 0;
    Critical cs;
    uint32_t before = task->notify_value[index];
    task->notify_value[index] &= ~bits;
    return before;
}

// Critical sections ----------------------------------------------------------------------

extern "C" void rtos_enter_critical(void) {
    // Masking comes first; an interrupt between the two steps could otherwise see a count that
    // does not match the mask.
    rtos_port_mask_syscall_interrupts();
    critical_nesting++;
}

extern "C" void rtos_exit_critical(void) {
    if(critical_nesting == 0) return;
    // Only the outermost exit unmasks, so functions that take a critical section can be called
    // from within another one.
    if(--critical_nesting == 0) rtos_port_unmask_interrupts();
}

// Interrupt handlers keep the previous mask in a local value instead of using critical_nesting, so
// nested handlers each restore what they found.
extern "C" uint32_t rtos_enter_critical_from_isr(void) {
    return rtos_port_mask_syscall_interrupts_from_isr();
}

extern "C" void rtos_exit_critical_from_isr(uint32_t saved) {
    rtos_port_restore_interrupt_mask(saved);
}

// The port calls this when a task's context first runs.
extern "C" void rtos_port_task_entry(RtosTask* task) {
    task->function(task->parameter);
    // A task function must not return: end it as if it deleted itself.
    rtos_task_delete(nullptr);
    for(;;) rtos_port_idle_wait();
}
