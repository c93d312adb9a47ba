// Hot paths of the runtime on the simulated device: every benchmark runs inside a thread of
// the running system, so what is measured is the host time of the real kernel and heap.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <unistd.h>
#include <vector>

#include "core/kernel.h"
#include "core/memmgr.h"
#include "core/memmgr_heap.h"
#include "core/message_queue.h"
#include "core/mutex.h"
#include "core/semaphore.h"
#include "core/thread.h"
#include "core/timer.h"
#include "runtime_harness.h"
#include "vcpu.h"

namespace {

// Two threads of equal priority hand a token back and forth: two context switches per turn.
void BM_ContextSwitchRoundTrip(benchmark::State& state) {
    static ToviSemaphore* ping;
    static ToviSemaphore* pong;
    static volatile bool stop;
    ping = tovi_semaphore_alloc(1, 0);
    pong = tovi_semaphore_alloc(1, 0);
    stop = false;
    ToviThread* peer = tovi_thread_alloc_ex("Peer", 1024, [](void*) -> int32_t {
        for(;;) {
            tovi_semaphore_acquire(ping, ToviWaitForever);
            if(stop) return 0;
            tovi_semaphore_release(pong);
        }
    }, nullptr);
    tovi_thread_start(peer);
    for(auto _ : state) {
        tovi_semaphore_release(ping);
        tovi_semaphore_acquire(pong, ToviWaitForever);
    }
    stop = true;
    tovi_semaphore_release(ping);
    tovi_thread_join(peer);
    tovi_thread_free(peer);
}
BENCHMARK(BM_ContextSwitchRoundTrip);

// A put wakes a higher-priority reader that takes the message and blocks again.
void BM_MessageQueuePutGetPair(benchmark::State& state) {
    static ToviMessageQueue* queue;
    queue = tovi_message_queue_alloc(4, sizeof(uint32_t));
    ToviThread* reader = tovi_thread_alloc_ex("Reader", 1024, [](void*) -> int32_t {
        for(;;) {
            uint32_t v;
            tovi_message_queue_get(queue, &v, ToviWaitForever);
            if(v == 0) return 0;
        }
    }, nullptr);
    tovi_thread_set_priority(reader, ToviThreadPriorityHigh);
    tovi_thread_start(reader);
    uint32_t message = 1;
    for(auto _ : state) tovi_message_queue_put(queue, &message, ToviWaitForever);
    message = 0;
    tovi_message_queue_put(queue, &message, ToviWaitForever);
    tovi_thread_join(reader);
    tovi_thread_free(reader);
    tovi_message_queue_free(queue);
}
BENCHMARK(BM_MessageQueuePutGetPair);

void BM_MutexLockUnlock(benchmark::State& state) {
    ToviMutex* mutex = tovi_mutex_alloc(ToviMutexTypeNormal);
    for(auto _ : state) {
        tovi_mutex_acquire(mutex, ToviWaitForever);
        tovi_mutex_release(mutex);
    }
    tovi_mutex_free(mutex);
}
BENCHMARK(BM_MutexLockUnlock);

// First fit walks the free list: fragment the heap first, every other block freed.
void BM_MallocFreeFragmented(benchmark::State& state) {
    std::vector<void*> blocks;
    for(int i = 0; i < 400; i++) blocks.push_back(tovi_malloc(48 + (i % 7) * 16));
    for(size_t i = 0; i < blocks.size(); i += 2) tovi_free(blocks[i]);
    size_t size = static_cast<size_t>(state.range(0));
    for(auto _ : state) {
        void* p = tovi_malloc(size);
        benchmark::DoNotOptimize(p);
        tovi_free(p);
    }
    for(size_t i = 1; i < blocks.size(); i += 2) tovi_free(blocks[i]);
}
BENCHMARK(BM_MallocFreeFragmented)->RangeMultiplier(4)->Range(16, 1024);

// One virtual hour of an idle system whose only work is periodic timers.
void BM_IdleVirtualHour(benchmark::State& state) {
    static uint64_t fired;
    bool with_1ms_timer = state.range(0) != 0;
    for(auto _ : state) {
        fired = 0;
        ToviTimer* slow = tovi_timer_alloc([](void*) { fired++; }, ToviTimerTypePeriodic, nullptr);
        ToviTimer* fast = tovi_timer_alloc([](void*) { fired++; }, ToviTimerTypePeriodic, nullptr);
        tovi_timer_start(slow, 5000);
        if(with_1ms_timer) tovi_timer_start(fast, 1);
        tovi_delay_tick(3600u * 1000u);
        tovi_timer_stop(slow);
        tovi_timer_stop(fast);
        tovi_delay_tick(1);
    }
    state.counters["timer_callbacks"] = static_cast<double>(fired);
    state.counters["virtual_s"] = vcpu::seconds();
}
BENCHMARK(BM_IdleVirtualHour)->ArgName("with_1ms_timer")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

int bench_argc;
char** bench_argv;

} // namespace

int main(int argc, char** argv) {
    bench_argc = argc;
    bench_argv = argv;
    benchmark::Initialize(&bench_argc, bench_argv);
    // The system runs in this process: the benchmarks run in one of its threads.
    test::RuntimeOptions options;
    options.thread_name = "Bench";
    options.stack_size = 4096;
    test::run_runtime_here(
        [] {
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
            std::fflush(stdout);
            _exit(0);
        },
        options);
    return 0;
}
