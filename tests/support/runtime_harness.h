// Runs test code as a thread of the runtime on the simulated device: the real kernel, heap,
// log and vector table, with the reaper thread running as at start-up.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "device_run.h"

namespace test {

struct RuntimeOptions {
    uint32_t boot_mode = 3;       // the RTC boot mode (3: update)
    uint32_t heap_track_mode = 0; // the RTC heap-track mode
    uint32_t priority = 16;
    uint32_t stack_size = 4096;
    const char* thread_name = "TestSrv";
    bool insomnia = true; // as the image's main: the idle hook never sleeps deeply
};

// Starts the runtime in a child process and runs `body` in a thread; the child ends when
// the body returns (status 1 if an expectation failed in it).
DeviceRun run_runtime(const std::function<void()>& body, const RuntimeOptions& options = {});

// The same, in this process (for benchmarks); does not return.
[[noreturn]] void run_runtime_here(const std::function<void()>& body, const RuntimeOptions& options = {});

// Boots the image from its reset handler in a child process and stops the device at
// `stop_after_ms` of virtual time.
DeviceRun run_image(uint32_t stop_after_ms, const RuntimeOptions& options = {});

// Adds a log handler that writes to standard output (and so into DeviceRun::output).
void log_to_stdout();

} // namespace test
