// vantrel-sim's exit statuses, each value written once: the device's own stops are the
// virtual CPU's and the board's, the rest the tool's. A boot's child ends with one of these,
// or with vcpu::ExitReset or vcpu::ExitInterrupted, which the supervisor turns into the next
// boot or into ExitInterrupted.
#pragma once

#include "board.h"
#include "vcpu.h"

namespace sim {

enum Exit : int {
    ExitOk = 0,
    ExitInternal = 1,
    ExitUsage = 2,
    ExitCrash = vcpu::ExitCrash,
    ExitDeadlock = vcpu::ExitDeadlock,
    ExitTimeLimit = vcpu::ExitTimeLimit,
    ExitState = 7,
    ExitUnmodelled = board::kExitUnmodelled,
    ExitStall = vcpu::ExitStall,
    ExitKilled = 10,       // GDB's kill
    ExitInterrupted = 130, // Ctrl-C, as a shell counts a process SIGINT ended
};

// A boot's child status says one thing only.
constexpr bool exit_statuses_distinct() {
    const int all[] = {ExitOk,   ExitInternal, ExitUsage,  ExitCrash,       ExitDeadlock,     ExitTimeLimit,
                       ExitState, ExitUnmodelled, ExitStall, ExitKilled, vcpu::ExitReset, vcpu::ExitInterrupted};
    for(int a : all) {
        int same = 0;
        for(int b : all) same += a == b;
        if(same != 1) return false;
    }
    return true;
}
static_assert(exit_statuses_distinct(), "every exit status of a boot is its own");

} // namespace sim
