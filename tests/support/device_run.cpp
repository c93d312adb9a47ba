#include "device_run.h"

#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

namespace test {

DeviceRun run_in_child(const std::function<void()>& body) {
    std::fflush(stdout);
    std::fflush(stderr);
    int fds[2];
    if(pipe(fds) != 0) return {};
    pid_t pid = fork();
    if(pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        close(fds[1]);
        // A run that never ends is a fault of its own; this bounds it without timing it.
        alarm(120);
        body();
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    close(fds[1]);
    DeviceRun run;
    char buffer[4096];
    ssize_t n;
    while((n = read(fds[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return run;
}

} // namespace test
