// Runs libFuzzer's driver inside a thread of the running system, so that every input goes
// through the real kernel, heap and services on the simulated device. The system starts
// once per process and each target puts its models back before every input, which keeps
// executions per second high. Shared by the targets of cmake/RuntimeFuzz.cmake; included by
// exactly one file of each target.
#pragma once

#include <chrono>
#include <cstdint>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

// A device halt (a crash report, a failed check, a deadlock) is an outcome the targets expect
// and move on from: the fuzzing process runs as a child of this one, and a halt saves its
// input as ARTIFACT_PREFIX/halt-HASH, says so in one line and ends the child with this status;
// the parent starts a new one on the same corpus with the runs and time that are left. A
// broken invariant of the target still stops the run as a crash. Replaying files, merging
// and libFuzzer's own fork modes run unsupervised: there a halt is a crash.
constexpr int kHaltStatus = 87;

// What a child shares with its parent.
struct Shared {
    uint64_t inputs;   // inputs this child ran
    char halted[32];   // the artifact name of the input that halted it
};

struct Supervision {
    bool on = false;
    std::string artifact_prefix;
    const uint8_t* data = nullptr; // the input running
    size_t size = 0;
    Shared* shared = nullptr;
};

inline Supervision& supervision() {
    static Supervision s;
    return s;
}

inline std::string option_value(int argc, char** argv, const char* name) {
    const size_t n = std::strlen(name);
    std::string value;
    for(int i = 1; i < argc; i++)
        if(std::strncmp(argv[i], name, n) == 0 && argv[i][n] == '=') value = argv[i] + n + 1;
    return value;
}

inline bool supervisable(int argc, char** argv) {
    for(int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        for(const char* own : {"-merge=", "-merge_inner=", "-merge_control_file=", "-fork=", "-jobs=", "-workers=",
                               "-minimize_crash=", "-help="})
            if(a.rfind(own, 0) == 0 && a != std::string(own) + "0") return false;
        struct stat st{};
        if(a[0] != '-' && ::stat(a.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return false;
    }
    return true;
}

// In a supervised child, from the halt hook: the input goes to its artifact.
[[noreturn]] inline void halted_on_input(int status) {
    Supervision& s = supervision();
    uint64_t hash = 1469598103934665603ull; // FNV-1a
    for(size_t i = 0; i < s.size; i++) hash = (hash ^ s.data[i]) * 1099511628211ull;
    std::snprintf(s.shared->halted, sizeof s.shared->halted, "halt-%016llx", static_cast<unsigned long long>(hash));
    const std::string path = s.artifact_prefix + s.shared->halted;
    if(std::FILE* f = std::fopen(path.c_str(), "wb")) {
        if(s.size) std::fwrite(s.data, 1, s.size, f);
        std::fclose(f);
    }
    std::fprintf(stderr, "device halted with status %d on an input, saved as %s: the target goes on\n", status,
                 path.c_str());
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(kHaltStatus);
}

inline pid_t supervised_child = 0;

// Returns true in a child, which goes on with `args`; in the parent it returns false once
// the run is over, with its exit status. A halt while a child replays the corpus (a seed
// that halts, read again by every new child) ends the run with kHaltStatus.
inline bool supervise(int argc, char** argv, std::vector<std::string>& args, int& exit_status) {
    Supervision& s = supervision();
    s.artifact_prefix = option_value(argc, argv, "-artifact_prefix");
    void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    args.assign(argv, argv + argc);
    if(memory == MAP_FAILED) return true; // unsupervised
    s.shared = static_cast<Shared*>(memory);
    const std::string runs = option_value(argc, argv, "-runs"), time = option_value(argc, argv, "-max_total_time");
    long long runs_left = runs.empty() ? -1 : std::atoll(runs.c_str());
    const long long time_limit = time.empty() ? 0 : std::atoll(time.c_str());
    const auto start = std::chrono::steady_clock::now();
    for(bool first = true;; first = false) {
        if(!first) {
            const long long elapsed =
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
            if((time_limit > 0 && elapsed >= time_limit) || runs_left == 0) {
                exit_status = 0;
                return false;
            }
            for(std::string& a : args) {
                if(a.rfind("-runs=", 0) == 0) a = "-runs=" + std::to_string(runs_left);
                // A fixed seed moves on too: the new child must not walk the same inputs again.
                if(a.rfind("-seed=", 0) == 0) a = "-seed=" + std::to_string(std::atoll(a.c_str() + 6) + 1);
                if(a.rfind("-max_total_time=", 0) == 0) a = "-max_total_time=" + std::to_string(time_limit - elapsed);
            }
        }
        // The inputs a new child replays first: the files of the corpus folders, and the
        // empty input. A halt among them would come back in every child.
        uint64_t seeds = 1;
        for(const std::string& a : args)
            if(a[0] != '-')
                if(DIR* d = opendir(a.c_str())) {
                    while(dirent* e = readdir(d)) seeds += e->d_name[0] != '.';
                    closedir(d);
                }
        *s.shared = Shared{};
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t pid = fork();
        if(pid < 0) return true; // unsupervised
        if(pid == 0) {
            s.on = true;
            return true;
        }
        supervised_child = pid;
        for(int sig : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction forward{};
            forward.sa_handler = [](int number) {
                if(supervised_child > 0) ::kill(supervised_child, number);
            };
            sigemptyset(&forward.sa_mask);
            sigaction(sig, &forward, nullptr);
        }
        int status = 0;
        while(waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if(!WIFEXITED(status) || WEXITSTATUS(status) != kHaltStatus) {
            exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return false;
        }
        if(runs_left > 0)
            runs_left = s.shared->inputs >= static_cast<uint64_t>(runs_left) ? 0 : runs_left - static_cast<long long>(s.shared->inputs);
        if(s.shared->inputs <= seeds) {
            std::fprintf(stderr, "a seed of the corpus halts the device (%s): the run ends\n", s.shared->halted);
            exit_status = kHaltStatus;
            return false;
        }
    }
}

inline int run(int argc, char** argv, const Driver& driver) {
    static int s_argc;
    static char** s_argv;
    static Driver s_driver;
    static std::vector<std::string> args;
    static std::vector<char*> pointers;
    args.assign(argv, argv + argc);
    if(supervisable(argc, argv)) {
        int exit_status = 0;
        if(!supervise(argc, argv, args, exit_status)) return exit_status;
    }
    for(std::string& a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    s_argc = argc;
    s_argv = pointers.data();
    s_driver = driver;
    test::RuntimeOptions options;
    options.thread_name = "FuzzSrv";
    test::run_runtime_here(
        [] {
            // A crash report, a deadlock or a reset of the device: see kHaltStatus.
            vcpu::on_halt([](int status) {
                if(status == 0) return;
                if(supervision().on) halted_on_input(status);
                std::fprintf(stderr, "device halted with status %d\n", status);
                __builtin_trap();
            });
            s_driver.setup();
            int rc = LLVMFuzzerRunDriver(&s_argc, &s_argv, [](const uint8_t* data, size_t size) {
                static bool moved = false;
                if(!moved) {
                    moved = true;
                    handlers_on_signal_stack();
                }
                Supervision& supervised = supervision();
                supervised.data = data;
                supervised.size = size;
                if(supervised.shared) supervised.shared->inputs++;
                return s_driver.one_input(data, size);
            });
            std::fflush(stdout);
            std::fflush(stderr);
            _exit(rc);
        },
        options);
}

} // namespace fuzz_runtime
