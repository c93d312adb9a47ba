// The command line of vantrel-sim.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "rtc_model.h"
#include "state_device.h"

namespace sim {

enum class Until { None, Reset, NormalBoot, PostUpdate, Time };

struct Options {
    std::string state_dir; // empty: a temporary device
    std::string log_file;  // empty: standard output
    std::string report_file;
    Until until = Until::None;
    uint64_t until_cycles = 0;
    uint64_t max_cycles = 30ull * 60 * 64'000'000; // 30 minutes
    bool realtime = false;
    state_device::Factory factory;
    rtc_model::LseFault lse_fault = rtc_model::LseFault::None;
    bool quiet = false;
    bool help = false;
};

// Exit statuses.
enum Exit : int {
    ExitOk = 0,
    ExitInternal = 1,
    ExitUsage = 2,
    ExitCrash = 3,
    ExitDeadlock = 4,
    ExitTimeLimit = 5,
    ExitState = 7,
};

// Parses argv; on failure returns nullopt with a one-line `error`.
std::optional<Options> parse_options(int argc, char** argv, std::string& error);
// "90s", "500ms", "2min", "1h", "1.5s"; a plain number is seconds. False if malformed.
bool parse_duration(const std::string& text, uint64_t& cycles);
const char* usage_text();

} // namespace sim
