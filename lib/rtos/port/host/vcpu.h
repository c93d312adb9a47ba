// The virtual processor behind the host port: one CPU that runs one context at a time, a
// virtual clock in core cycles, a timeline of device events, and an interrupt controller
// with the device's priority levels. Code runs in zero virtual time; the clock moves only
// when the CPU is idle (straight to the next event) or when code waits on hardware.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <type_traits>

namespace vcpu {

constexpr uint64_t kCoreHz = 64'000'000;
constexpr uint64_t kCyclesPerTick = kCoreHz / 1000;
constexpr uint32_t kExceptionCount = 16 + 63; // exception numbers 0..78
constexpr uint32_t kThreadModePriority = 256;

enum Exception : uint32_t {
    ExceptionNmi = 2,
    ExceptionHardFault = 3,
    ExceptionMemManage = 4,
    ExceptionBusFault = 5,
    ExceptionUsageFault = 6,
    ExceptionSvc = 11,
    ExceptionPendSv = 14,
    ExceptionSysTick = 15,
};

inline constexpr uint32_t exception_of_irq(int32_t irqn) {
    return static_cast<uint32_t>(irqn + 16);
}

// Exit statuses of a simulated device that stopped by itself.
enum ExitStatus : int {
    ExitCrash = 3,     // the crash report ran and the CPU halted
    ExitDeadlock = 4,  // every task blocked for ever, no device event pending
    ExitTimeLimit = 5, // the virtual time limit was reached
    ExitReset = 6,     // the image requested a system reset
    ExitStall = 9,     // the running code spun for the stall limit without letting time move
    ExitInterrupted = 11, // stopped from outside (request_stop), at the next event
};

using Handler = void (*)();

// Clock and timeline --------------------------------------------------------------------

uint64_t now();
double seconds();
using EventId = uint64_t;
// Runs `action` at `cycle` (device side: it may set interrupts pending, never block).
EventId schedule_at(uint64_t cycle, std::function<void()> action);
EventId schedule_in(uint64_t cycles, std::function<void()> action);
// The same with a plain function and its argument: no function object is made, for the
// events a model schedules per bus byte.
EventId schedule_at(uint64_t cycle, void (*fn)(void*), void* context);
void cancel(EventId id);
bool has_events();
// Moves the clock to `cycle`, running events and taking interrupts on the way; the running
// context may be preempted at any event.
void advance_to(uint64_t cycle);
void spin(uint64_t cycles);
// Lets up to `cycles` pass, stopping after the first device event that falls in them.
void poll_wait(uint64_t cycles);
// Waits for an interrupt: idle jumps to the next event (with tick suppression).
void wait_for_interrupt();
// For a device model inside one of its events: moves the clock on to `cycle` when nothing
// else can happen before then (no other event or tick falls due, no interrupt waits to be
// taken, and the CPU does not look before `cycle`: it sleeps until an interrupt, or it
// waits at least that long). A model can so run several of its own steps in one event
// with the result it would have with an event for each. False leaves the clock as it is.
bool advance_inline(uint64_t cycle);
// The last cycle advance_inline() would move the clock to now: it accepts every cycle from
// now() to `last` as long as nothing is scheduled or raised meanwhile. False: none.
bool inline_limit(uint64_t& last);

// Tick suppression: the port tells when the kernel needs its next tick.
struct TickOracle {
    uint64_t (*ticks_until_needed)(); // UINT64_MAX: none
    void (*step)(uint32_t ticks);
    // Ticks from now whose handler would only count them (UINT64_MAX: any number): a busy
    // processor steps over those too.
    uint64_t (*ticks_only_counted)();
};
void set_tick_oracle(TickOracle oracle);
void systick_enable(bool enabled);
// The cycle at which the tick next falls due.
uint64_t systick_next();

// Wall-clock pacing: 0 runs as fast as possible.
void set_realtime(bool enabled);
// Virtual time limit; reaching it ends the process with ExitTimeLimit.
void set_time_limit(uint64_t cycle);

// Processor state -----------------------------------------------------------------------

uint32_t ipsr();
bool primask();
void set_primask(bool masked);
uint32_t basepri();
void set_basepri(uint32_t value);
void set_vector_table(const Handler* table, uint32_t count);
void set_exception_priority(uint32_t exception, uint32_t level);
uint32_t exception_priority(uint32_t exception);
void set_pending(uint32_t exception);
void clear_pending(uint32_t exception);
bool is_pending(uint32_t exception);
void set_enabled(uint32_t exception, bool enabled);
bool is_enabled(uint32_t exception);
// Takes every pending interrupt that the current masking allows.
void take_interrupts();
// Runs an exception handler now, as the processor would on a synchronous fault.
void raise_fault(uint32_t exception);
// Fault status the fault handlers read.
struct FaultStatus {
    bool mmfar_valid = false;
    uint32_t mmfar = 0;
    bool stacking_error = false;
};
FaultStatus& fault_status();

// Host faults (a wild pointer in the image) become the processor's fault exceptions, so
// they end in the image's own crash report. Installed by reset().
void install_fault_translation();
// A host fault at an address a model refuses to the CPU (memory it keeps unreadable) is a
// bus error of the device: BusFault rather than MemManage.
void set_bus_error_check(bool (*check)(uintptr_t address));

// Contexts ------------------------------------------------------------------------------

struct Context;
// A context on a stack of exactly `stack_size` bytes (rounded down to 16), painted so that
// its untouched part can be measured, with an inaccessible guard region below it.
Context* context_create(void (*entry)(void*), void* argument, size_t stack_size);
void context_destroy(Context* context);
Context* context_current();
// Switches to `to`; asked for on the main stack (in a handler), the switch happens when the
// handler has returned, as an exception return would make it.
void context_switch(Context* to);
// Bytes of a context's stack never written since it was created, from its lowest address.
size_t context_stack_untouched(const Context* context);
size_t context_stack_size(const Context* context);
const void* context_stack_bottom(const Context* context);
// True when `address` lies in the guard region below a stack.
bool context_is_guard_address(uintptr_t address);
// Runs `fn` on the main stack, where exception handlers and device events run (as on the
// device, they never use a task's stack).
void on_main_stack(void (*fn)(void*), void* argument);
template <class F>
void on_main_stack(F&& f) {
    using Fn = std::remove_reference_t<F>;
    on_main_stack([](void* p) { (*static_cast<Fn*>(p))(); }, static_cast<void*>(&f));
}
// Leaves the handler of the exception that started a new context (PendSV), entering thread
// mode as an exception return would.
void exception_return_to_thread();

// Timeline of a run ----------------------------------------------------------------------

// What the kernel, the CPU and the device models do, on virtual time (times in cycles), on
// named tracks: the simulator's --trace writes it out. Nothing is recorded unless a sink
// is set, and recording never changes the run.
struct TraceArg {
    TraceArg(const char* k, uint64_t n) : key(k), is_number(true), number(n) {}
    TraceArg(const char* k, std::string t) : key(k), text(std::move(t)) {}
    const char* key;
    bool is_number = false;
    uint64_t number = 0;
    std::string text;
};
class TraceSink {
public:
    virtual ~TraceSink() = default;
    virtual void slice(const std::string& track, const std::string& name, uint64_t start, uint64_t end,
                       std::initializer_list<TraceArg> args) = 0;
    virtual void instant(const std::string& track, const std::string& name, std::initializer_list<TraceArg> args) = 0;
    virtual void counter(const std::string& track, uint64_t value) = 0;
};
TraceSink* trace();
void set_trace(TraceSink* sink);
// The name an exception's slices have on the "interrupts" track ("SysTick", "IRQ 11").
std::string exception_name(uint32_t exception);
// A task switch at cycle `now`: the task `previous` (any id that tells tasks apart) ran
// until now and is then blocked on `what` (null: nothing named), suspended, or else ready;
// `next` runs from now. Writes each task's running, ready and waiting slices on its track
// "task NAME".
void trace_task_switch(uint64_t previous, const std::string& previous_name, bool blocked, bool suspended,
                       const char* what, uint64_t next, const std::string& next_name, uint64_t now);

// Device life -----------------------------------------------------------------------------

// Resets the processor state and the timeline (the start of a simulated boot).
void reset();
// Ends the simulated device with `status` after flushing output.
[[noreturn]] void halt(int status);
// Asks the device to stop with ExitInterrupted before its next event (or the end of a
// --realtime wait), as a halt from inside would; safe in a signal handler.
void request_stop();
// Hooks run at halt (save state, flush the console); newest first.
void on_halt(std::function<void(int status)> hook);
// Called with a text report when the CPU would wait for ever.
void set_deadlock_reporter(std::function<std::string()> reporter);
// Code that spins without waiting on the kernel or on hardware lets no virtual time pass:
// after this much of the simulator's processor time without progress the device stops with ExitStall and a report
// (0: never; default 10 s). It is only watched, so a run that progresses is not affected.
void set_stall_limit(double seconds);
// Lines naming what runs, for the stall report.
void set_stall_reporter(std::function<std::string()> reporter);

// An emulated processor ------------------------------------------------------------------

// With an emulated processor the interrupt controller's state above stays the one store of
// pending, enabled and level, but the emulated processor takes the interrupts itself:
// take_interrupts() leaves them pending.
void set_external_processor(bool external);
// The cycle of the next device event or tick (UINT64_MAX: none).
uint64_t next_event();
// The pending and enabled exception with the most urgent level (lowest number among
// equals), or 0 when none is.
uint32_t ready_exception();

} // namespace vcpu
