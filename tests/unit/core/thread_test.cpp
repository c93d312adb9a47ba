/*
 * Follows threads from allocation to exit: accepted sizes and priorities, stack limits, state
 * changes, joining, inherited ids, flags, delays, and what is reported when a thread ends. Each
 * scenario runs under run_runtime, and the outer test then checks its exit status and log output.
 * Bodies that need a number get it through the context pointer, which refers to a static variable
 * and so stays valid however long the thread runs. Where a crash is expected, the bracketed name
 * in the report shows which thread, or which interrupt, was running when it happened.
 */
#include <cstring>
#include <string>
#include <vector>

#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/thread.h"
#include "host_port.h"
#include "rtos/rtos.h"
#include "stack_use.h"
#include "test_util.h"
#include "tovi_hal_interrupt.h"

using test::run_runtime;

namespace {

// The context points to the number of stack bytes to leave untouched. The return value 7 lets a
// caller tell a delivered return code from a plain zero.
int32_t leave_stack(void* context) {
    test::use_stack_leaving(*static_cast<uint32_t*>(context));
    return 7;
}

// Writes `*context` bytes of locals, as a body with a large buffer on its stack does.
int32_t big_locals(void* context) {
    size_t bytes = *static_cast<size_t*>(context);
    // The memory comes from the running thread's own stack, and volatile keeps the compiler from
    // dropping the writes, so the bytes are really touched.
    auto* buffer = static_cast<volatile uint8_t*>(__builtin_alloca(bytes));
    for(size_t i = 0; i < bytes; i++) buffer[i] = static_cast<uint8_t>(i);
    return buffer[bytes / 2];
}

} // namespace

struct StackSizeCase {
    size_t size;
    bool accepted;
};

class ThreadStackSize : public ::testing::TestWithParam<StackSizeCase> {};

TEST_P(ThreadStackSize, IsCheckedWhenSet) {
    auto run = run_runtime([] {
        ToviThread* thread = tovi_thread_alloc();
        tovi_thread_set_stack_size(thread, GetParam().size);
        tovi_log_puts("accepted\n");
    });
    // A refused size never gets past the setter, so the run ends in the check failure.
    if(GetParam().accepted) {
        EXPECT_RUN_OK(run);
    } else {
        expect_crash(run, "tovi_check failed");
    }
}

// The accepted sizes are nonzero multiples of 4 below 262144. 1022 is in range but not a multiple
// of 4, while 262144 is a multiple but too large. The largest legal size, 262140, has its own test
// because it fails later, for lack of memory.
INSTANTIATE_TEST_SUITE_P(Sizes, ThreadStackSize,
                         ::testing::Values(StackSizeCase{0, false}, StackSizeCase{262141, false},
                                           StackSizeCase{1022, false}, StackSizeCase{262144, false},
                                           StackSizeCase{4, true}, StackSizeCase{1024, true}));

TEST(Thread, LargestStackIsAcceptedWhenTheHeapCanHoldIt) {
    // 262140 bytes is a legal size; on this device's heap it cannot be served.
    auto run = run_runtime([] {
        ToviThread* thread = tovi_thread_alloc();
        tovi_thread_set_stack_size(thread, 262140);
    });
    // The message matters here: running out of memory shows that the size passed the check and
    // failed only at the allocation.
    expect_crash(run, "out of memory");
}

TEST(Thread, ServiceThreadStackCannotBeResized) {
    auto run = run_runtime([] {
        ToviThread* thread = tovi_thread_alloc_service("Srv", 1024, leave_stack, nullptr);
        // 2048 is a valid size, so only the thread being a service can cause the refusal. The null
        // context is never read, as the thread is not started.
        tovi_thread_set_stack_size(thread, 2048);
    });
    expect_crash(run, "tovi_check failed");
}

TEST(Thread, PriorityAboveIsrLevelIsRejected) {
    auto ok = run_runtime([] {
        ToviThread* thread = tovi_thread_alloc();
        // The interrupt level itself is still accepted; the first value refused is above it.
        tovi_thread_set_priority(thread, ToviThreadPriorityIsr);
    });
    EXPECT_RUN_OK(ok);
    auto bad = run_runtime([] {
        ToviThread* thread = tovi_thread_alloc();
        tovi_thread_set_priority(thread, static_cast<ToviThreadPriority>(32));
    });
    expect_crash(bad, "tovi_check failed");
}

TEST(Thread, BodyLeaving256BytesOfStackExitsNormally) {
    auto run = run_runtime([] {
        // 256 is the lowest amount that passes; one byte less, in the next test, ends in a crash.
        static uint32_t free_bytes = 256;
        ToviThread* thread = tovi_thread_alloc_ex("Deep", 1024, leave_stack, &free_bytes);
        tovi_thread_start(thread);
        EXPECT_TRUE(tovi_thread_join(thread));
        EXPECT_EQ(tovi_thread_get_return_code(thread), 7);
        tovi_thread_free(thread);
    });
    EXPECT_RUN_OK(run);
}

TEST(Thread, BodyLeaving255BytesOfStackCrashes) {
    auto run = run_runtime([] {
        static uint32_t free_bytes = 255;
        ToviThread* thread = tovi_thread_alloc_ex("Deeper", 1024, leave_stack, &free_bytes);
        tovi_thread_start(thread);
        tovi_thread_join(thread);
    });
    // The report carries the name of the thread that ran low, not of the one waiting in the join.
    expect_crash(run, "[Deeper] Stack watermark is dangerously low");
}

TEST(Thread, BodyThatOverrunsItsStackFaultsWithTheCrashReport) {
    auto run = run_runtime([] {
        // More than the whole stack, as 8 KB of locals are for a 1 KB stack on the device.
        static size_t bytes = 1024 * rtos_host::kStackFactor + 1024;
        // The host stack is the requested size times kStackFactor, so the buffer exceeds it by
        // 1024 bytes and the writes must leave the stack.
        ToviThread* thread = tovi_thread_alloc_ex("Overrun", 1024, big_locals, &bytes);
        tovi_thread_start(thread);
        tovi_thread_join(thread);
    });
    expect_crash(run, "MemManage fault, possibly stack overflow");
    // The fault is reported from its exception handler, so the tag names that handler and not the
    // thread.
    EXPECT_TRUE(contains(run.output, "[CRASH][ISR MemMgmt]")) << run.output;
}

TEST(Thread, StackSpaceIsWhatTheBodyLeftUntouched) {
    auto run = run_runtime([] {
        static uint32_t used_free;
        ToviThread* thread = tovi_thread_alloc_ex("Measured", 2048, [](void*) -> int32_t {
            uint32_t before = tovi_thread_get_stack_space(tovi_thread_get_current_id());
            EXPECT_GT(before, 1024u); // starting needs little
            // A buffer of half the stack leaves less than half free.
            static size_t bytes = 1024 * rtos_host::kStackFactor;
            big_locals(&bytes);
            // big_locals has already returned, yet the figure stays low: it counts bytes that were
            // never written, not the current depth. The result is in device bytes, which is why it
            // is compared with 1024 of 2048 while the buffer was scaled up.
            used_free = tovi_thread_get_stack_space(tovi_thread_get_current_id());
            EXPECT_LT(used_free, 1024u);
            EXPECT_LT(used_free, before);
            return 0;
        }, nullptr);
        tovi_thread_start(thread);
        tovi_thread_join(thread);
        // Stays above the 256 bytes a thread must leave to exit normally.
        EXPECT_GT(used_free, 256u);
        tovi_thread_free(thread);
    });
    EXPECT_RUN_OK(run);
}

TEST(Thread, StatesChangeInTheThreadsThatMakeThem) {
    auto run = run_runtime([] {
        static std::vector<std::string> seen;
        ToviThread* thread = tovi_thread_alloc_ex("Worker", 1024, [](void*) -> int32_t { return 0; }, nullptr);
        // The callback runs in whichever task makes the change, so storing the task name shows who
        // made it.
        tovi_thread_set_state_callback(thread, [](ToviThread*, ToviThreadState state, void*) {
            seen.push_back(std::to_string(state) + ":" + rtos_task_name(nullptr));
        });
        tovi_thread_start(thread);
        // Join must not return before the reaper has reported Stopped, or the list would hold only
        // three entries.
        EXPECT_TRUE(tovi_thread_join(thread));
        // Starting in the starter, Running and Stopping in the thread, Stopped in the reaper.
        ASSERT_EQ(seen.size(), 4u);
        // The numbers are raw enum values, 2 for Starting, 3 for Running, 1 for Stopping and 0 for
        // Stopped, so reordering the enum breaks these strings.
        EXPECT_EQ(seen[0], "2:TestSrv");
        EXPECT_EQ(seen[1], "3:Worker");
        EXPECT_EQ(seen[2], "1:Worker");
        EXPECT_EQ(seen[3], "0:InitSrv");
        EXPECT_EQ(tovi_thread_get_state(thread), ToviThreadStateStopped);
        // A stopped thread can run again with the same record.
        seen.clear();
        tovi_thread_start(thread);
        tovi_thread_join(thread);
        EXPECT_EQ(seen.size(), 4u);
        tovi_thread_free(thread);
    });
    EXPECT_RUN_OK(run);
}

TEST(Thread, JoinOfANeverStartedThreadReturnsAtOnce) {
    auto run = run_runtime([] {
        ToviThread* thread = tovi_thread_alloc_ex("Idle", 1024, [](void*) -> int32_t { return 0; }, nullptr);
        uint32_t before = tovi_get_tick();
        // A thread that was never started already counts as stopped, so there is nothing to wait
        // for and no tick passes.
        EXPECT_TRUE(tovi_thread_join(thread));
        EXPECT_EQ(tovi_get_tick(), before);
        tovi_thread_free(thread);
    });
    EXPECT_RUN_OK(run);
}

TEST(Thread, FreeingARunningThreadIsACheckFailure) {
    auto run = run_runtime([] {
        ToviThread* thread = tovi_thread_alloc_ex("Busy", 1024, [](void*) -> int32_t {
            tovi_delay_tick(100);
            return 0;
        }, nullptr);
        tovi_thread_start(thread);
        // The 100-tick delay keeps the thread alive at this point. The check fails in the caller,
        // hence the TestSrv tag in the report.
        tovi_thread_free(thread);
    });
    expect_crash(run, "[TestSrv] tovi_check failed");
}

TEST(Thread, ServiceThreadsMustNotReturn) {
    auto run = run_runtime([] {
        ToviThread* thread = tovi_thread_alloc_service("Srv", 1024, [](void*) -> int32_t { return 0; }, nullptr);
        tovi_thread_start(thread);
        // Gives the service time to run and return; the crash then ends the run inside this delay.
        tovi_delay_tick(10);
    });
    expect_crash(run, "[Srv] Service threads MUST NOT return");
}

TEST(Thread, AppIdsComeFromTheParent) {
    auto run = run_runtime([] {
        // The test thread was made before the scheduler ran: "driver"; its children inherit.
        EXPECT_STREQ(tovi_thread_get_appid(tovi_thread_get_current_id()), "driver");
        ToviThread* child = tovi_thread_alloc();
        tovi_thread_set_appid(child, nullptr);
        // Without a thread id the answer is "system", the same one that code in an interrupt gets.
        EXPECT_STREQ(tovi_thread_get_appid(nullptr), "system");
        tovi_thread_free(child);
        ToviThread* other = tovi_thread_alloc_ex("Child", 1024, [](void*) -> int32_t {
            EXPECT_STREQ(tovi_thread_get_appid(tovi_thread_get_current_id()), "driver");
            return 0;
        }, nullptr);
        tovi_thread_start(other);
        tovi_thread_join(other);
        tovi_thread_free(other);
    });
    EXPECT_RUN_OK(run);
}

namespace {
const char* appid_seen_in_isr;
uint32_t flags_result_in_isr;
// The context is the id of the waiting thread. The flag is set before the busy-wait, so the waiter
// is ready early but cannot run until the handler returns. Results go to file-level variables,
// which the thread checks after it wakes.
void probe_isr(void* target) {
    appid_seen_in_isr = tovi_thread_get_appid(tovi_thread_get_current_id());
    flags_result_in_isr = tovi_thread_flags_set(target, 0x4);
    tovi_delay_ms(0);
    tovi_delay_ms(5); // busy-waits in an interrupt
}
} // namespace

TEST(Thread, InterruptContextSeesSystemAndWakesFlagWaiters) {
    auto run = run_runtime([] {
        tovi_hal_interrupt_set_isr(ToviHalInterruptIdLpTim2, probe_isr, tovi_thread_get_current_id());
        vcpu::schedule_in(vcpu::kCyclesPerTick * 3, [] { vcpu::set_pending(vcpu::exception_of_irq(48)); });
        uint32_t t0 = tovi_get_tick();
        EXPECT_EQ(tovi_thread_flags_wait(0x4, ToviFlagWaitAny, 100), 0x4u);
        EXPECT_STREQ(appid_seen_in_isr, "system");
        EXPECT_EQ(flags_result_in_isr, 0x4u);
        // The handler busy-waited 5 ms before the waiter ran; ticks that fell due meanwhile
        // were held off by the handler's higher priority and count once.
        EXPECT_EQ(vcpu::now(), vcpu::kCyclesPerTick * 8);
        EXPECT_EQ(tovi_get_tick() - t0, 4u);
    });
    EXPECT_RUN_OK(run);
}

TEST(ThreadFlags, ErrorsAndWaitRules) {
    auto run = run_runtime([] {
        EXPECT_EQ(tovi_thread_flags_set(nullptr, 1), 0xFFFFFFFCu);
        // Bit 31 is set in every error result checked here, so a mask that contains it is refused
        // by set, clear and wait alike.
        EXPECT_EQ(tovi_thread_flags_set(tovi_thread_get_current_id(), 0x80000000u), 0xFFFFFFFCu);
        EXPECT_EQ(tovi_thread_flags_clear(0x80000000u), 0xFFFFFFFCu);
        EXPECT_EQ(tovi_thread_flags_wait(0x80000000u, 0, 0), 0xFFFFFFFCu);

        EXPECT_EQ(tovi_thread_flags_set(tovi_thread_get_current_id(), 0x1), 0x1u);
        // WaitAll with one of two bits: no wait allowed, and the bit is consumed.
        EXPECT_EQ(tovi_thread_flags_wait(0x3, ToviFlagWaitAll, 0), 0xFFFFFFFDu);
        // An event flag behaves differently: there a failed WaitAll leaves the set bit in place.
        EXPECT_EQ(tovi_thread_flags_get(), 0u);

        tovi_thread_flags_set(tovi_thread_get_current_id(), 0x5);
        // The result is the whole flag word, 0x5, not just the bit waited for, and NoClear keeps
        // both bits.
        EXPECT_EQ(tovi_thread_flags_wait(0x1, ToviFlagWaitAny | ToviFlagNoClear, 0), 0x5u);
        // Returns the flags as they were before clearing: 0x5 comes back and 0x1 remains.
        EXPECT_EQ(tovi_thread_flags_clear(0x4), 0x5u);
        EXPECT_EQ(tovi_thread_flags_get(), 0x1u);

        uint32_t t0 = tovi_get_tick();
        // Bit 0x1 is still set but was not asked for, so it does not end the wait.
        EXPECT_EQ(tovi_thread_flags_wait(0x8, ToviFlagWaitAny, 25), 0xFFFFFFFEu);
        EXPECT_EQ(tovi_get_tick() - t0, 25u);
    });
    EXPECT_RUN_OK(run);
}

TEST(Thread, DelayMsWaitsAtLeastTheWholeMilliseconds) {
    auto run = run_runtime([] {
        // Starting half a tick in exposes a delay that merely counts tick boundaries: ten of them
        // would end after 9.5 ticks. The eleventh gives 10.5, which lies within the limits below.
        vcpu::spin(vcpu::kCyclesPerTick / 2);
        uint64_t start = vcpu::now();
        tovi_delay_ms(10);
        EXPECT_GE(vcpu::now() - start, 10 * vcpu::kCyclesPerTick);
        EXPECT_LT(vcpu::now() - start, 11 * vcpu::kCyclesPerTick);
        start = vcpu::now();
        tovi_delay_ms(0);
        EXPECT_EQ(vcpu::now(), start);
        tovi_delay_us(250);
        // Microsecond delays are exact to the cycle, at 64 cycles each: 250 take 16000.
        EXPECT_EQ(vcpu::now() - start, 250u * 64u);
    });
    EXPECT_RUN_OK(run);
}

TEST(Thread, StdoutIsSentToTheLogAtExit) {
    auto run = run_runtime([] {
        ToviThread* thread = tovi_thread_alloc_ex("Printer", 1024, [](void*) -> int32_t {
            // The 12 characters have no line end, so they reach the log only through the flush
            // when the thread exits.
            tovi_thread_stdout_write("partial line", 12);
            return 0;
        }, nullptr);
        tovi_thread_start(thread);
        tovi_thread_join(thread);
        tovi_thread_free(thread);
    });
    EXPECT_RUN_OK(run);
    EXPECT_TRUE(contains(run.output, "partial line")) << run.output;
}

TEST(Thread, HeapTracingReportsTheBalanceAtExit) {
    test::RuntimeOptions traced;
    traced.heap_track_mode = 3;
    auto run = run_runtime([] {
        ToviThread* balanced = tovi_thread_alloc_ex("Balanced", 1024, [](void*) -> int32_t {
            // Freed by the thread that allocated it, so the balance returns to zero.
            tovi_free(tovi_malloc(100));
            return 0;
        }, nullptr);
        ToviThread* leaky = tovi_thread_alloc_ex("Leaky", 1024, [](void*) -> int32_t {
            (void)tovi_malloc(100);
            return 0;
        }, nullptr);
        tovi_thread_start(balanced);
        tovi_thread_join(balanced);
        tovi_thread_start(leaky);
        tovi_thread_join(leaky);
    }, traced);
    EXPECT_RUN_OK(run);
    EXPECT_TRUE(contains(run.output, "[I][ToviThread] \x1b[0mBalanced allocation balance: 0\r\n")) << run.output;
    // The balance is 112 for a request of 100, so it counts the block as the heap accounts for it.
    // A leak is logged as an error, but the run still ends normally.
    EXPECT_TRUE(contains(run.output, "[E][ToviThread] \x1b[0mLeaky allocation balance: 112\r\n")) << run.output;
}
