/*
 * Brings up the runtime on the simulated device, either to run a test function in a thread or to
 * boot the whole image. Both ways first call prepare, which resets the CPU and writes the backup
 * registers that carry the options. run_runtime_here ends the process from the test thread, while
 * run_image ends it by a halt scheduled in virtual time.
 */
#include "runtime_harness.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "core/log.h"
#include "core/thread.h"
#include "ll_sim.h"
#include "stm32wb55_startup.h"
#include "tovi.h"
#include "tovi_hal_power.h"
#include "vcpu.h"

namespace {

// The thread entry is a lambda without captures, so it finds the body here. The pointer stays good
// because run_runtime_here never returns to the body's owner.
const std::function<void()>* current_body;

void prepare(const test::RuntimeOptions& options) {
    vcpu::reset();
    // A valid backup-domain header with the requested boot and heap-track modes.
    ll_sim::set_backup_register(0, 0x10F1);
    // Boot mode 3 with heap-track mode 0 gives 0x00030000; a boot mode above 15 would spill into
    // the heap-track bits.
    ll_sim::set_backup_register(1, (options.boot_mode << 16) | (options.heap_track_mode << 20));
}

void console_out(const uint8_t* data, size_t size, void*) {
    std::fwrite(data, 1, size, stdout);
}

} // namespace

extern "C" int vantrel_main(void);

namespace test {

void log_to_stdout() {
    tovi_log_add_handler({console_out, nullptr});
}

void run_runtime_here(const std::function<void()>& body, const RuntimeOptions& options) {
    prepare(options);
    current_body = &body;
    SystemInit();
    tovi_init();
    log_to_stdout();
    ToviThread* reaper = tovi_thread_alloc_ex("InitSrv", 1024, [](void*) -> int32_t { tovi_background(); }, nullptr);
    tovi_thread_set_priority(reaper, ToviThreadPriorityInit);
    tovi_thread_start(reaper);
    ToviThread* runner = tovi_thread_alloc_ex(
        options.thread_name, options.stack_size,
        [](void*) -> int32_t {
            (*current_body)();
            std::fflush(stdout);
            std::fflush(stderr);
            _exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        nullptr);
    tovi_thread_set_priority(runner, static_cast<ToviThreadPriority>(options.priority));
    tovi_thread_start(runner);
    if(options.insomnia) tovi_hal_power_insomnia_enter();
    tovi_run();
    std::abort();
}

DeviceRun run_runtime(const std::function<void()>& body, const RuntimeOptions& options) {
    return run_in_child([&] { run_runtime_here(body, options); });
}

DeviceRun run_image(uint32_t stop_after_ms, const RuntimeOptions& options) {
    return run_in_child([&] {
        prepare(options);
        // Scheduled before the reset handler takes over; the cast makes the product 64 bits wide,
        // so long runs do not overflow.
        vcpu::schedule_at(static_cast<uint64_t>(stop_after_ms) * vcpu::kCyclesPerTick, [] { vcpu::halt(0); });
        Reset_Handler();
    });
}

} // namespace test
