// Runs libFuzzer's driver inside a thread of the running system, so that every input goes
// through the real kernel, heap and services on the simulated device. The system starts
// once per process and each target puts its models back before every input, which keeps
// executions per second high. Shared by the targets of cmake/RuntimeFuzz.cmake; included by
// exactly one file of each target.
#pragma once

#include <cstdint>
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "core/memmgr.h"
#include "runtime_harness.h"
#include "vcpu.h"

extern "C" int LLVMFuzzerRunDriver(int* argc, char*** argv, int (*callback)(const uint8_t* data, size_t size));

// The task contexts are owned by task records in the simulated SRAM, which the host's leak
// checker does not scan; they live until the process ends.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:vcpu::context_create\n";
}

namespace fuzz_runtime {

// Ends the input as a crash that libFuzzer records (the device's own exits are silent).
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    __builtin_trap();
}

// The heap must be back where it was after every input: a leak on the device's 75 KB heap
// is a failure that only shows after many updates.
class HeapBalance {
public:
    HeapBalance() : free_before_(memmgr_get_free_heap()) {}
    ~HeapBalance() {
        if(memmgr_get_free_heap() != free_before_) fail("heap not balanced after the input");
    }

private:
    size_t free_before_;
};

// libFuzzer's handlers (timeout, interrupt, crash reports) run on whatever stack is current:
// most often a task's, whose small size and guard would turn the report into the device's
// stack fault. Once the driver has installed them, they move to the signal stack.
inline void handlers_on_signal_stack() {
    for(int sig : {SIGALRM, SIGINT, SIGTERM, SIGUSR1, SIGUSR2, SIGXFSZ, SIGFPE, SIGILL, SIGABRT, SIGTRAP}) {
        struct sigaction action{};
        if(sigaction(sig, nullptr, &action) != 0) continue;
        if(action.sa_handler == SIG_DFL || action.sa_handler == SIG_IGN || (action.sa_flags & SA_ONSTACK)) continue;
        action.sa_flags |= SA_ONSTACK;
        sigaction(sig, &action, nullptr);
    }
}

struct Driver {
    void (*setup)();
    int (*one_input)(const uint8_t* data, size_t size);
};

inline int run(int argc, char** argv, const Driver& driver) {
    static int s_argc;
    static char** s_argv;
    static Driver s_driver;
    s_argc = argc;
    s_argv = argv;
    s_driver = driver;
    test::RuntimeOptions options;
    options.thread_name = "FuzzSrv";
    test::run_runtime_here(
        [] {
            // A crash report, a deadlock or a reset of the device ends the input as a crash.
            vcpu::on_halt([](int status) {
                if(status != 0) {
                    std::fprintf(stderr, "device halted with status %d\n", status);
                    __builtin_trap();
                }
            });
            s_driver.setup();
            int rc = LLVMFuzzerRunDriver(&s_argc, &s_argv, [](const uint8_t* data, size_t size) {
                static bool moved = false;
                if(!moved) {
                    moved = true;
                    handlers_on_signal_stack();
                }
                return s_driver.one_input(data, size);
            });
            std::fflush(stdout);
            std::fflush(stderr);
            _exit(rc);
        },
        options);
}

} // namespace fuzz_runtime
