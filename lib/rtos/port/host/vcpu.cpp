#include "vcpu.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <chrono>
#include <csignal>
#include <execinfo.h>
#include <sys/time.h>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>
#include <unordered_map>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vcpu {

namespace {

// Device events in a binary heap by (cycle, id): equal times run in the order they were
// scheduled. The heap holds only keys; the actions wait in slots that are reused, so that
// ordering the heap moves no function objects. A cancelled event's key stays in the heap,
// marked, until it comes to the top.
class Timeline {
public:
    bool empty() const { return live_ == 0; }
    uint64_t first_cycle() {
        drop_cancelled();
        return heap_.empty() ? UINT64_MAX : heap_.front().cycle;
    }
    // What an event runs: a function with its pointer, or a function object.
    struct Action {
        void (*fn)(void*) = nullptr;
        void* context = nullptr;
        std::function<void()> object;
    };
    void add(uint64_t cycle, EventId id, std::function<void()> action) {
        const uint32_t slot = take_slot();
        actions_[slot].object = std::move(action);
        push(cycle, id, slot);
    }
    void add(uint64_t cycle, EventId id, void (*fn)(void*), void* context) {
        const uint32_t slot = take_slot();
        actions_[slot].fn = fn;
        actions_[slot].context = context;
        push(cycle, id, slot);
    }
    // The first event, taken off the timeline (the timeline is not empty).
    Action take_first() {
        drop_cancelled();
        std::pop_heap(heap_.begin(), heap_.end(), later);
        const uint32_t slot = heap_.back().slot;
        heap_.pop_back();
        Action& a = actions_[slot];
        Action action{a.fn, a.context, {}};
        if(!a.fn) action.object = std::move(a.object);
        release(slot);
        return action;
    }
    void cancel(EventId id) {
        // Few events wait at any time: a look through them is cheap.
        for(Key& k : heap_) {
            if(k.id == id && k.slot != kCancelled) {
                release(k.slot);
                k.slot = kCancelled;
                return;
            }
        }
    }
    void clear() {
        heap_.clear();
        actions_.clear();
        free_.clear();
        live_ = 0;
    }

private:
    static constexpr uint32_t kCancelled = UINT32_MAX;
    struct Key {
        uint64_t cycle;
        EventId id;
        uint32_t slot;
    };
    static bool later(const Key& a, const Key& b) {
        return a.cycle != b.cycle ? a.cycle > b.cycle : a.id > b.id;
    }
    uint32_t take_slot() {
        if(free_.empty()) {
            actions_.emplace_back();
            return static_cast<uint32_t>(actions_.size() - 1);
        }
        const uint32_t slot = free_.back();
        free_.pop_back();
        return slot;
    }
    void push(uint64_t cycle, EventId id, uint32_t slot) {
        heap_.push_back({cycle, id, slot});
        std::push_heap(heap_.begin(), heap_.end(), later);
        live_++;
    }
    void release(uint32_t slot) {
        Action& a = actions_[slot];
        a.fn = nullptr;
        a.context = nullptr;
        a.object = nullptr;
        free_.push_back(slot);
        live_--;
    }
    void drop_cancelled() {
        while(!heap_.empty() && heap_.front().slot == kCancelled) {
            std::pop_heap(heap_.begin(), heap_.end(), later);
            heap_.pop_back();
        }
    }
    std::vector<Key> heap_;
    std::vector<Action> actions_;
    std::vector<uint32_t> free_;
    size_t live_ = 0;
};

// The handlers, events and waiting calls all share this one object, so a nested call sees the
// clock and masks as its caller left them. Values that must survive nesting (ipsr, exec_priority,
// horizon, in_event) are saved and restored by the functions that change them.
struct State {
    uint64_t now = 0;
    uint64_t next_id = 1;
    Timeline events;
    bool systick_enabled = false;
    uint64_t systick_next = kCyclesPerTick;
    TickOracle oracle{};
    bool realtime = false;
    std::chrono::steady_clock::time_point wall_base{};
    uint64_t cycle_base = 0;
    uint64_t time_limit = UINT64_MAX;
    // Until when the CPU does not look at the devices, and whether an event runs now.
    uint64_t horizon = 0;
    bool in_event = false;
    bool pacing = false; // sleeping for --realtime: wall time passes on purpose

    uint32_t ipsr = 0;
    // The level a new exception must beat to be taken. Thread mode has 256, which is above every
    // level an exception can have (-2 to 15), so there any unmasked exception gets in.
    int exec_priority = kThreadModePriority;
    bool primask = false;
    uint32_t basepri = 0;
    const Handler* vectors = nullptr;
    uint32_t vector_count = 0;
    std::array<int, kExceptionCount> level{};
    std::array<bool, kExceptionCount> pending{};
    std::array<bool, kExceptionCount> enabled{};
    uint32_t pending_count = 0;
    // Pending and enabled exceptions as a bit set, so that taking one is cheap.
    uint64_t ready_bits[2] = {0, 0};
    FaultStatus fault;
    bool external_processor = false;
};

State g_state;

inline State& state() {
    return g_state;
}

// A function-local static is built on first use, so a hook can be registered even from another
// file's static initialiser.
std::vector<std::function<void(int)>>& halt_hooks() {
    static std::vector<std::function<void(int)>> hooks;
    return hooks;
}

std::function<std::string()>& deadlock_reporter() {
    static std::function<std::string()> reporter;
    return reporter;
}

void init_levels(State& s) {
    s.level.fill(0);
    s.pending.fill(false);
    s.enabled.fill(false);
    s.pending_count = 0;
    s.ready_bits[0] = s.ready_bits[1] = 0;
    // The two negative levels beat every configurable one (0 to 15). set_exception_priority
    // refuses numbers below 4, which keeps them fixed.
    s.level[ExceptionNmi] = -2;
    s.level[ExceptionHardFault] = -1;
    // System exceptions are always enabled; peripheral interrupts only once enabled.
    for(uint32_t e = 2; e < 16; e++) s.enabled[e] = true;
}

// Progress as the stall watch sees it: virtual time moving, or an exception taken. The last
// one is what the report says the stalled code did last. Only this thread writes it and the
// watch is a signal handler on the same thread: a relaxed load and store (plain moves, no
// locked increment on the clock path) are enough, and a torn value cannot occur.
std::atomic<uint64_t> progress{0};
static_assert(std::atomic<uint64_t>::is_always_lock_free);
volatile uint32_t last_exception = 0; // 0: virtual time moved
volatile uint64_t last_progress_cycle = 0;

inline void note_progress(uint32_t exception) {
    progress.store(progress.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    last_exception = exception;
    last_progress_cycle = state().now;
}

// request_stop(): looked at where virtual time moves, never inside the models' code.
std::atomic<bool> stop_requested{false};

void set_now(uint64_t cycle) {
    State& s = state();
    if(cycle <= s.now) return;
    s.now = cycle;
    note_progress(0);
    if(s.realtime) {
        auto due = s.wall_base + std::chrono::nanoseconds((s.now - s.cycle_base) * 1'000'000'000ull / kCoreHz);
        s.pacing = true;
        // In steps, so that a stop request does not wait out a long idle stretch.
        while(!stop_requested.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < due)
            std::this_thread::sleep_until(std::min(due, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
        s.pacing = false;
    }
}

uint64_t next_event_time() {
    State& s = state();
    uint64_t t = s.events.first_cycle();
    // Strictly less, yet on a tie the result is the same cycle; run_next_event then decides that
    // the tick goes first.
    if(s.systick_enabled && s.systick_next < t) t = s.systick_next;
    return t;
}

[[noreturn]] void time_limit_reached() {
    on_main_stack([] {
        std::fprintf(stderr, "vcpu: virtual time limit reached at %.3f s\n",
                     static_cast<double>(state().time_limit) / kCoreHz);
    });
    halt(ExitTimeLimit);
}

[[noreturn]] void report_deadlock(const char* why) {
    on_main_stack([why] {
        std::string report = deadlock_reporter() ? deadlock_reporter()() : std::string();
        std::fprintf(stderr, "vcpu: deadlock at %.6f s: %s\n%s", seconds(), why, report.c_str());
    });
    halt(ExitDeadlock);
}

// Runs what is due at the next event time (one tick or one device event).
void run_next_event() {
    if(stop_requested.load(std::memory_order_relaxed)) halt(ExitInterrupted);
    State& s = state();
    uint64_t t = next_event_time();
    if(t > s.time_limit) time_limit_reached();
    set_now(t);
    if(s.systick_enabled && s.systick_next == t) {
        s.systick_next += kCyclesPerTick;
        set_pending(ExceptionSysTick);
    } else {
        Timeline::Action action = s.events.take_first();
        const bool saved = s.in_event;
        s.in_event = true;
        if(action.fn) on_main_stack(action.fn, action.context);
        else on_main_stack(action.object);
        s.in_event = saved;
    }
}

bool any_pending_enabled() {
    State& s = state();
    return (s.ready_bits[0] | s.ready_bits[1]) != 0;
}

// A busy processor's ticks before `until` whose handler would only count them, counted at
// once as tick suppression counts an idle one's: no device event falls among them and the
// tick would be taken at once, with nothing else waiting. A trace keeps every tick.
bool count_busy_ticks(uint64_t until) {
    State& s = state();
    if(!s.systick_enabled || !s.oracle.ticks_only_counted || s.systick_next > until) return false;
    const uint64_t device = s.events.first_cycle();
    if(s.systick_next >= device || s.systick_next > s.time_limit) return false;
    if(s.external_processor || s.in_event || trace() || stop_requested.load(std::memory_order_relaxed)) return false;
    const int level = s.level[ExceptionSysTick];
    if(s.primask || any_pending_enabled() || s.pending[ExceptionSysTick] || level >= s.exec_priority ||
       (s.basepri && level >= static_cast<int>(s.basepri >> 4)))
        return false;
    const uint64_t last = std::min({until, s.time_limit, device - 1});
    uint64_t n = (last - s.systick_next) / kCyclesPerTick + 1;
    n = std::min(n, s.oracle.ticks_only_counted());
    if(n == 0) return false;
    for(uint64_t left = n; left;) {
        const uint32_t step = left > 0x7FFFFFFFull ? 0x7FFFFFFFu : static_cast<uint32_t>(left);
        s.oracle.step(step);
        left -= step;
    }
    s.systick_next += n * kCyclesPerTick;
    set_now(s.systick_next - kCyclesPerTick);
    note_progress(ExceptionSysTick);
    return true;
}

} // namespace

uint64_t now() {
    return state().now;
}

double seconds() {
    return static_cast<double>(state().now) / kCoreHz;
}

EventId schedule_at(uint64_t cycle, std::function<void()> action) {
    State& s = state();
    // An event asked for in the past runs at the current cycle, after those already scheduled for
    // it, because its id is higher. Ids start at 1, so 0 never names an event.
    if(cycle < s.now) cycle = s.now;
    EventId id = s.next_id++;
    s.events.add(cycle, id, std::move(action));
    return id;
}

EventId schedule_at(uint64_t cycle, void (*fn)(void*), void* context) {
    State& s = state();
    if(cycle < s.now) cycle = s.now;
    EventId id = s.next_id++;
    s.events.add(cycle, id, fn, context);
    return id;
}

EventId schedule_in(uint64_t cycles, std::function<void()> action) {
    return schedule_at(state().now + cycles, std::move(action));
}

// An id that has already run, was cancelled before or never existed is ignored.
void cancel(EventId id) {
    State& s = state();
    s.events.cancel(id);
}

bool has_events() {
    return !state().events.empty();
}

void advance_to(uint64_t cycle) {
    State& s = state();
    if(cycle > s.time_limit) {
        // Run what falls before the limit, then stop there.
        advance_to(s.time_limit);
        time_limit_reached();
    }
    const uint64_t saved_horizon = s.horizon;
    while(next_event_time() <= cycle) {
        if(count_busy_ticks(cycle)) continue;
        // An interrupt handler taken on the way may look at the devices at once.
        s.horizon = cycle;
        run_next_event();
        s.horizon = saved_horizon;
        take_interrupts();
    }
    set_now(cycle);
}

void spin(uint64_t cycles) {
    advance_to(state().now + cycles);
}

// With the clock at 1000, cycles 500 and an event at 1200, it stops at 1200; with nothing due
// before 1500 it goes to 1500. A tick ends the wait too, so the caller has to test its condition
// again.
void poll_wait(uint64_t cycles) {
    State& s = state();
    uint64_t target = s.now + cycles;
    uint64_t next = next_event_time();
    advance_to(next < target ? next : target);
}

void wait_for_interrupt() {
    State& s = state();
    // Looks at pending and enabled only, not at primask or basepri: a masked interrupt also ends
    // the wait, but is left pending until the mask is lifted.
    if(any_pending_enabled()) return;
    uint64_t t_device = s.events.first_cycle();
    if(s.systick_enabled && s.oracle.ticks_until_needed) {
        // Counted from the next tick: 1 means that the next one is needed and none may be skipped,
        // 5 means that four only count.
        uint64_t needed = s.oracle.ticks_until_needed();
        // Ticks before the one the kernel needs only count: step over them at once.
        uint64_t countable = needed == UINT64_MAX ? UINT64_MAX : (needed > 0 ? needed - 1 : 0);
        // Counts the ticks due up to and including the device event's cycle, as a tick goes first
        // on a tie. With the next tick at 64,000 and a device event at 200,000, 136,000 / 64,000 +
        // 1 gives 3 ticks: 64,000, 128,000 and 192,000.
        uint64_t before_device =
            t_device == UINT64_MAX ? UINT64_MAX
            : (t_device < s.systick_next ? 0 : (t_device - s.systick_next) / kCyclesPerTick + 1);
        uint64_t skip = countable < before_device ? countable : before_device;
        // Both counts are unlimited only when the kernel needs no tick and the timeline is empty,
        // so nothing could ever wake the CPU.
        if(skip == UINT64_MAX) report_deadlock("no task can run and no device event is pending");
        if(skip) {
            uint64_t last = s.systick_next + (skip - 1) * kCyclesPerTick;
            if(last > s.time_limit) {
                // Credits the ticks at or before the limit before stopping: with a limit of
                // 150,000 and the next tick at 64,000 these are 2, at 64,000 and 128,000.
                uint64_t allowed = s.time_limit < s.systick_next ? 0 : (s.time_limit - s.systick_next) / kCyclesPerTick + 1;
                if(allowed) s.oracle.step(static_cast<uint32_t>(allowed));
                s.systick_next += allowed * kCyclesPerTick;
                time_limit_reached();
            }
            while(skip) {
                // The oracle takes a 32-bit count, so a very long idle period is passed on in
                // pieces.
                uint32_t step = skip > 0x7FFFFFFFull ? 0x7FFFFFFFu : static_cast<uint32_t>(skip);
                s.oracle.step(step);
                skip -= step;
                s.systick_next += static_cast<uint64_t>(step) * kCyclesPerTick;
            }
            // The skipped ticks raised no SysTick; the clock lands on the last of them, and the
            // event that ended the skip is run below as usual.
            set_now(last);
        }
    } else if(!s.systick_enabled && t_device == UINT64_MAX) {
        report_deadlock("the processor waits for an interrupt that never comes");
    }
    // Asleep: nothing looks at the devices before an interrupt is taken.
    const uint64_t saved_horizon = s.horizon;
    s.horizon = UINT64_MAX;
    // Runs one event only. A device event need not raise an interrupt, so the call may return with
    // none taken and idle code has to call it in a loop.
    run_next_event();
    s.horizon = saved_horizon;
    take_interrupts();
}

// The horizon carries the CPU's promise: advance_to sets it to its target and wait_for_interrupt
// to UINT64_MAX. Outside such a wait it is normally 0, so the model falls back to scheduling an
// event.
bool advance_inline(uint64_t cycle) {
    State& s = state();
    if(!s.in_event || cycle < s.now || cycle > s.horizon || cycle > s.time_limit) return false;
    // At an equal time the other event or the tick comes first.
    if(cycle >= next_event_time() || any_pending_enabled()) return false;
    set_now(cycle);
    return true;
}

bool inline_limit(uint64_t& last) {
    State& s = state();
    const uint64_t next = next_event_time();
    if(!s.in_event || next <= s.now || any_pending_enabled()) return false;
    last = std::min({s.horizon, s.time_limit, next - 1});
    return last >= s.now;
}

void set_tick_oracle(TickOracle oracle) {
    state().oracle = oracle;
}

uint64_t systick_next() {
    return state().systick_next;
}

void systick_enable(bool enabled) {
    State& s = state();
    // The first tick falls on the next multiple of 64,000 strictly after now: 100,000 gives
    // 128,000, and so does 64,000. Enabling it again while it runs keeps the phase.
    if(enabled && !s.systick_enabled) s.systick_next = (s.now / kCyclesPerTick + 1) * kCyclesPerTick;
    s.systick_enabled = enabled;
}

void set_realtime(bool enabled) {
    State& s = state();
    s.realtime = enabled;
    // Wall time and virtual time are anchored together, so pacing counts from this call and not
    // from cycle 0.
    s.wall_base = std::chrono::steady_clock::now();
    s.cycle_base = s.now;
}

void set_time_limit(uint64_t cycle) {
    state().time_limit = cycle;
}

uint32_t ipsr() {
    return state().ipsr;
}

bool primask() {
    return state().primask;
}

void set_primask(bool masked) {
    state().primask = masked;
    // Interrupts held back by the mask are taken here, before the caller's next statement.
    if(!masked) take_interrupts();
}

uint32_t basepri() {
    return state().basepri;
}

void set_basepri(uint32_t value) {
    State& s = state();
    uint32_t before = s.basepri;
    // Only the upper four bits count, as the level sits there: 0x50 masks levels 5 and up.
    s.basepri = value & 0xF0u;
    // A larger non-zero value masks less: going from 0x50 to 0x80 lets levels 5 to 7 through.
    // Setting a mask where there was none, or a stricter one, can release nothing, so no check is
    // made.
    if(s.basepri == 0 || (before != 0 && s.basepri > before)) take_interrupts();
}

void set_vector_table(const Handler* table, uint32_t count) {
    state().vectors = table;
    state().vector_count = count;
}

void set_exception_priority(uint32_t exception, uint32_t level) {
    if(exception < 4 || exception >= kExceptionCount) return;
    state().level[exception] = static_cast<int>(level & 0xFu);
}

uint32_t exception_priority(uint32_t exception) {
    if(exception >= kExceptionCount) return 0;
    int level = state().level[exception];
    // The fixed negative levels of NMI and HardFault read as 0, because the result is unsigned.
    return level < 0 ? 0 : static_cast<uint32_t>(level);
}

// Must follow every change to pending or enabled, since take_interrupts looks only at these bits.
// Exception 70 is bit 6 of word 1.
static void update_ready_bit(State& s, uint32_t exception) {
    uint64_t bit = 1ull << (exception & 63);
    if(s.pending[exception] && s.enabled[exception]) {
        s.ready_bits[exception >> 6] |= bit;
    } else {
        s.ready_bits[exception >> 6] &= ~bit;
    }
}

// Does not run the handler, even if nothing masks it. A second request while one is pending merges
// with it, so the handler runs once for both.
void set_pending(uint32_t exception) {
    State& s = state();
    if(exception >= kExceptionCount || s.pending[exception]) return;
    s.pending[exception] = true;
    s.pending_count++;
    update_ready_bit(s, exception);
}

void clear_pending(uint32_t exception) {
    State& s = state();
    if(exception >= kExceptionCount || !s.pending[exception]) return;
    s.pending[exception] = false;
    s.pending_count--;
    update_ready_bit(s, exception);
}

bool is_pending(uint32_t exception) {
    return exception < kExceptionCount && state().pending[exception];
}

void set_enabled(uint32_t exception, bool enabled) {
    // System exceptions cannot be switched off, and numbers 0 and 1 can never be enabled, which
    // leaves 0 free to mean "none" in ready_exception.
    if(exception < 16 || exception >= kExceptionCount) return;
    state().enabled[exception] = enabled;
    // Disabling keeps the pending mark, so a request made before or meanwhile is taken once the
    // interrupt is enabled again.
    update_ready_bit(state(), exception);
    if(enabled) take_interrupts();
}

bool is_enabled(uint32_t exception) {
    return exception < kExceptionCount && state().enabled[exception];
}

namespace {

TraceSink* g_trace = nullptr;

} // namespace

TraceSink* trace() {
    return g_trace;
}

std::string exception_name(uint32_t exception) {
    switch(exception) {
    case ExceptionNmi: return "NMI";
    case ExceptionHardFault: return "HardFault";
    case ExceptionMemManage: return "MemManage";
    case ExceptionBusFault: return "BusFault";
    case ExceptionUsageFault: return "UsageFault";
    case ExceptionSvc: return "SVCall";
    case ExceptionPendSv: return "PendSV";
    case ExceptionSysTick: return "SysTick";
    default: break;
    }
    return exception >= 16 ? "IRQ " + std::to_string(exception - 16) : "exception " + std::to_string(exception);
}

void trace_task_switch(uint64_t previous, const std::string& previous_name, bool blocked, bool suspended,
                       const char* what, uint64_t next, const std::string& next_name, uint64_t now) {
    if(!g_trace) return;
    struct Span {
        uint64_t since = 0;
        bool waiting = false;
        std::string what;
    };
    static std::unordered_map<uint64_t, Span> spans;
    // A task seen for the first time gets a span starting at cycle 0, so its first slice covers
    // the time since the start.
    Span& out = spans[previous];
    g_trace->slice("task " + previous_name, "running", out.since, now, {});
    out.since = now;
    out.waiting = blocked || suspended;
    // Prepares the label for the slice written when the task next runs: "waits for resume" if it
    // was suspended with nothing named.
    out.what = what ? what : suspended ? "resume" : "nothing";
    // The reference `out` stays valid although this may insert, as unordered_map does not move its
    // elements. If both ids are the same, `in` is that same span, already moved to now, so no
    // empty "ready" slice is written.
    Span& in = spans[next];
    if(in.since < now) g_trace->slice("task " + next_name, in.waiting ? "waits for " + in.what : "ready", in.since, now, {});
    in.since = now;
    in.waiting = false;
}

void set_trace(TraceSink* sink) {
    g_trace = sink;
}

static void handler_call(void* handler) {
    reinterpret_cast<Handler>(handler)();
}

// Checks neither masks nor levels: take_interrupts does that beforehand, and raise_fault skips it
// on purpose. The saved values sit on the interrupted context's stack, so after a task switch each
// context restores its own.
static void run_handler(uint32_t exception) {
    State& s = state();
    uint32_t saved_ipsr = s.ipsr;
    int saved_priority = s.exec_priority;
    s.ipsr = exception;
    // From here on only a strictly more urgent exception can interrupt the handler.
    s.exec_priority = s.level[exception];
    Handler handler = exception < s.vector_count ? s.vectors[exception] : nullptr;
    if(!handler) {
        std::fprintf(stderr, "vcpu: exception %u taken with no vector\n", exception);
        halt(ExitCrash);
    }
    const uint64_t start = s.now;
    // PendSV switches tasks: it ends on another task's stack, so only its start counts.
    if(g_trace && exception == ExceptionPendSv) g_trace->instant("interrupts", exception_name(exception), {});
    on_main_stack(handler_call, reinterpret_cast<void*>(handler));
    if(g_trace && exception != ExceptionPendSv) g_trace->slice("interrupts", exception_name(exception), start, s.now, {});
    s.ipsr = saved_ipsr;
    s.exec_priority = saved_priority;
    // Noted after the handler has returned, so a handler that spins does not count as progress and
    // is caught by the stall watch.
    note_progress(exception);
}

void take_interrupts() {
    State& s = state();
    if(s.external_processor) return;
    while((s.ready_bits[0] | s.ready_bits[1]) && !s.primask) {
        const uint32_t best = ready_exception();
        const int best_level = best ? s.level[best] : kThreadModePriority;
        // An equal level does not preempt. Since `best` is the most urgent one, nothing else could
        // be taken either, so the loop ends instead of trying the next.
        if(!best || best_level >= s.exec_priority) return;
        // With basepri 0x50 an exception of level 5 waits and one of level 4 is taken; 0 turns
        // this mask off.
        if(s.basepri && best_level >= static_cast<int>(s.basepri >> 4)) return;
        // Cleared before the handler runs, so that a request made during it counts as a new one
        // and the loop takes it afterwards.
        clear_pending(best);
        run_handler(best);
    }
}

void raise_fault(uint32_t exception) {
    run_handler(exception);
}

FaultStatus& fault_status() {
    return state().fault;
}

// A new context starts at its entry function and never comes back through run_handler, which would
// have restored these values. Without this it would keep PendSV's level and hold off every
// interrupt of equal or lower urgency.
void exception_return_to_thread() {
    State& s = state();
    s.ipsr = 0;
    s.exec_priority = kThreadModePriority;
    take_interrupts();
}

namespace {

volatile sig_atomic_t in_fault = 0;
bool (*bus_error_check)(uintptr_t) = nullptr;

struct sigaction previous_segv{}, previous_bus{};

void on_host_fault(int signal, siginfo_t* info, void* context) {
    // Only a fault of the running code is the device's: a signal that a process or a thread
    // sent (a fuzzer's or sanitizer's kill, raise or tgkill) goes to whoever handled it before.
    if(info->si_code <= 0) {
        const struct sigaction& before = signal == SIGBUS ? previous_bus : previous_segv;
        if(before.sa_flags & SA_SIGINFO) {
            if(before.sa_sigaction) return before.sa_sigaction(signal, info, context);
        } else if(before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
            return before.sa_handler(signal);
        } else if(before.sa_handler == SIG_IGN) {
            return;
        }
        std::signal(signal, SIG_DFL);
        raise(signal);
        return;
    }
    if(in_fault) _exit(ExitCrash); // the crash path itself faulted
    in_fault = 1;
    uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
    FaultStatus& f = state().fault;
    if(bus_error_check && bus_error_check(address)) {
        raise_fault(ExceptionBusFault);
        _exit(ExitCrash);
    }
    if(context_is_guard_address(address)) {
        // A task ran off its stack: the processor faults while stacking.
        f.mmfar_valid = false;
        f.stacking_error = true;
    } else {
        f.mmfar_valid = address <= 0xFFFFFFFFu;
        f.mmfar = static_cast<uint32_t>(address);
    }
    raise_fault(signal == SIGBUS ? ExceptionBusFault : ExceptionMemManage);
    _exit(ExitCrash);
}

} // namespace

void set_bus_error_check(bool (*check)(uintptr_t)) {
    bus_error_check = check;
}

void install_fault_translation() {
    static bool installed = false;
    if(installed) return;
    installed = true;
    // Large enough for a sanitizer's or fuzzer's report, which runs there too (see the fuzz targets).
    // Zero-initialised storage: its pages cost nothing until a signal uses them (a vector
    // cleared them in every boot's process).
    static char alternate[1 << 18];
    stack_t ss{};
    ss.ss_sp = alternate;
    ss.ss_size = sizeof alternate;
    sigaltstack(&ss, nullptr);
    struct sigaction action{};
    action.sa_sigaction = on_host_fault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &previous_segv);
    sigaction(SIGBUS, &action, &previous_bus);
}

namespace {

std::function<std::string()>& stall_reporter() {
    static std::function<std::string()> reporter;
    return reporter;
}

constexpr uint32_t kStallCheckMs = 250;
uint32_t stall_limit_ms = 10'000;
uint32_t stalled_ms = 0;
uint64_t progress_seen = 0;

const char* stall_exception_text(uint32_t exception) {
    switch(exception) {
    case ExceptionPendSv: return "the context switch (PendSV)";
    case ExceptionSysTick: return "the SysTick interrupt";
    default: return nullptr;
    }
}

// The running code has let no virtual time pass and taken no exception for the whole limit:
// it spins without waiting on the kernel or on hardware, and virtual time cannot move.
[[noreturn]] void report_stall() {
    State& s = state();
    char line[256];
    std::snprintf(line, sizeof line,
                  "vcpu: stall at %.6f s: the running code made no progress for %.1f s of the simulator's processor time "
                  "(no virtual time passed, no interrupt was taken)\n",
                  seconds(), stall_limit_ms / 1000.0);
    std::fputs(line, stderr);
    if(stall_reporter()) std::fputs(stall_reporter()().c_str(), stderr);
    if(s.ipsr) std::fprintf(stderr, "  it runs in the handler of exception %u\n", s.ipsr);
    uint32_t e = last_exception;
    double at = static_cast<double>(last_progress_cycle) / kCoreHz;
    if(e == 0) std::fprintf(stderr, "  before that, virtual time last moved, to %.6f s\n", at);
    else if(stall_exception_text(e))
        std::fprintf(stderr, "  before that, it last returned from %s at %.6f s\n", stall_exception_text(e), at);
    else std::fprintf(stderr, "  before that, it last returned from exception %u (IRQ %d) at %.6f s\n", e,
                      static_cast<int>(e) - 16, at);
    std::fputs("  host call stack (addresses resolve with addr2line -f -C -e <program>):\n", stderr);
    std::fflush(stderr);
    void* frames[32];
    int n = backtrace(frames, 32);
    // From the interrupted code on: this function and the signal handler left out.
    constexpr int kOwnFrames = 2;
    if(n > kOwnFrames) backtrace_symbols_fd(frames + kOwnFrames, n - kOwnFrames, STDERR_FILENO);
    halt(ExitStall);
}

void on_stall_check(int) {
    State& s = state();
    uint64_t p = progress.load(std::memory_order_relaxed);
    // The first check after any progress only stores the new count, so the stall time starts at
    // the following one.
    if(s.pacing || p != progress_seen || stall_limit_ms == 0) {
        progress_seen = p;
        stalled_ms = 0;
        return;
    }
    // Time is counted in steps of 250 ms: the default 10 s takes 40 checks without progress, and a
    // limit of 300 ms is reached at 500.
    stalled_ms += kStallCheckMs;
    if(stalled_ms >= stall_limit_ms) report_stall();
}

void start_stall_watch() {
    stalled_ms = 0;
    // Interval timers are not inherited by a forked child: each process starts its own.
    static pid_t installed_in = 0;
    if(installed_in == getpid()) return;
    installed_in = getpid();
    struct sigaction action{};
    action.sa_handler = on_stall_check;
    // Runs on the alternate stack, so a check that falls in a task does not use up that task's
    // stack. SA_RESTART resumes host calls that the timer interrupts, where the host supports it.
    action.sa_flags = SA_RESTART | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPROF, &action, nullptr);
    itimerval interval{};
    interval.it_interval.tv_usec = kStallCheckMs * 1000;
    interval.it_value = interval.it_interval;
    // Processor time, not wall time: a spin burns it at full rate, while a run that progresses
    // on a loaded machine must not be taken for one that spins.
    setitimer(ITIMER_PROF, &interval, nullptr);
}

} // namespace

void set_stall_limit(double seconds) {
    // Rounded up, so that a tiny positive limit becomes 1 ms and not 0, which would switch the
    // watch off.
    stall_limit_ms = seconds <= 0 ? 0 : static_cast<uint32_t>(std::ceil(seconds * 1000));
    stalled_ms = 0;
}

void set_stall_reporter(std::function<std::string()> reporter) {
    stall_reporter() = std::move(reporter);
}

void reset() {
    // Comes first because it sets up the alternate stack that the stall timer's handler also uses.
    install_fault_translation();
    start_stall_watch();
    State& s = state();
    s.now = 0;
    // next_id is not set back, so an event id kept from before the reset cannot cancel a new
    // event. The time limit, vector table, hooks and reporters also stay as they are.
    s.events.clear();
    s.systick_enabled = false;
    s.systick_next = kCyclesPerTick;
    s.oracle = {};
    s.ipsr = 0;
    s.exec_priority = kThreadModePriority;
    s.primask = false;
    s.basepri = 0;
    s.fault = {};
    s.horizon = 0;
    s.in_event = false;
    init_levels(s);
}

void halt(int status) {
    on_main_stack([status] {
        // Works on a copy, so a hook that registers another one does not disturb the loop; the
        // added hook is not run.
        auto hooks = halt_hooks();
        for(auto it = hooks.rbegin(); it != hooks.rend(); ++it) (*it)(status);
        std::fflush(stdout);
        std::fflush(stderr);
        // _exit skips the usual flushing and static destructors, hence the explicit flushes above.
        _exit(status);
    });
    _exit(status);
}

void request_stop() {
    stop_requested.store(true, std::memory_order_relaxed);
}

void on_halt(std::function<void(int)> hook) {
    halt_hooks().push_back(std::move(hook));
}

void set_deadlock_reporter(std::function<std::string()> reporter) {
    deadlock_reporter() = std::move(reporter);
}

void set_external_processor(bool external) {
    state().external_processor = external;
}

uint64_t next_event() {
    return next_event_time();
}

// Ignores primask, basepri and the running level; the caller applies them. It leaves the exception
// pending too, so an emulated processor that takes it has to call clear_pending.
uint32_t ready_exception() {
    State& s = state();
    int best_level = kThreadModePriority;
    uint32_t best = 0;
    for(uint32_t word = 0; word < 2; word++) {
        for(uint64_t bits = s.ready_bits[word]; bits; bits &= bits - 1) {
            uint32_t e = word * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
            // Bits are visited from the lowest number up and only a strictly lower level replaces
            // the best, so of 15 and 20, both at level 5, 15 wins.
            if(s.level[e] < best_level) {
                best_level = s.level[e];
                best = e;
            }
        }
    }
    return best;
}

namespace {
struct InitLevels {
    // Sets the levels before main, so that system exceptions are already enabled before the first
    // reset(). g_state is defined earlier in the same file and is therefore constructed by then.
    InitLevels() { init_levels(state()); }
} init_levels_at_start;
} // namespace

} // namespace vcpu
