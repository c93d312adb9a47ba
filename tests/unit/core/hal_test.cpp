/*
 * Checks the hardware layer and the kernel's idle by running short bodies in the simulated runtime
 * and judging them from inside and from outside. Inside a body, the simulated processor is asked
 * for its state or made to raise interrupts and faults. After it, the exit status and the output
 * show whether the run ended well or in the expected crash report. An interrupt is first set
 * pending and then taken by an explicit call where a test needs its handler to run at a known
 * point. Some pool and idle tests start the runtime with changed options.
 */
#include <string>

#include "core/kernel.h"
#include "core/memmgr.h"
#include "core/thread.h"
#include "ipcc.h"
#include "ll/ll_cortex.h"
#include "ll/ll_exti.h"
#include "ll_sim.h"
#include "test_util.h"
#include "tovi_hal_cortex.h"
#include "tovi_hal_interrupt.h"
#include "tovi_hal_memory.h"

using test::run_runtime;

TEST(Interrupt, RegistryChecks) {
    auto ok = run_runtime([] {
        auto isr = [](void*) {};
        tovi_hal_interrupt_set_isr_ex(ToviHalInterruptIdDma2Ch6, ToviHalInterruptPriorityKamiSama, isr, nullptr);
        EXPECT_EQ(ll_nvic_get_priority(60), 4u); // 10 - 6
        tovi_hal_interrupt_set_isr(ToviHalInterruptIdDma2Ch6, nullptr, nullptr);
        tovi_hal_interrupt_set_isr(ToviHalInterruptIdDma2Ch6, nullptr, nullptr); // detaching twice is fine
        // The level is 10 minus the priority, and Lowest counts as -3, which gives 13.
        tovi_hal_interrupt_set_isr_ex(ToviHalInterruptIdDma2Ch7, ToviHalInterruptPriorityLowest, isr, nullptr);
        EXPECT_EQ(ll_nvic_get_priority(61), 13u);
        EXPECT_TRUE(ll_nvic_is_enabled(61));
    });
    EXPECT_RUN_OK(ok);
    auto isr = [](void*) {};
    (void)isr;
    // A vector that has a handler takes no second one; a check stops the system instead of
    // replacing the first.
    expect_crash(run_runtime([] {
        tovi_hal_interrupt_set_isr(ToviHalInterruptIdHsem, [](void*) {}, nullptr);
        tovi_hal_interrupt_set_isr(ToviHalInterruptIdHsem, [](void*) {}, nullptr);
    }), "tovi_check failed");
    expect_crash(run_runtime([] {
        // The priority 4 and, below, the vector id 26 are cast in from outside the accepted
        // values, and a check catches both.
        tovi_hal_interrupt_set_isr_ex(ToviHalInterruptIdHsem, static_cast<ToviHalInterruptPriority>(4), [](void*) {},
                                      nullptr);
    }), "tovi_check failed");
    expect_crash(run_runtime([] {
        tovi_hal_interrupt_set_isr(static_cast<ToviHalInterruptId>(26), [](void*) {}, nullptr);
    }), "tovi_check failed");
}

// Exception numbers are interrupt numbers plus 16, so 60 is interrupt 44 here and not the
// interrupt 60 whose priority is read above. Numbers 1, 7 and 79 have no name and give null.
TEST(Interrupt, NamesByExceptionNumber) {
    EXPECT_STREQ(tovi_hal_interrupt_get_name(15), "SysTick");
    EXPECT_STREQ(tovi_hal_interrupt_get_name(2), "NMI");
    EXPECT_STREQ(tovi_hal_interrupt_get_name(78), "DMAMUX1_OVR");
    EXPECT_STREQ(tovi_hal_interrupt_get_name(60), "IPCC_C1_RX");
    EXPECT_EQ(tovi_hal_interrupt_get_name(7), nullptr);
    EXPECT_EQ(tovi_hal_interrupt_get_name(79), nullptr);
    EXPECT_EQ(tovi_hal_interrupt_get_name(1), nullptr);
}

TEST(Interrupt, UnhandledVectorsAndMissingHandlersCrash) {
    // WWDG has no driver: the default handler.
    expect_crash(run_runtime([] {
        // A vector must be both enabled and pending before take_interrupts runs its handler.
        vcpu::set_enabled(vcpu::exception_of_irq(0), true);
        vcpu::set_pending(vcpu::exception_of_irq(0));
        vcpu::take_interrupts();
    }), "[ISR WWDG] NotImplemented");
    // A registry vector that fires with nothing attached.
    expect_crash(run_runtime([] {
        // The vector is enabled in the processor directly, past the registry, so it can fire with
        // no handler attached.
        vcpu::set_enabled(vcpu::exception_of_irq(46), true);
        vcpu::set_pending(vcpu::exception_of_irq(46));
        vcpu::take_interrupts();
    }), "[ISR HSEM] tovi_check failed");
}

struct FaultCase {
    uint32_t exception;
    bool mmfar_valid;
    uint32_t mmfar;
    bool stacking;
    const char* message;
};

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, BecomeCrashReportsNamingThem) {
    static FaultCase c;
    c = GetParam();
    auto run = run_runtime([] {
        // The fault status has to be in place before the fault is raised, as the crash message
        // depends on it.
        vcpu::fault_status() = {c.mmfar_valid, c.mmfar, c.stacking};
        vcpu::raise_fault(c.exception);
    });
    expect_crash(run, c.message);
}

// Memory faults are told apart by address and cause: a valid address of 0x10 counts as null,
// 0x20001000 as an MPU fault, and without an address a fault during stacking points to the stack.
// Exception 70 is interrupt 54, the FPU's.
INSTANTIATE_TEST_SUITE_P(
    Table, Faults,
    ::testing::Values(FaultCase{4, true, 0x10, false, "NULL pointer dereference"},
                      FaultCase{4, true, 0x20001000, false, "MPU fault, possibly stack overflow"},
                      FaultCase{4, false, 0, true, "MemManage fault, possibly stack overflow"},
                      FaultCase{4, false, 0, false, "] MemManage"}, FaultCase{3, false, 0, false, "HardFault"},
                      FaultCase{5, false, 0, false, "BusFault"}, FaultCase{6, false, 0, false, "UsageFault"},
                      FaultCase{70, false, 0, false, "FpuFault"}));

TEST(Cortex, DelaysAndTimersRunOnTheCycleCounter) {
    auto run = run_runtime([] {
        EXPECT_EQ(tovi_hal_cortex_instructions_per_microsecond(), 64u);
        uint64_t t0 = vcpu::now();
        tovi_hal_cortex_delay_us(1500);
        EXPECT_EQ(vcpu::now() - t0, 1500u * 64u);
        ToviHalCortexTimer timer = tovi_hal_cortex_timer_get(300);
        int polls = 0;
        while(!tovi_hal_cortex_timer_is_expired(timer)) polls++;
        EXPECT_GE(vcpu::now() - t0, (1500u + 300u) * 64u);
        EXPECT_GE(polls, 1);
    });
    EXPECT_RUN_OK(run);
    // 0xFFFFFFFF / 64 is 67108863 microseconds. Times 64 that still fits 32 bits, yet the check
    // refuses it, so callers must stay below this value.
    expect_crash(run_runtime([] { tovi_hal_cortex_delay_us(0xFFFFFFFFu / 64u); }), "tovi_check failed");
    expect_crash(run_runtime([] { tovi_hal_cortex_timer_get(0xFFFFFFFFu / 64u); }), "tovi_check failed");
}

TEST(MemoryPool, DisabledOutsideNormalBootSoServicesComeFromTheHeap) {
    auto run = run_runtime([] {
        tovi_hal_memory_init();
        EXPECT_EQ(tovi_hal_memory_alloc(64), nullptr);
        size_t before = memmgr_get_free_heap();
        void* p = memmgr_alloc_from_pool(64);
        // The 64 bytes cost 72 of the free heap; the other 8 are the heap's own overhead.
        EXPECT_EQ(memmgr_get_free_heap(), before - 72);
        EXPECT_GE(reinterpret_cast<uintptr_t>(p), 0x20000000u);
        EXPECT_LT(reinterpret_cast<uintptr_t>(p), 0x20030000u);
    });
    EXPECT_RUN_OK(run);
    EXPECT_FALSE(contains(run.output, "SRAM2A"));
}

TEST(MemoryPool, NormalBootUsesSram2AndFallsBackWhenFull) {
    test::RuntimeOptions normal;
    normal.boot_mode = 0;
    auto run = run_runtime([] {
        tovi_hal_memory_init();
        uint8_t* a = static_cast<uint8_t*>(tovi_hal_memory_alloc(1024));
        uint8_t* b = static_cast<uint8_t*>(tovi_hal_memory_alloc(16));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(b, a + 1024); // a bump allocator, no header
        EXPECT_GE(reinterpret_cast<uintptr_t>(a), 0x20030000u);
        // SRAM2A first until it is used up, then SRAM2B (8 KB here), then the heap.
        EXPECT_EQ(tovi_hal_memory_alloc(17312 - 1040), b + 16);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(tovi_hal_memory_alloc(8 * 1024)), 0x20038000u);
        EXPECT_EQ(tovi_hal_memory_alloc(4), nullptr);
        void* big = memmgr_alloc_from_pool(64);
        EXPECT_LT(reinterpret_cast<uintptr_t>(big), 0x20030000u);
    }, normal);
    EXPECT_RUN_OK(run);
    // One "0x" before the address, whatever the C library does with %p.
    EXPECT_TRUE(contains(run.output, "[I][ToviHalMemory] \x1b[0mSRAM2B: 0x20038000, 8192")) << run.output;
    EXPECT_FALSE(contains(run.output, "0x0x")) << run.output;
    EXPECT_TRUE(contains(run.output, "SRAM2A clear"));
    EXPECT_TRUE(contains(run.output, "[I][ToviHalMemory] \x1b[0mEnabled"));
}

TEST(MemoryPool, WorkaroundAndNoSram2) {
    test::RuntimeOptions normal;
    normal.boot_mode = 0;
    auto run = run_runtime([] {
        ll_sim::set_secure_sram(0, 0);
        tovi_hal_memory_init();
        EXPECT_EQ(tovi_hal_memory_alloc(4), nullptr);
    }, normal);
    EXPECT_RUN_OK(run);
    EXPECT_TRUE(contains(run.output, "No SRAM2 available")) << run.output;
    auto shifted = run_runtime([] {
        ll_sim::set_secure_sram(20, 14);
        tovi_hal_memory_init();
    }, normal);
    EXPECT_TRUE(contains(shifted.output, "SNBRSA workaround")) << shifted.output;
    EXPECT_TRUE(contains(shifted.output, ", 12288")) << shifted.output;
}

TEST(MemoryPool, AllocationFromAnInterruptCrashes) {
    expect_crash(run_runtime([] {
        tovi_hal_interrupt_set_isr(ToviHalInterruptIdLpTim2, [](void*) { tovi_hal_memory_alloc(4); }, nullptr);
        // Attaching the handler also enabled the vector, so setting it pending is enough.
        vcpu::set_pending(vcpu::exception_of_irq(48));
        vcpu::take_interrupts();
    }), "memmgt in ISR");
}

TEST(TicklessIdle, SleepsInBoundedStepsAndKeepsTheTickCount) {
    test::RuntimeOptions sleepy;
    sleepy.insomnia = false;
    auto run = run_runtime([] {
        tovi_delay_tick(5000);
        EXPECT_EQ(tovi_get_tick(), 5000u);
        // At most 1998 ticks per sleep: three sleeps at least, each re-evaluated by the kernel.
        EXPECT_GE(ll_sim::lptim_single_shots(), 3u);
        // 1998 ticks are 1998 * 32768 / 1000 = 65470 timer counts, and the reload is one less,
        // 65469, which fits in 16 bits.
        EXPECT_LE(ll_sim::lptim_longest_autoreload(), 1998u * 32768u / 1000u - 1u);
        // The low-power timer's rounding lets the tick lag real time by a little.
        EXPECT_GE(vcpu::now(), 5000u * vcpu::kCyclesPerTick);
        EXPECT_LT(vcpu::now(), 5010u * vcpu::kCyclesPerTick);
    }, sleepy);
    EXPECT_RUN_OK(run);
}

// A message to the radio core raises its wake-up line (41), whose pending bit this core never
// clears: the sleeps must go on after it.
TEST(TicklessIdle, AMessageToTheRadioCoreDoesNotEndTheSleeps) {
    test::RuntimeOptions sleepy;
    sleepy.insomnia = false;
    auto run = run_runtime([] {
        // The line latches a rising edge once this trigger is selected, so it must precede the
        // message.
        ll_exti_enable_rising_trigger(41);
        sim::ipcc::c1_set(1u);
        ASSERT_TRUE(ll_exti_pending_word(1) & (1u << 9));
        tovi_delay_tick(5000);
        EXPECT_EQ(tovi_get_tick(), 5000u);
        EXPECT_GE(ll_sim::lptim_single_shots(), 3u);
    }, sleepy);
    EXPECT_RUN_OK(run);
}

TEST(Faults, AWildWriteOnTheHostEndsInTheImagesCrashReport) {
    auto run = run_runtime([] {
        // Volatile keeps the compiler from dropping a write that nothing reads.
        volatile uint32_t* address = reinterpret_cast<volatile uint32_t*>(uintptr_t{0x10});
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds" // the wild write is the point
        *address = 1;
#pragma GCC diagnostic pop
    });
    // The fault handler runs as an exception, as on the device.
    expect_crash(run, "[CRASH][ISR MemMgmt] NULL pointer dereference");
}

namespace {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion" // it ends in the stack guard
// There is no end condition. The volatile array, read again after the call returns, keeps the
// compiler from turning the recursion into a loop, so a level takes at least 4096 bytes of stack
// and the guard is soon hit.
int recurse(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    return recurse(depth + 1) + frame[0];
}
#pragma GCC diagnostic pop
} // namespace

TEST(Faults, ATaskRunningOffItsHostStackIsAStackOverflow) {
    auto run = run_runtime([] { recurse(0); });
    expect_crash(run, "MemManage fault, possibly stack overflow");
}
