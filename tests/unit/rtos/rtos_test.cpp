// Scheduling rules the system relies on, on the real kernel in virtual time.
#include <cctype>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel_harness.h"
#include "rtos/rtos.h"
#include "stack_use.h"
#include "vcpu.h"

using test::run_kernel;
using test::spawn;

namespace {

// Ordered log written from tasks, timer callbacks, device events and interrupt handlers, then
// compared as one string. Nothing here empties it and the comparisons take the whole text, so a
// test body relies on starting with an empty list.
std::vector<std::string> trace;

// Stamps the entry with the tick count at the moment of the call: "timer" logged in tick 5 becomes
// "timer@5". Comparing the log thus checks the order of events and the tick of each at once. While
// ticks are masked, the stamp shows the held-back count.
void note(const std::string& what) {
    trace.push_back(what + "@" + std::to_string(rtos_tick_count()));
}

// The string is empty only before the first entry, so entries are separated by one space and none
// leads.
std::string joined() {
    std::string s;
    for(auto& t : trace) s += (s.empty() ? "" : " ") + t;
    return s;
}

} // namespace

// The body runs as a kernel task itself, at priority 16 unless run_kernel gets a second argument.
// "high" at 20 therefore runs as soon as it is ready, and its note lands between the two notes
// around the give: the switch happens inside rtos_semaphore_give, before that call returns.
TEST(Scheduling, HigherPriorityTaskPreemptsAtOnceWhenWoken) {
    auto run = run_kernel([] {
        static RtosQueue sem;
        rtos_semaphore_create_binary_static(&sem);
        spawn("high", 20, [] {
            rtos_semaphore_take(&sem, RTOS_WAIT_FOREVER);
            note("high woke");
        });
        rtos_task_delay(1); // let it block
        note("give");
        rtos_semaphore_give(&sem);
        note("after give");
        EXPECT_EQ(joined(), "give@1 high woke@1 after give@1");
    });
    EXPECT_RUN_OK(run);
}

// Priority 16 equals that of the creating task, so creating "peer" does not switch to it. It has
// to wait for the tick at the end of tick 0, runs and ends within tick 1, and the creator resumes
// the rest of its spin.
TEST(Scheduling, EqualPriorityTaskDoesNotPreemptButGetsATimeSlice) {
    auto run = run_kernel([] {
        spawn("peer", 16, [] { note("peer"); });
        note("creator");
        // Busy work across a tick boundary: the tick interrupt slices the time.
        vcpu::spin(vcpu::kCyclesPerTick * 2);
        note("creator again");
        EXPECT_EQ(joined(), "creator@0 peer@1 creator again@2");
    });
    EXPECT_RUN_OK(run);
}

// The body runs at 11, above both workers, so both are ready before either starts and "a" gets the
// first slice. Each spin lasts exactly one tick, so every note marks the start of a slice: "a" on
// even ticks, "b" on odd ones.
TEST(Scheduling, TimeSlicesAlternateEveryTickBetweenBusyEqualTasks) {
    auto run = run_kernel([] {
        // Static so that the task bodies and the loop below share it without a capture. The loop
        // sleeps a tick between looks, because polling at priority 11 without blocking would keep
        // the workers at 10 from running.
        static int done = 0;
        for(const char* name : {"a", "b"}) {
            spawn(name, 10, [name] {
                for(int i = 0; i < 3; i++) {
                    note(name);
                    vcpu::spin(vcpu::kCyclesPerTick);
                }
                done++;
            });
        }
        while(done < 2) rtos_task_delay(1);
        EXPECT_EQ(joined(), "a@0 b@1 a@2 b@3 a@4 b@5");
    }, 11);
    EXPECT_RUN_OK(run);
}

// Starting a timer only queues a command for the service task. The body at 16 spins for five ticks
// without blocking, so the command waits until the delay at tick 5. The timer's period still
// counts from the start call in tick 0, not from when the command is handled.
TEST(Scheduling, TimerServiceRunsOnlyWhenHigherTasksBlock) {
    auto run = run_kernel([] {
        static RtosTimer timer;
        rtos_timer_create_static("t", 1, false, nullptr, [](RtosTimer*) { note("timer"); }, &timer);
        EXPECT_TRUE(rtos_timer_start(&timer, RTOS_WAIT_FOREVER));
        // The command only takes effect once the priority-2 service runs.
        EXPECT_FALSE(rtos_timer_is_active(&timer));
        vcpu::spin(vcpu::kCyclesPerTick * 5);
        note("busy done");
        rtos_task_delay(1);
        note("back");
        EXPECT_EQ(rtos_task_priority(rtos_task_timer_handle()), 2u);
        EXPECT_STREQ(rtos_task_name(rtos_task_timer_handle()), "TimersSrv");
        // Overdue since tick 1, it fires as soon as the busy task blocks.
        EXPECT_EQ(joined(), "busy done@5 timer@5 back@6");
    });
    EXPECT_RUN_OK(run);
}

TEST(Scheduling, PeriodicTimerKeepsPhaseAndStops) {
    auto run = run_kernel([] {
        static RtosTimer timer;
        rtos_timer_create_static("p", 10, true, nullptr, [](RtosTimer*) { note("tick"); }, &timer);
        rtos_timer_start(&timer, RTOS_WAIT_FOREVER);
        // Stopping at 35 falls between two expiries, so it cannot race with one. The further 30
        // ticks run to 65 and would show tick@40, tick@50 and tick@60 if the timer were still
        // active.
        rtos_task_delay(35);
        rtos_timer_stop(&timer, RTOS_WAIT_FOREVER);
        rtos_task_delay(30);
        EXPECT_EQ(joined(), "tick@10 tick@20 tick@30");
        EXPECT_FALSE(rtos_timer_is_active(&timer));
    });
    EXPECT_RUN_OK(run);
}

// Priority inheritance in numbers: low (5) holds the mutex, high (15) waits for it from tick 1, so
// low wakes at tick 2 with priority 15 and takes the CPU from medium (10). Without inheritance,
// medium would keep low from running and so delay high until tick 11. The body runs at 20 so that
// all three tasks exist before any of them starts.
TEST(Scheduling, MutexHolderInheritsThePriorityOfItsWaiter) {
    auto run = run_kernel([] {
        static RtosQueue mutex;
        rtos_mutex_create_static(&mutex);
        spawn("low", 5, [] {
            rtos_semaphore_take(&mutex, RTOS_WAIT_FOREVER);
            note("low holds");
            // Sleeping with the mutex held lets high run into it at tick 1. Low is asleep when it
            // inherits the priority, so the test also covers raising a task that is not ready.
            rtos_task_delay(2); // high and medium wake meanwhile
            note("low works at " + std::to_string(rtos_task_priority(nullptr)));
            vcpu::spin(vcpu::kCyclesPerTick * 3);
            rtos_semaphore_give(&mutex);
            // Logged only at tick 11. The give drops low back to 5 and high takes over at once;
            // after high ends, medium is ready at 10 and goes first, so low returns from its give
            // when medium is done.
            note("low released at " + std::to_string(rtos_task_priority(nullptr)));
        });
        spawn("high", 15, [] {
            rtos_task_delay(1);
            note("high waits");
            rtos_semaphore_take(&mutex, RTOS_WAIT_FOREVER);
            note("high holds");
            rtos_semaphore_give(&mutex);
        });
        spawn("medium", 10, [] {
            rtos_task_delay(1);
            note("medium busy");
            // The spin ends ten ticks after it began, whoever runs meanwhile: started in tick 1,
            // it is over at tick 11, although low had the CPU from tick 2 to 5.
            vcpu::spin(vcpu::kCyclesPerTick * 10);
            note("medium done");
        });
        rtos_task_delay(30);
        // Medium must not run between the waits of high and low's release.
        EXPECT_EQ(joined(), "low holds@0 high waits@1 medium busy@1 low works at 15@2 high holds@5 "
                            "medium done@11 low released at 5@11");
    }, 20);
    EXPECT_RUN_OK(run);
}

// The holder stays set until the gives match the takes: after two takes, the first give leaves the
// task as holder and the second clears it. A third give fails because the task no longer holds the
// mutex.
TEST(Scheduling, RecursiveMutexNeedsOneGivePerTake) {
    auto run = run_kernel([] {
        static RtosQueue m;
        rtos_mutex_create_recursive_static(&m);
        EXPECT_TRUE(rtos_mutex_take_recursive(&m, 0));
        EXPECT_TRUE(rtos_mutex_take_recursive(&m, 0));
        EXPECT_TRUE(rtos_mutex_give_recursive(&m));
        EXPECT_EQ(rtos_mutex_holder(&m), rtos_task_current());
        EXPECT_TRUE(rtos_mutex_give_recursive(&m));
        EXPECT_EQ(rtos_mutex_holder(&m), nullptr);
        EXPECT_FALSE(rtos_mutex_give_recursive(&m));
    });
    EXPECT_RUN_OK(run);
}

TEST(Scheduling, NormalMutexGiveByANonHolderFails) {
    auto run = run_kernel([] {
        static RtosQueue m;
        rtos_mutex_create_static(&m);
        // Nobody holds the mutex yet, so a give has no owner to match and is refused, unlike a
        // give on an empty binary semaphore.
        EXPECT_FALSE(rtos_semaphore_give(&m));
        // At priority 20 the task takes the mutex and ends before spawn returns, without giving it
        // back. Both calls that follow therefore meet a mutex held by another task: the give is
        // refused, and the take with no wait fails.
        spawn("other", 20, [] { EXPECT_TRUE(rtos_semaphore_take(&m, 0)); });
        EXPECT_FALSE(rtos_semaphore_give(&m));
        EXPECT_FALSE(rtos_semaphore_take(&m, 0));
    });
    EXPECT_RUN_OK(run);
}

// The waiter blocks on index 2 while index 1 collects 0x1 | 0x4 = 0x5. Those two notifications
// must not wake it, which the order of the notes proves. The later wait on index 1 needs no
// waiting time, because its notification is still pending.
TEST(Notifications, IndexesAreKeptApart) {
    auto run = run_kernel([] {
        static RtosTask* waiter;
        waiter = spawn("waiter", 20, [] {
            uint32_t value = 0;
            EXPECT_TRUE(rtos_task_notify_wait(2, 0, 0xFFFFFFFF, &value, RTOS_WAIT_FOREVER));
            note("woke with " + std::to_string(value));
            EXPECT_TRUE(rtos_task_notify_wait(1, 0, 0, &value, 0));
            EXPECT_EQ(value, 0x5u);
        });
        rtos_task_notify(waiter, 1, 0x1, RtosNotifySetBits, nullptr);
        rtos_task_notify(waiter, 1, 0x4, RtosNotifySetBits, nullptr);
        note("index 1 set");
        uint32_t previous = 0;
        // Wakes the waiter, which has the higher priority, so its note and its check of index 1
        // are done before this call returns. The previous value is 0 because the bits went to
        // index 1.
        rtos_task_notify(waiter, 2, 7, RtosNotifySetValueWithOverwrite, &previous);
        EXPECT_EQ(previous, 0u);
        EXPECT_EQ(joined(), "index 1 set@0 woke with 7@0");
    });
    EXPECT_RUN_OK(run);
}

// The task notifies itself, so no switch interferes. The value goes 5, stays 5 when the second
// send without overwrite is refused, becomes 6 by the increment, and is read back as 6 by the
// action that changes nothing.
TEST(Notifications, ActionsOnAPendingValue) {
    auto run = run_kernel([] {
        RtosTask* self = rtos_task_current();
        uint32_t v = 0;
        EXPECT_TRUE(rtos_task_notify(self, 0, 5, RtosNotifySetValueWithoutOverwrite, nullptr));
        EXPECT_FALSE(rtos_task_notify(self, 0, 6, RtosNotifySetValueWithoutOverwrite, nullptr));
        EXPECT_TRUE(rtos_task_notify(self, 0, 0, RtosNotifyIncrement, nullptr));
        EXPECT_TRUE(rtos_task_notify(self, 0, 0, RtosNotifyNoAction, &v));
        EXPECT_EQ(v, 6u);
        // Takes the pending state but clears no bits, so the value stays 6 while the next wait
        // finds nothing pending and fails.
        EXPECT_TRUE(rtos_task_notify_wait(0, 0, 0, &v, 0));
        EXPECT_FALSE(rtos_task_notify_wait(0, 0, 0, &v, 0));
        // Returns the value before clearing: 6 with bit 0x2 removed leaves 4. Clearing bits does
        // not make a notification pending, so the wait after it times out after 3 ticks, yet still
        // stores the current value 4 in v.
        EXPECT_EQ(rtos_task_notify_value_clear(self, 0, 0x2), 6u);
        EXPECT_TRUE(rtos_task_notify_wait(0, 0, 0, &v, 3) == false);
        EXPECT_EQ(v, 4u);
    });
    EXPECT_RUN_OK(run);
}

// Waits are counted in tick interrupts, not from the moment of the call: starting half way into
// tick 0, a wait of 10 ends at tick 10, which is 9.5 ticks later. A wait of 0 returns in the same
// tick.
TEST(Timeouts, AreExactToTheTick) {
    auto run = run_kernel([] {
        static RtosQueue q;
        static uint8_t storage[4];
        rtos_queue_create_static(1, 4, storage, &q);
        uint32_t item = 1;
        EXPECT_TRUE(rtos_queue_send(&q, &item, 0));
        vcpu::spin(vcpu::kCyclesPerTick / 2); // half way into tick 0
        RtosTick t0 = rtos_tick_count();
        EXPECT_FALSE(rtos_queue_send(&q, &item, 10));
        EXPECT_EQ(rtos_tick_count() - t0, 10u);
        EXPECT_FALSE(rtos_queue_send(&q, &item, 0));
        EXPECT_EQ(rtos_tick_count() - t0, 10u);
        rtos_task_delay(7);
        EXPECT_EQ(rtos_tick_count() - t0, 17u);
        uint32_t v = 0;
        EXPECT_TRUE(rtos_task_notify_wait(1, 0, 0, &v, 5) == false);
        EXPECT_EQ(rtos_tick_count() - t0, 22u);
        // The waits add up to 10 + 7 + 5 = 22 ticks, and the clock stands exactly on that
        // boundary. Kernel calls cost no virtual time here, or a few cycles would show on top.
        EXPECT_EQ(vcpu::now(), 22 * vcpu::kCyclesPerTick);
    });
    EXPECT_RUN_OK(run);
}

// The readers have priorities above the body's 5, so each blocks on the empty queue as soon as it
// is created, in the order 10, 12, 11. Items then go out by priority, not by arrival: 1 to r12, 2
// to r11, 3 to r10.
TEST(Queues, KeepOrderAndWakeTheHighestWaiterFirst) {
    auto run = run_kernel([] {
        static RtosQueue q;
        static uint8_t storage[3 * sizeof(int)];
        rtos_queue_create_static(3, sizeof(int), storage, &q);
        for(int prio : {10, 12, 11}) {
            spawn(("r" + std::to_string(prio)).c_str(), static_cast<uint32_t>(prio), [prio] {
                int v = 0;
                rtos_queue_receive(&q, &v, RTOS_WAIT_FOREVER);
                note("r" + std::to_string(prio) + "=" + std::to_string(v));
            });
        }
        rtos_task_delay(1);
        int a = 1, b = 2, c = 3, v = 0;
        rtos_queue_send(&q, &a, 0);
        rtos_queue_send(&q, &b, 0);
        rtos_queue_send(&q, &c, 0);
        EXPECT_EQ(joined(), "r12=1@1 r11=2@1 r10=3@1");
        rtos_queue_send(&q, &a, 0);
        // With no reader left, items stay in the queue. Value 1 was sent first, but 2 goes in
        // front of it and comes out first.
        rtos_queue_send_to_front(&q, &b, 0);
        EXPECT_TRUE(rtos_queue_receive(&q, &v, 0));
        EXPECT_EQ(v, 2);
        EXPECT_TRUE(rtos_queue_receive(&q, &v, 0));
        EXPECT_EQ(v, 1);
    }, 5);
    EXPECT_RUN_OK(run);
}

// "all" needs both bits of 0x3. Setting 0x1 is not enough and leaves it blocked; adding 0x6 makes
// the group 0x7, so it wakes with 7 and clears its own two bits on the way out. The setter
// therefore sees 0x4, since bit 0x4 was not waited for.
TEST(EventGroups, WaitForAnyOrAllAndClearOnExit) {
    auto run = run_kernel([] {
        static RtosEventGroup g;
        rtos_event_group_create_static(&g);
        spawn("all", 20, [] {
            uint32_t r = rtos_event_group_wait_bits(&g, 0x3, true, true, RTOS_WAIT_FOREVER);
            note("all=" + std::to_string(r));
        });
        EXPECT_EQ(rtos_event_group_set_bits(&g, 0x1), 0x1u);
        note("one bit");
        EXPECT_EQ(rtos_event_group_set_bits(&g, 0x6), 0x4u);
        // Bit 0x8 is not set by anyone, so this times out after 2 ticks and returns the bits as
        // they are. A nonzero result is thus no proof of success: the caller has to test for the
        // bits it wanted.
        EXPECT_EQ(rtos_event_group_wait_bits(&g, 0x8, false, false, 2), 0x4u);
        EXPECT_EQ(rtos_event_group_wait_bits(&g, 0x4, false, false, 0), 0x4u);
        EXPECT_EQ(joined(), "one bit@0 all=7@0");
    });
    EXPECT_RUN_OK(run);
}

namespace {
// Shared by the handler and the tests that attach it. Each such test creates the semaphore before
// it attaches the handler, as the give needs an initialised object.
RtosQueue isr_sem;
// The give reports in woken whether a task of higher priority became ready, and the yield then
// requests the switch. The switch takes place after the handler returns, so "isr" is logged before
// the woken task's own note.
void isr_gives() {
    bool woken = false;
    rtos_semaphore_give_from_isr(&isr_sem, &woken);
    note("isr");
    rtos_yield_from_isr(woken);
}
} // namespace

TEST(Interrupts, WakeUpFromAnInterruptPreemptsTheInterruptedTask) {
    auto run = run_kernel([] {
        rtos_semaphore_create_binary_static(&isr_sem);
        test::attach_irq(10, isr_gives, 6);
        spawn("high", 20, [] {
            rtos_semaphore_take(&isr_sem, RTOS_WAIT_FOREVER);
            note("high");
        });
        // The event comes 100 cycles into tick 3, away from a tick boundary, so only the device
        // interrupt can cause the switch. The low task then finishes its spin at tick 5.
        vcpu::schedule_at(vcpu::kCyclesPerTick * 3 + 100, [] { vcpu::set_pending(vcpu::exception_of_irq(10)); });
        note("low busy");
        vcpu::spin(vcpu::kCyclesPerTick * 5);
        note("low done");
        EXPECT_EQ(joined(), "low busy@0 isr@3 high@3 low done@5");
    }, 4);
    EXPECT_RUN_OK(run);
}

// The interrupt becomes pending at cycle 100, inside a section that spins for 1000 cycles. It must
// wait for rtos_exit_critical and then run before that call returns, hence "isr" between the two
// notes. No task waits on the semaphore, so no switch follows.
TEST(Interrupts, CriticalSectionHoldsOffInterruptsUntilItEnds) {
    auto run = run_kernel([] {
        rtos_semaphore_create_binary_static(&isr_sem);
        test::attach_irq(10, isr_gives, 6);
        vcpu::schedule_in(100, [] { vcpu::set_pending(vcpu::exception_of_irq(10)); });
        rtos_enter_critical();
        vcpu::spin(1000);
        note("in critical");
        rtos_exit_critical();
        note("after");
        EXPECT_EQ(joined(), "in critical@0 isr@0 after@0");
    });
    EXPECT_RUN_OK(run);
}

// One hour of 1 ms ticks, passed with nothing to run. The tick count must be stepped by the same
// amount as the clock, or later timeouts would drift. The product uses 3600ull because the cycle
// count does not fit 32 bits.
TEST(Idle, ClockJumpsOverIdleTimeAndStepsTheTickCount) {
    auto run = run_kernel([] {
        rtos_task_delay(3600u * 1000u);
        EXPECT_EQ(rtos_tick_count(), 3600u * 1000u);
        EXPECT_EQ(vcpu::now(), 3600ull * 1000 * vcpu::kCyclesPerTick);
    });
    EXPECT_RUN_OK(run);
}

// The task sleeps with a timeout of 1000 ticks, but the device interrupts 7 cycles into tick 250.
// The clock must stop at exactly that cycle and the count at 250. The second take then times out
// at 260, which shows that ticks resume on their old boundaries after the early wake-up.
TEST(Idle, DeviceEventDuringASuppressedTickPeriodWakesAtItsTime) {
    auto run = run_kernel([] {
        static RtosQueue sem;
        rtos_semaphore_create_binary_static(&sem);
        rtos_semaphore_create_binary_static(&isr_sem);
        test::attach_irq(10, isr_gives, 6);
        vcpu::schedule_at(vcpu::kCyclesPerTick * 250 + 7, [] { vcpu::set_pending(vcpu::exception_of_irq(10)); });
        EXPECT_TRUE(rtos_semaphore_take(&isr_sem, 1000));
        EXPECT_EQ(rtos_tick_count(), 250u);
        EXPECT_EQ(vcpu::now(), vcpu::kCyclesPerTick * 250 + 7);
        EXPECT_FALSE(rtos_semaphore_take(&sem, 10));
        EXPECT_EQ(rtos_tick_count(), 260u);
    });
    EXPECT_RUN_OK(run);
}

// A busy wait's ticks are counted without running the handler for each, so every case must
// show what a handler per tick shows: wake-ups at their tick, a masked tick taken once when
// the mask comes off, and the count a device event sees.
struct BusyTickCase {
    const char* name;
    int mask; // 0 none, 1 primask, 2 critical section (basepri), 3 inside an interrupt handler
    uint32_t wake_after; // a higher task delayed this many ticks (0: none)
    const char* expected;
};

class BusyTicks : public ::testing::TestWithParam<BusyTickCase> {};

namespace {
// Holds the parameter where the task bodies and the kernel body can read it, as none of them
// captures anything.
BusyTickCase busy_case;
// Both a plain call and the handler of interrupt 11, so the same busy wait can run in a task or
// inside an interrupt.
void spin_ten_ticks() {
    vcpu::spin(vcpu::kCyclesPerTick * 10);
}
} // namespace

// With ticks masked for ten periods, only one tick interrupt can be pending. The count stays 0
// during the spin, so the device event logs event@0, and unmasking delivers that single tick:
// done@1, not done@10. Unmasked, the same spin gives event@6 and done@10, and a task waking at
// tick 10 still logs before "done".
TEST_P(BusyTicks, CountAsIfEachTickRan) {
    busy_case = GetParam();
    auto run = run_kernel([] {
        if(busy_case.wake_after)
            spawn("high", 20, [] {
                rtos_task_delay(busy_case.wake_after);
                note("high");
            });
        test::attach_irq(11, spin_ten_ticks, 6);
        // A device event in the middle sees the count of the ticks before it.
        vcpu::schedule_at(vcpu::kCyclesPerTick * 6 + 5, [] { note("event"); });
        note("busy");
        switch(busy_case.mask) {
        case 0: spin_ten_ticks(); break;
        case 1:
            vcpu::set_primask(true);
            spin_ten_ticks();
            vcpu::set_primask(false);
            break;
        case 2:
            rtos_enter_critical();
            spin_ten_ticks();
            rtos_exit_critical();
            break;
        case 3:
            // Makes the handler pending and runs it here, before "done" is logged. The tick
            // interrupt cannot break into this handler, so it is held off just as under a mask.
            vcpu::set_pending(vcpu::exception_of_irq(11));
            vcpu::take_interrupts();
            break;
        }
        note("done");
        EXPECT_EQ(joined(), busy_case.expected);
    }, 4);
    EXPECT_RUN_OK(run);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BusyTicks,
    ::testing::Values(BusyTickCase{"Unmasked", 0, 0, "busy@0 event@6 done@10"},
                      BusyTickCase{"AWakeUpOnTheWay", 0, 3, "busy@0 high@3 event@6 done@10"},
                      BusyTickCase{"WakeUpAtTheLastTick", 0, 10, "busy@0 event@6 high@10 done@10"},
                      BusyTickCase{"Primask", 1, 0, "busy@0 event@0 done@1"},
                      BusyTickCase{"CriticalSection", 2, 0, "busy@0 event@0 done@1"},
                      BusyTickCase{"InsideAHandler", 3, 0, "busy@0 event@0 done@1"}),
    [](const auto& info) { return std::string(info.param.name); });

// A device model may move the clock on inside its own event only while nothing else can
// happen on the way: no other event or tick falls due, no interrupt waits, and the CPU
// does not look (it sleeps, or its busy wait reaches that far).
struct InlineCase {
    const char* name;
    uint64_t to;     // cycles after the model's event
    int64_t other;   // another event that many cycles after it (-1: none)
    bool busy;       // the task busy-waits 400 cycles past the event instead of sleeping
    bool interrupt;  // the event raises an interrupt first
    bool moves;
};

class InlineAdvance : public ::testing::TestWithParam<InlineCase> {};

TEST_P(InlineAdvance, OnlyWhenNothingElseHappensOnTheWay) {
    static InlineCase c;
    // Assigned separately, as a static initialiser would run only once and keep the first case.
    // Static storage lets the capture-free kernel body and event read it.
    c = GetParam();
    auto run = run_kernel([] {
        rtos_semaphore_create_binary_static(&isr_sem);
        test::attach_irq(10, isr_gives, 6);
        EXPECT_FALSE(vcpu::advance_inline(vcpu::now() + 1)); // not from a task
        // Just after a tick, so that the next one is a whole tick away.
        vcpu::spin(vcpu::kCyclesPerTick - vcpu::now() % vcpu::kCyclesPerTick + 100);
        static uint64_t event_at, moved_to;
        static bool moved;
        event_at = vcpu::now() + 100;
        vcpu::schedule_at(event_at, [] {
            if(c.interrupt) vcpu::set_pending(vcpu::exception_of_irq(10));
            moved = vcpu::advance_inline(event_at + c.to);
            moved_to = vcpu::now();
        });
        // The event does nothing; its being due is what matters. Due at 5000 it blocks a move to
        // 5000, while due at 5001 it does not.
        if(c.other >= 0) vcpu::schedule_at(event_at + static_cast<uint64_t>(c.other), [] {});
        if(c.busy) {
            // Starts 100 cycles before the event and so ends 400 after it: a move of 400 is
            // allowed and 401 is refused.
            vcpu::spin(500);
        } else {
            rtos_task_delay(2);
        }
        EXPECT_EQ(moved, c.moves);
        // A refused move must leave the clock where it was, at the event's own time.
        EXPECT_EQ(moved_to, event_at + (c.moves ? c.to : 0));
    });
    EXPECT_RUN_OK(run);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InlineAdvance,
    ::testing::Values(InlineCase{"Asleep", 5000, -1, false, false, true},
                      InlineCase{"OtherEventBefore", 5000, 4000, false, false, false},
                      InlineCase{"OtherEventAtTheSameTime", 5000, 5000, false, false, false},
                      InlineCase{"OtherEventAfter", 5000, 5001, false, false, true},
                      InlineCase{"UpToBeforeTheTick", vcpu::kCyclesPerTick - 201, -1, false, false, true},
                      InlineCase{"NotOntoTheTick", vcpu::kCyclesPerTick - 200, -1, false, false, false},
                      InlineCase{"BusyWaitReachesThatFar", 400, -1, true, false, true},
                      InlineCase{"BusyWaitEndsBefore", 401, -1, true, false, false},
                      InlineCase{"InterruptWaiting", 10, -1, false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// All the tasks have priorities below the body's 16 and start only when it suspends itself. Holder
// (11) runs before Locked (10), so it owns the mutex when Locked asks for it. With every wait
// unlimited and nothing due that could end one, the run must end with a report instead of idling
// on.
TEST(Deadlock, IsReportedWithTheTasksAndWhatTheyWaitFor) {
    auto run = run_kernel([] {
        static RtosQueue q;
        static uint8_t storage[4];
        rtos_queue_create_static(1, 4, storage, &q);
        static RtosQueue mutex;
        rtos_mutex_create_static(&mutex);
        spawn("Stuck", 12, [] {
            uint32_t v;
            rtos_queue_receive(&q, &v, RTOS_WAIT_FOREVER);
        });
        spawn("Holder", 11, [] {
            rtos_semaphore_take(&mutex, RTOS_WAIT_FOREVER);
            rtos_task_suspend(nullptr);
        });
        spawn("Locked", 10, [] { rtos_semaphore_take(&mutex, RTOS_WAIT_FOREVER); });
        rtos_task_suspend(nullptr);
    });
    EXPECT_EQ(run.status, vcpu::ExitDeadlock) << run.output;
    EXPECT_NE(run.output.find("deadlock"), std::string::npos) << run.output;
    // One line per task, the object on it.
    EXPECT_TRUE(std::regex_search(run.output, std::regex("\"Stuck\" \\(priority 12\\) blocked: waits for queue "
                                                          "receive at 0x[0-9a-f]+, for ever\n")))
        << run.output;
    EXPECT_TRUE(std::regex_search(run.output, std::regex("\"Locked\" \\(priority 10\\) blocked: waits for mutex "
                                                          "at 0x[0-9a-f]+, for ever\n")))
        << run.output;
    EXPECT_NE(run.output.find("\"test\" (priority 16) suspended"), std::string::npos) << run.output;
}

TEST(Tasks, DeleteAnotherTaskAndSuspendResume) {
    auto run = run_kernel([] {
        static RtosTask* worker;
        worker = spawn("worker", 20, [] {
            for(;;) {
                note("worker");
                rtos_task_suspend(nullptr);
            }
        });
        // The worker outranks the body, so it logs its second note and suspends again before this
        // returns. Hence the state read next is already "suspended".
        rtos_task_resume(worker);
        EXPECT_EQ(rtos_task_state(worker), RtosTaskSuspended);
        rtos_task_delete(worker);
        EXPECT_EQ(rtos_task_state(worker), RtosTaskDeleted);
        // Gives a worker that was still alive two ticks to log a third note.
        rtos_task_delay(2);
        EXPECT_EQ(joined(), "worker@0 worker@0");
    });
    EXPECT_RUN_OK(run);
}

// The mark counts 4-byte words that were not yet written and can only go down. The first checks
// make sure that the fresh mark lies above half the depth; otherwise the later drop to depth / 2
// could not be seen.
TEST(Tasks, StackHighWaterMarkCountsUntouchedWordsOfTheStackTheTaskRunsOn) {
    auto run = run_kernel([] {
        RtosTask* self = rtos_task_current();
        uint32_t depth = self->stack_depth;
        uint32_t fresh = rtos_task_stack_high_water_mark(self);
        EXPECT_LT(fresh, depth);
        EXPECT_GT(fresh, depth / 2);
        // The declared buffer is not where the task runs: writing it changes nothing.
        reinterpret_cast<uint8_t*>(self->stack)[depth * 2] = 0;
        EXPECT_EQ(rtos_task_stack_high_water_mark(self), fresh);
        // Takes bytes while the mark is in words: leaving 2048 bytes of a 1024-word stack gives a
        // mark of 512, which is depth / 2.
        test::use_stack_leaving(depth * 2);
        EXPECT_EQ(rtos_task_stack_high_water_mark(self), depth / 2);
    });
    EXPECT_RUN_OK(run);
}

namespace {

// A blocking call, and the context it is misused from.
struct MisuseCase {
    const char* context; // "suspended", "critical" or "interrupt"
    const char* call;
    void (*blocks)();
    const char* message;
};

RtosQueue misuse_queue;
uint8_t misuse_storage[4];
RtosEventGroup misuse_group;
// An interrupt handler takes no arguments, so the call to make is passed to it through this
// pointer.
void (*misuse_call)();

void misuse_from_isr() {
    misuse_call();
}

// Each call has to be one that would really wait: the queue starts empty, no notification is
// pending and no event bit is set. The send case first fills the single slot without waiting, so
// that only its second send needs to block.
const MisuseCase kMisuseCases[] = {
    {"suspended", "delay", [] { rtos_task_delay(1); }, "while the scheduler is suspended"},
    {"suspended", "receive", [] { rtos_queue_receive(&misuse_queue, misuse_storage, 5); }, "while the scheduler is suspended"},
    {"suspended", "self-suspend", [] { rtos_task_suspend(nullptr); }, "while the scheduler is suspended"},
    {"suspended", "notify", [] { rtos_task_notify_wait(0, 0, 0, nullptr, RTOS_WAIT_FOREVER); }, "while the scheduler is suspended"},
    {"critical", "receive", [] { rtos_queue_receive(&misuse_queue, misuse_storage, RTOS_WAIT_FOREVER); }, "inside a critical section"},
    {"critical", "event group", [] { rtos_event_group_wait_bits(&misuse_group, 1, true, false, 10); }, "inside a critical section"},
    {"critical", "send to a full queue", [] {
         rtos_queue_send(&misuse_queue, misuse_storage, 0);
         rtos_queue_send(&misuse_queue, misuse_storage, 3);
     }, "inside a critical section"},
    {"interrupt", "delay", [] { rtos_task_delay(2); }, "from an interrupt"},
};

} // namespace

class KernelMisuse : public ::testing::TestWithParam<MisuseCase> {};

TEST_P(KernelMisuse, BlockingWhereNoSwitchCanHappenIsRefused) {
    static MisuseCase c;
    c = GetParam();
    auto run = run_kernel([] {
        rtos_queue_create_static(1, 4, misuse_storage, &misuse_queue);
        rtos_event_group_create_static(&misuse_group);
        misuse_call = c.blocks;
        if(std::string(c.context) == "suspended") {
            rtos_suspend_all();
            c.blocks();
        } else if(std::string(c.context) == "critical") {
            rtos_enter_critical();
            c.blocks();
        } else {
            test::attach_irq(10, misuse_from_isr, 6);
            vcpu::set_pending(vcpu::exception_of_irq(10));
            vcpu::take_interrupts();
        }
        note("went on");
    });
    // The misuse has to end the run. If the call merely failed or returned, the body would go on
    // and the status would not be a crash.
    EXPECT_EQ(run.status, vcpu::ExitCrash) << run.output;
    EXPECT_NE(run.output.find(std::string("kernel misuse: Blocking kernel call ") + c.message), std::string::npos)
        << run.output;
}

// gtest accepts only letters, digits and underscores in these names, so other characters are
// replaced: "critical" with "send to a full queue" becomes critical_send_to_a_full_queue. Context
// and call together must stay unique.
INSTANTIATE_TEST_SUITE_P(Calls, KernelMisuse, ::testing::ValuesIn(kMisuseCases),
                         [](const ::testing::TestParamInfo<MisuseCase>& info) {
                             std::string name = std::string(info.param.context) + "_" + info.param.call;
                             for(char& ch : name)
                                 if(!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// The counterpart of the refused calls: a wait of 0 returns at once, with failure on the empty
// queue and success when there is room. The timer command is queued in tick 0 and handled after
// the scheduler resumes, so a period of 5 still expires at tick 5.
TEST(KernelMisuse, CallsThatNeedNotWaitAreAllowedWhileSuspended) {
    auto run = run_kernel([] {
        static RtosQueue q;
        static uint8_t storage[4];
        rtos_queue_create_static(1, 4, storage, &q);
        static RtosTimer timer;
        rtos_timer_create_static("t", 5, false, nullptr, [](RtosTimer*) { note("timer"); }, &timer);
        rtos_suspend_all();
        EXPECT_FALSE(rtos_queue_receive(&q, storage, 0));
        EXPECT_TRUE(rtos_queue_send(&q, storage, 0));
        // A timer command with a wait does not wait while the scheduler is suspended.
        EXPECT_TRUE(rtos_timer_start(&timer, 100));
        rtos_resume_all();
        rtos_task_delay(10);
        EXPECT_EQ(joined(), "timer@5");
    });
    EXPECT_RUN_OK(run);
}

// Spins without asking the kernel or any hardware: virtual time stands still.
[[noreturn]] static void spin_for_ever() {
    // Volatile makes each access an observable effect. Without it the compiler may assume that the
    // loop ends and remove it.
    volatile uint32_t spins = 0;
    for(;;) spins = spins + 1;
}

// The spinner outranks the body and holds the CPU, and virtual time moves for nobody, so no tick
// can break in. The first case waits 3 ticks beforehand, so the report must name that wait and the
// time 0.003000 s; the second spins from its start and has no wait to name.
TEST(Stall, SpinningWithoutTimeOrInterruptsIsReportedWithTheRunningTask) {
    const struct {
        void (*body)();
        std::vector<std::string> lines;
    } cases[] = {
        {[] {
             rtos_task_delay(3);
             spin_for_ever();
         },
         {"vcpu: stall at 0.003000 s", "its last wait in the kernel: delay; switched in again at 0.003000 s",
          "last returned from the context switch (PendSV) at 0.003000 s"}},
        {spin_for_ever,
         {"vcpu: stall at 0.000000 s", "it has not waited in the kernel; switched in at 0.000000 s"}},
    };
    for(const auto& c : cases) {
        auto run = run_kernel([&c] {
            // Must come before spawn: in the second case the new task takes over at once and
            // nothing after that line runs.
            vcpu::set_stall_limit(0.5);
            spawn("Spinner", 20, c.body);
            rtos_task_delay(1000);
            note("never");
        });
        EXPECT_EQ(run.status, vcpu::ExitStall) << run.output;
        EXPECT_NE(run.output.find("task \"Spinner\" (priority 20) is running"), std::string::npos) << run.output;
        for(const std::string& line : c.lines)
            EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    }
}
