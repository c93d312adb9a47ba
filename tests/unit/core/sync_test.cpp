/*
 * Checks queues, semaphores, mutexes, event flags, timers and the rules on blocking, with each
 * scenario running on a virtual CPU whose clock makes waits exact to the tick or cycle. Interrupt
 * cases either go through in_interrupt, which runs a body at once, or schedule IRQ 48 for later
 * and block until it fires. Both use the same vector, so a handler of the test's own must be
 * installed after the last in_interrupt call. Timer callbacks collect their firings in `fired`.
 * Misuse is expected to end the run with a crash report instead of an error status.
 */
#include <string>
#include <vector>

#include "core/critical.h"
#include "core/event_flag.h"
#include "core/kernel.h"
#include "core/message_queue.h"
#include "core/mutex.h"
#include "core/semaphore.h"
#include "core/thread.h"
#include "core/timer.h"
#include "rtos/rtos.h"
#include "test_util.h"
#include "tovi_hal_interrupt.h"

using test::run_runtime;

namespace {

// Runs `handler` once in interrupt context (LPTIM2's vector), right now.
void (*isr_body)();
// The body goes through a file-level pointer because the handler lambda captures nothing. The
// interrupt is made pending and taken before the function returns, so callers can check its
// effects on the next line. The vector is emptied at the end, which also removes a handler that
// was there before.
void in_interrupt(void (*body)()) {
    isr_body = body;
    tovi_hal_interrupt_set_isr(ToviHalInterruptIdLpTim2, [](void*) { isr_body(); }, nullptr);
    vcpu::set_pending(vcpu::exception_of_irq(48));
    vcpu::take_interrupts();
    tovi_hal_interrupt_set_isr(ToviHalInterruptIdLpTim2, nullptr, nullptr);
}

} // namespace

TEST(MessageQueue, FullQueueResourceOrTimeoutExactToTheTick) {
    auto run = run_runtime([] {
        ToviMessageQueue* q = tovi_message_queue_alloc(2, sizeof(uint32_t));
        uint32_t v = 1;
        EXPECT_EQ(tovi_message_queue_put(q, &v, 0), ToviStatusOk);
        EXPECT_EQ(tovi_message_queue_put(q, &v, 0), ToviStatusOk);
        EXPECT_EQ(tovi_message_queue_get_space(q), 0u);
        EXPECT_EQ(tovi_message_queue_put(q, &v, 0), ToviStatusErrorResource);
        uint32_t t0 = tovi_get_tick();
        // A zero timeout on a full queue tries once and gives the resource error. A nonzero one
        // waits its full length and gives the timeout error, here after 10 ticks with the count
        // still 2.
        EXPECT_EQ(tovi_message_queue_put(q, &v, 10), ToviStatusErrorTimeout);
        EXPECT_EQ(tovi_get_tick() - t0, 10u);
        EXPECT_EQ(tovi_message_queue_get_count(q), 2u);
        tovi_message_queue_free(q);
    });
    EXPECT_RUN_OK(run);
}

TEST(MessageQueue, NullMessageAndInterruptRules) {
    auto run = run_runtime([] {
        static ToviMessageQueue* q;
        q = tovi_message_queue_alloc(1, sizeof(uint32_t));
        EXPECT_EQ(tovi_message_queue_get(q, nullptr, 0), ToviStatusErrorParameter);
        EXPECT_EQ(tovi_message_queue_put(q, nullptr, 0), ToviStatusErrorParameter);
        in_interrupt([] {
            uint32_t v = 5;
            EXPECT_EQ(tovi_message_queue_get(q, nullptr, 0), ToviStatusErrorParameter);
            // An interrupt cannot wait, so a timeout of 1 is a parameter error even though the
            // queue has room. Only zero timeouts reach the queue: the get finds it empty, the
            // first put fills its one slot and the second finds it full.
            EXPECT_EQ(tovi_message_queue_put(q, &v, 1), ToviStatusErrorParameter);
            EXPECT_EQ(tovi_message_queue_get(q, &v, 0), ToviStatusErrorResource);
            EXPECT_EQ(tovi_message_queue_put(q, &v, 0), ToviStatusOk);
            EXPECT_EQ(tovi_message_queue_put(q, &v, 0), ToviStatusErrorResource);
            EXPECT_EQ(tovi_message_queue_get_space(q), 0u);
            EXPECT_EQ(tovi_message_queue_get_count(q), 1u);
        });
        uint32_t got = 0;
        EXPECT_EQ(tovi_message_queue_get(q, &got, 0), ToviStatusOk);
        EXPECT_EQ(got, 5u);
        // The get above emptied the only slot, so the queue can be written but not read.
        EXPECT_TRUE(tovi_message_queue_event_loop_get_level(q, ToviEventLoopEventOut));
        EXPECT_FALSE(tovi_message_queue_event_loop_get_level(q, ToviEventLoopEventIn));
    });
    EXPECT_RUN_OK(run);
}

TEST(MessageQueue, ZeroSizesAreCheckFailures) {
    expect_crash(run_runtime([] { tovi_message_queue_alloc(0, 4); }), "tovi_check failed");
    expect_crash(run_runtime([] { tovi_message_queue_alloc(4, 0); }), "tovi_check failed");
}

TEST(MessageQueue, UnknownEventLevelIsFatal) {
    auto run = run_runtime([] {
        ToviMessageQueue* q = tovi_message_queue_alloc(1, 4);
        // The edge flag names neither direction, so there is no level to return.
        tovi_message_queue_event_loop_get_level(q, ToviEventLoopEventFlagEdge);
    });
    expect_crash(run, "Fatal Error");
}

TEST(Semaphore, BinaryWithInitialCountIsTakenOnce) {
    auto run = run_runtime([] {
        // The maximum comes first, then the initial count. This one starts full, so one acquire
        // succeeds, the next fails, and after one release another has nowhere to go.
        ToviSemaphore* s = tovi_semaphore_alloc(1, 1);
        EXPECT_EQ(tovi_semaphore_acquire(s, 0), ToviStatusOk);
        EXPECT_EQ(tovi_semaphore_acquire(s, 0), ToviStatusErrorResource);
        EXPECT_EQ(tovi_semaphore_acquire(s, 3), ToviStatusErrorTimeout);
        EXPECT_EQ(tovi_semaphore_release(s), ToviStatusOk);
        EXPECT_EQ(tovi_semaphore_release(s), ToviStatusErrorResource);
        ToviSemaphore* counting = tovi_semaphore_alloc(3, 2);
        EXPECT_EQ(tovi_semaphore_get_count(counting), 2u);
        EXPECT_EQ(tovi_semaphore_release(counting), ToviStatusOk);
        // Starting at 2 of 3 leaves room for one release; this one would exceed the maximum.
        EXPECT_EQ(tovi_semaphore_release(counting), ToviStatusErrorResource);
    });
    EXPECT_RUN_OK(run);
}

TEST(Semaphore, InitialCountAboveMaximumIsACheckFailure) {
    expect_crash(run_runtime([] { tovi_semaphore_alloc(1, 2); }), "tovi_check failed");
    // A maximum of zero is refused too, although the initial count does not exceed it.
    expect_crash(run_runtime([] { tovi_semaphore_alloc(0, 0); }), "tovi_check failed");
}

TEST(Semaphore, InterruptMayOnlyTryAndItsReleaseWakesAWaiterAtOnce) {
    auto run = run_runtime([] {
        static ToviSemaphore* s;
        s = tovi_semaphore_alloc(1, 0);
        in_interrupt([] { EXPECT_EQ(tovi_semaphore_acquire(s, 5), ToviStatusErrorParameter); });
        // Installed after in_interrupt, which clears this vector on its way out.
        tovi_hal_interrupt_set_isr(ToviHalInterruptIdLpTim2, [](void*) { tovi_semaphore_release(s); }, nullptr);
        // The extra 10 cycles put the release between two ticks. An elapsed time of exactly 4
        // ticks and 10 cycles shows that the waiter resumes on the release itself, not at tick 5.
        vcpu::schedule_in(vcpu::kCyclesPerTick * 4 + 10, [] { vcpu::set_pending(vcpu::exception_of_irq(48)); });
        uint64_t t0 = vcpu::now();
        EXPECT_EQ(tovi_semaphore_acquire(s, ToviWaitForever), ToviStatusOk);
        EXPECT_EQ(vcpu::now() - t0, vcpu::kCyclesPerTick * 4 + 10);
    });
    EXPECT_RUN_OK(run);
}

TEST(Mutex, OnlyTheHolderReleasesAndNotFromInterrupts) {
    auto run = run_runtime([] {
        static ToviMutex* m;
        m = tovi_mutex_alloc(ToviMutexTypeNormal);
        EXPECT_EQ(tovi_mutex_release(m), ToviStatusErrorResource);
        EXPECT_EQ(tovi_mutex_acquire(m, 0), ToviStatusOk);
        EXPECT_EQ(tovi_mutex_get_owner(m), tovi_thread_get_current_id());
        // A normal mutex cannot be taken twice, even by its holder.
        EXPECT_EQ(tovi_mutex_acquire(m, 0), ToviStatusErrorResource);
        in_interrupt([] {
            // Unlike queues and semaphores, a mutex refuses interrupts even with a zero timeout,
            // and with a status of its own. Reading the owner is still allowed.
            EXPECT_EQ(tovi_mutex_acquire(m, 0), ToviStatusErrorISR);
            EXPECT_EQ(tovi_mutex_release(m), ToviStatusErrorISR);
            EXPECT_NE(tovi_mutex_get_owner(m), nullptr);
        });
        ToviThread* other = tovi_thread_alloc_ex("Other", 1024, [](void*) -> int32_t {
            // This thread is not the holder, so its release is refused and the mutex stays held,
            // which makes the next acquire run into its 5-tick timeout.
            EXPECT_EQ(tovi_mutex_release(m), ToviStatusErrorResource);
            EXPECT_EQ(tovi_mutex_acquire(m, 5), ToviStatusErrorTimeout);
            return 0;
        }, nullptr);
        tovi_thread_start(other);
        tovi_thread_join(other);
        EXPECT_EQ(tovi_mutex_release(m), ToviStatusOk);
        EXPECT_EQ(tovi_mutex_get_owner(m), nullptr);
        tovi_mutex_free(m);

        ToviMutex* r = tovi_mutex_alloc(ToviMutexTypeRecursive);
        EXPECT_EQ(tovi_mutex_acquire(r, 0), ToviStatusOk);
        EXPECT_EQ(tovi_mutex_acquire(r, 0), ToviStatusOk);
        EXPECT_EQ(tovi_mutex_release(r), ToviStatusOk);
        // Two acquires need two releases: after the first the thread still owns the mutex, after
        // the second nobody does, and a third fails.
        EXPECT_EQ(tovi_mutex_get_owner(r), tovi_thread_get_current_id());
        EXPECT_EQ(tovi_mutex_release(r), ToviStatusOk);
        EXPECT_EQ(tovi_mutex_release(r), ToviStatusErrorResource);
    });
    EXPECT_RUN_OK(run);
}

TEST(Mutex, UnknownTypeIsFatal) {
    expect_crash(run_runtime([] { tovi_mutex_alloc(static_cast<ToviMutexType>(2)); }), "Fatal Error");
}

TEST(EventFlag, MaskLimitAndWaitRules) {
    auto run = run_runtime([] {
        ToviEventFlag* f = tovi_event_flag_alloc();
        // All 24 low bits may be used. The last case of this test sets bit 24, 0x1000000, and
        // fails the check.
        EXPECT_EQ(tovi_event_flag_set(f, 0xFFFFFF), 0xFFFFFFu);
        // Consumes all 24 bits; otherwise the next set would return the full mask instead of 0x1.
        tovi_event_flag_wait(f, 0xFFFFFF, ToviFlagWaitAll, 0);
        EXPECT_EQ(tovi_event_flag_set(f, 0x1), 0x1u);
        // WaitAll for two bits with one set: no wait allowed, the set bit stays.
        EXPECT_EQ(tovi_event_flag_wait(f, 0x3, ToviFlagWaitAll, 0), 0xFFFFFFFDu);
        // NoClear leaves the bit in place, so the next wait can succeed as well, and that one
        // consumes it.
        EXPECT_EQ(tovi_event_flag_wait(f, 0x1, ToviFlagWaitAny | ToviFlagNoClear, 0), 0x1u);
        EXPECT_EQ(tovi_event_flag_wait(f, 0x1, ToviFlagWaitAny, 0), 0x1u);
        uint32_t t0 = tovi_get_tick();
        // The bit is gone, so this waits the full 7 ticks. Errors share the return value with the
        // flags but have high bits that no valid mask can hold: 0xFFFFFFFE after a wait,
        // 0xFFFFFFFD when no wait was allowed.
        EXPECT_EQ(tovi_event_flag_wait(f, 0x1, ToviFlagWaitAny, 7), 0xFFFFFFFEu);
        EXPECT_EQ(tovi_get_tick() - t0, 7u);
        tovi_event_flag_free(f);
    });
    EXPECT_RUN_OK(run);
    expect_crash(run_runtime([] { tovi_event_flag_set(tovi_event_flag_alloc(), 0x1000000); }), "tovi_check failed");
}

TEST(EventFlag, SetFromAnInterruptReleasesAWaiter) {
    auto run = run_runtime([] {
        static ToviEventFlag* f;
        f = tovi_event_flag_alloc();
        tovi_hal_interrupt_set_isr(ToviHalInterruptIdLpTim2, [](void*) {
            EXPECT_EQ(tovi_event_flag_set(f, 0x6), 0x6u);
        }, nullptr);
        vcpu::schedule_in(vcpu::kCyclesPerTick * 2, [] { vcpu::set_pending(vcpu::exception_of_irq(48)); });
        // Both bits arrive in one interrupt at tick 2, which satisfies WaitAll long before the
        // 100-tick limit.
        EXPECT_EQ(tovi_event_flag_wait(f, 0x6, ToviFlagWaitAll, 100), 0x6u);
        EXPECT_EQ(tovi_get_tick(), 2u);
    });
    EXPECT_RUN_OK(run);
}

namespace {
// No test clears this list, so the exact comparisons need it to be empty when a scenario starts.
std::vector<std::string> fired;
// Stores context, tick and running task, as in "p@10:TimersSrv", so an entry also shows that the
// callback ran in the timer task. The context must be a C string.
void note_fire(void* context) {
    fired.push_back(std::string(static_cast<const char*>(context)) + "@" + std::to_string(tovi_get_tick()) + ":" +
                    rtos_task_name(nullptr));
}
} // namespace

TEST(Timer, PeriodicUntilStoppedOnceOncePerStart) {
    auto run = run_runtime([] {
        ToviTimer* periodic = tovi_timer_alloc(note_fire, ToviTimerTypePeriodic, (void*)"p");
        ToviTimer* once = tovi_timer_alloc(note_fire, ToviTimerTypeOnce, (void*)"o");
        EXPECT_EQ(tovi_timer_start(periodic, 10), ToviStatusOk);
        EXPECT_EQ(tovi_timer_start(once, 15), ToviStatusOk);
        tovi_delay_tick(5);
        EXPECT_EQ(tovi_timer_is_running(periodic), 1u);
        // Brings the clock to tick 36: the periodic timer has fired at 10, 20 and 30, the other
        // once at 15, and the next period would end at 40.
        tovi_delay_tick(31);
        EXPECT_EQ(tovi_timer_is_running(once), 0u);
        EXPECT_EQ(tovi_timer_stop(periodic), ToviStatusOk);
        // Gives the timer task a chance to run before the state is read.
        tovi_delay_tick(1);
        EXPECT_EQ(tovi_timer_is_running(periodic), 0u);
        // Runs on to tick 67, past 40, 50 and 60, where a timer that had not stopped would add
        // entries.
        tovi_delay_tick(30);
        std::vector<std::string> expected = {"p@10:TimersSrv", "o@15:TimersSrv", "p@20:TimersSrv", "p@30:TimersSrv"};
        EXPECT_EQ(fired, expected);
    });
    EXPECT_RUN_OK(run);
}

TEST(Timer, StartingARunningTimerRestartsItsPeriod) {
    auto run = run_runtime([] {
        ToviTimer* once = tovi_timer_alloc(note_fire, ToviTimerTypeOnce, (void*)"o");
        tovi_timer_start(once, 10);
        tovi_delay_tick(8);
        // Restarted at tick 8, the timer is due at 8 + 10 = 18, and the old deadline at 10 must
        // not fire.
        tovi_timer_start(once, 10);
        tovi_delay_tick(20);
        // Asserted, because the next line reads element 0.
        ASSERT_EQ(fired.size(), 1u);
        EXPECT_EQ(fired[0], "o@18:TimersSrv");
    });
    EXPECT_RUN_OK(run);
}

TEST(Timer, ForeverPeriodIsACheckFailure) {
    expect_crash(run_runtime([] {
        // The check stops the run at the start call, so the callback never gets to use the null
        // context.
        tovi_timer_start(tovi_timer_alloc(note_fire, ToviTimerTypeOnce, nullptr), 0xFFFFFFFFu);
    }), "tovi_check failed");
}

TEST(Kernel, WaitingWhileLockedOrInACriticalSectionEndsInTheCrashReport) {
    expect_crash(run_runtime([] {
        ToviMessageQueue* q = tovi_message_queue_alloc(1, 4);
        uint32_t v;
        tovi_kernel_lock();
        // The queue is empty and the timeout nonzero, so this get would have to block.
        tovi_message_queue_get(q, &v, 100);
    }), "Blocking kernel call while the scheduler is suspended");
    expect_crash(run_runtime([] {
        ToviMutex* m = tovi_mutex_alloc(ToviMutexTypeNormal);
        TOVI_CRITICAL_ENTER();
        // The mutex is free and nothing would have to wait, yet the call crashes: the rule covers
        // calls that may block, not just those that would.
        tovi_mutex_acquire(m, ToviWaitForever);
        TOVI_CRITICAL_EXIT();
    }), "Blocking kernel call inside a critical section");
}
