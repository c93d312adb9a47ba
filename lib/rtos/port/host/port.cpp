// The kernel's port to the virtual CPU.
#include <cstdio>
#include <string>
#include <vector>

#include "rtos/rtos.h"
#include "rtos/rtos_port.h"
#include "host_port.h"
#include "vcpu.h"

namespace {

// A task runs on a host stack of its declared size times rtos_host::kStackFactor: x86-64
// frames hold 8-byte registers and pointers, and the host C library formats with deeper
// calls than the device's. Stack figures are the host's untouched bytes divided by the
// factor, so that a task that would overrun its stack on the device overruns it here, and
// the low-watermark check fires where it would. Handlers and device events run on the main
// stack, as on the device.
using rtos_host::kStackFactor;

constexpr uint32_t kLowestLevel = 15;

// Set when the scheduler starts; switching back to it is what makes rtos_port_start_scheduler
// return.
vcpu::Context* scheduler_caller;

// The tasks of this boot, in creation order; a deleted task keeps its last figures. What each
// last waited for in the kernel, and when it was last switched in, tell a stall report what
// the running task did before it spun.
struct Created {
    // Null once the task's context is freed, so a later task allocated at the same address is not
    // mistaken for the old one.
    const RtosTask* task;
    // Filled when the context is freed; until then it stays empty and stack_figures measures the
    // live stack instead.
    rtos_host::StackFigure figure;
    const char* last_wait = nullptr;
    const void* last_wait_object = nullptr;
    // In core cycles; the stall report divides it by kCoreHz to print seconds.
    uint64_t switched_in = 0;
};

std::vector<Created>& created() {
    static std::vector<Created> list;
    return list;
}

// The pointer aims into the vector, so it must not be kept across the creation of another task.
// Null for a task that is unknown or already freed.
Created* created_entry(const RtosTask* task) {
    for(Created& c : created())
        if(c.task == task) return &c;
    return nullptr;
}

// Expects the kernel to have chosen the next task already, so that the state of `previous` shows
// why it left. A task that was merely preempted is still ready and keeps the wait recorded
// earlier.
void note_switch(RtosTaskHandle previous, RtosTaskHandle next) {
    if(previous->state == RtosTaskBlocked || previous->state == RtosTaskSuspended) {
        if(Created* out = created_entry(previous)) {
            out->last_wait = previous->wait.what;
            out->last_wait_object = previous->wait.object;
        }
    }
    if(Created* in = created_entry(next)) in->switched_in = vcpu::now();
}

// Reads the stack through task->port, so it has to run before the context is destroyed; with a
// null port the free figure is 0.
rtos_host::StackFigure figure_of(const RtosTask* task) {
    return {task->name, task->stack_depth * static_cast<uint32_t>(sizeof(RtosStackWord)),
            rtos_port_task_stack_unused(task)};
}

void task_entry(void* argument) {
    // A task starts unmasked, the first one too (the scheduler's start masks until it runs).
    vcpu::set_basepri(0);
    vcpu::exception_return_to_thread();
    rtos_port_task_entry(static_cast<RtosTask*>(argument));
}

// The kernel's "for ever" value is translated to the 64-bit maximum; passed on as it is, it would
// read as a finite number of ticks.
uint64_t ticks_until_needed() {
    RtosTick expected = rtos_expected_idle_ticks();
    return expected == RTOS_WAIT_FOREVER ? UINT64_MAX : expected;
}

uint64_t ticks_only_counted() {
    RtosTick ticks = rtos_ticks_only_counted();
    return ticks == RTOS_WAIT_FOREVER ? UINT64_MAX : ticks;
}

const char* state_name(RtosTaskState state) {
    switch(state) {
    case RtosTaskRunning: return "running";
    case RtosTaskReady: return "ready";
    case RtosTaskBlocked: return "blocked";
    case RtosTaskSuspended: return "suspended";
    case RtosTaskDeleted: return "deleted";
    }
    return "?";
}

// A waiting task gives a line such as: task "a" (priority 3) blocked: waits for queue at 0x1000,
// for ever. Without a wait object both the address and the deadline part are left out. Longer
// lines are cut at the buffer's size.
std::string deadlock_report() {
    std::string report;
    rtos_task_for_each(
        [](RtosTaskHandle task, void* context) {
            auto* out = static_cast<std::string*>(context);
            char line[200];
            if(task->state == RtosTaskBlocked || task->state == RtosTaskSuspended) {
                char object[64] = "";
                if(task->wait.object)
                    std::snprintf(object, sizeof object, " at %p, %s", task->wait.object,
                                  task->delayed_wait ? "with a deadline" : "for ever");
                std::snprintf(line, sizeof line, "  task \"%s\" (priority %u) %s: waits for %s%s\n", task->name,
                              task->priority, state_name(task->state), task->wait.what ? task->wait.what : "nothing",
                              object);
                *out += line;
            } else {
                std::snprintf(line, sizeof line, "  task \"%s\" (priority %u) %s\n", task->name,
                              task->priority, state_name(task->state));
                *out += line;
            }
        },
        &report);
    return report;
}

// For the run's timeline.
void trace_switch(RtosTaskHandle previous, RtosTaskHandle next) {
    if(!vcpu::trace()) return;
    vcpu::trace_task_switch(reinterpret_cast<uintptr_t>(previous), previous->name, previous->state == RtosTaskBlocked,
                            previous->state == RtosTaskSuspended, previous->wait.what, reinterpret_cast<uintptr_t>(next),
                            next->name, vcpu::now());
}

std::string stall_report() {
    RtosTaskHandle task = rtos_task_current();
    char line[200];
    if(!task) return "  no task runs yet\n";
    std::snprintf(line, sizeof line, "  task \"%s\" (priority %u) is running\n", task->name, task->priority);
    std::string report = line;
    const Created* c = created_entry(task);
    if(!c) return report;
    const double in = static_cast<double>(c->switched_in) / vcpu::kCoreHz;
    if(c->last_wait) {
        char object[48] = "";
        if(c->last_wait_object) std::snprintf(object, sizeof object, " at %p", c->last_wait_object);
        std::snprintf(line, sizeof line, "  its last wait in the kernel: %s%s; switched in again at %.6f s\n",
                      c->last_wait, object, in);
    } else {
        std::snprintf(line, sizeof line, "  it has not waited in the kernel; switched in at %.6f s\n", in);
    }
    return report + line;
}

} // namespace

extern "C" {

// Runs on the main stack so that allocating and painting do not use up the creating task's own
// stack. A declared 1024 bytes become 4096 on the host with factor 4, or 16384 with factor 16.
void rtos_port_task_context_init(RtosTask* task) {
    size_t declared = static_cast<size_t>(task->stack_depth) * sizeof(RtosStackWord);
    vcpu::on_main_stack([task, declared] {
        task->port = vcpu::context_create(task_entry, task, declared * kStackFactor);
        created().push_back({task, {}});
    });
}

// The division rounds down, so a partly used unit counts as used: 1023 untouched host bytes with
// factor 4 are reported as 255.
uint32_t rtos_port_task_stack_unused(const RtosTask* task) {
    return static_cast<uint32_t>(vcpu::context_stack_untouched(static_cast<const vcpu::Context*>(task->port)) /
                                 kStackFactor);
}

void rtos_port_task_context_free(RtosTask* task) {
    vcpu::on_main_stack([task] {
        // The figure is taken first, because the next step unmaps the stack it is measured on. The
        // entry stays in the list, which keeps the creation order.
        for(Created& c : created())
            if(c.task == task) c = {nullptr, figure_of(task)};
        vcpu::context_destroy(static_cast<vcpu::Context*>(task->port));
    });
    task->port = nullptr;
}

void rtos_port_prepare_start(void) {
    vcpu::set_exception_priority(vcpu::ExceptionPendSv, kLowestLevel);
    vcpu::set_exception_priority(vcpu::ExceptionSysTick, kLowestLevel);
    vcpu::set_basepri(RTOS_MAX_SYSCALL_LEVEL << 4);
}

void rtos_port_start_scheduler(void) {
    scheduler_caller = vcpu::context_current();
    vcpu::set_exception_priority(vcpu::ExceptionPendSv, kLowestLevel);
    vcpu::set_exception_priority(vcpu::ExceptionSysTick, kLowestLevel);
    vcpu::set_tick_oracle({ticks_until_needed, [](uint32_t ticks) { rtos_step_tick(ticks); }, ticks_only_counted});
    vcpu::set_deadlock_reporter(deadlock_report);
    vcpu::set_stall_reporter(stall_report);
    if(Created* first = created_entry(rtos_task_current())) first->switched_in = vcpu::now();
    vcpu::systick_enable(true);
    vcpu::context_switch(static_cast<vcpu::Context*>(rtos_task_current()->port));
    vcpu::systick_enable(false);
    vcpu::set_tick_oracle({});
}

// Switching contexts leaves the interrupt mask alone, so it is cleared first; otherwise the
// scheduler's caller would go on with whatever mask the ending task had. On the main stack the
// switch is deferred until the handler's work is done.
void rtos_port_end_scheduler(void) {
    vcpu::set_basepri(0);
    vcpu::context_switch(scheduler_caller);
}

// Inside a handler the request just stays pending, since the switch has to wait for the handler to
// return. In thread mode the virtual CPU is asked at once to take what is pending.
void rtos_port_pend_switch(void) {
    vcpu::set_pending(vcpu::ExceptionPendSv);
    if(!vcpu::ipsr()) vcpu::take_interrupts();
}

bool rtos_port_in_isr(void) {
    return vcpu::ipsr() != 0;
}

void rtos_port_mask_syscall_interrupts(void) {
    vcpu::set_basepri(RTOS_MAX_SYSCALL_LEVEL << 4);
}

void rtos_port_unmask_interrupts(void) {
    vcpu::set_basepri(0);
}

// A BASEPRI of 0 masks nothing, and otherwise a smaller value masks more. With a ceiling of 0x50,
// a saved 0 or 0xF0 is changed to 0x50, while 0x20 is already stricter and stays. The caller must
// hand the returned value back to rtos_port_restore_interrupt_mask.
uint32_t rtos_port_mask_syscall_interrupts_from_isr(void) {
    uint32_t saved = vcpu::basepri();
    if(saved == 0 || saved > (RTOS_MAX_SYSCALL_LEVEL << 4)) vcpu::set_basepri(RTOS_MAX_SYSCALL_LEVEL << 4);
    return saved;
}

void rtos_port_restore_interrupt_mask(uint32_t saved) {
    vcpu::set_basepri(saved);
}

void rtos_port_idle_wait(void) {
    vcpu::wait_for_interrupt();
}

// The kernel's tick lists are updated with syscall interrupts masked. PendSV has the same level as
// this interrupt, so a requested switch runs after the handler, not within it.
void rtos_port_tick_handler(void) {
    uint32_t saved = rtos_enter_critical_from_isr();
    bool switch_needed = rtos_tick_increment();
    rtos_exit_critical_from_isr(saved);
    if(switch_needed) rtos_port_pend_switch();
}

void rtos_port_switch_handler(void) {
    // Must be read before rtos_switch_context, which replaces the current task.
    RtosTaskHandle previous = rtos_task_current();
    rtos_switch_context();
    RtosTaskHandle next = rtos_task_current();
    if(next != previous) {
        note_switch(previous, next);
        trace_switch(previous, next);
        // Comes last, after the bookkeeping: called on the main stack it merely notes the target,
        // and the real switch follows when the handler has returned; called elsewhere it leaves
        // this stack until the old task is resumed.
        vcpu::context_switch(static_cast<vcpu::Context*>(next->port));
    }
}

void rtos_port_svc_handler(void) {
    // The host port starts its first task without a supervisor call.
}

} // extern "C"

namespace rtos_host {

std::vector<StackFigure> stack_figures() {
    std::vector<StackFigure> figures;
    // Live tasks are measured at the time of the call, freed ones use the figure stored by
    // rtos_port_task_context_free.
    for(const Created& c : created()) figures.push_back(c.task ? figure_of(c.task) : c.figure);
    return figures;
}

// Needs a current task. The size is in host bytes, the declared size times kStackFactor rounded
// down to a multiple of 16, not the declared size itself.
void current_stack(uint8_t** lowest, size_t* size) {
    const auto* context = static_cast<const vcpu::Context*>(rtos_task_current()->port);
    *lowest = static_cast<uint8_t*>(const_cast<void*>(vcpu::context_stack_bottom(context)));
    *size = vcpu::context_stack_size(context);
}

} // namespace rtos_host
