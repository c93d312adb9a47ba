// The JSON summary of a run (--report).
#pragma once

#include <string>
#include <vector>

#include "sim_boot.h"
#include "state_dir.h"

namespace sim {

struct RunSummary {
    std::string outcome;   // stop-condition, crash, deadlock, stall, time-limit, state-error, internal-error
    std::string stop;      // the stop condition asked for
    int exit_status = 0;
    std::vector<BootRecord> boots;
    uint64_t total_cycles = 0;
    state_dir::Bytes rtc; // rtc.bin at the end
    state_dir::Bytes option_bytes; // option_bytes.bin at the end
    std::string state_dir;
    bool temporary_state = false;
    std::string crash_message;
    std::string error;
};

// How the update ended, from the updater's console lines of the last boot it ran in.
struct Updater {
    std::string result; // "success", "failure", "unfinished"; "" when the updater never ran
    int boot = -1;
    int stage = -1;
    std::string stage_text; // the screen's text for the stage
    std::string status;     // the screen's status text: the failure's, or the stage's
    std::string checkpoint; // "#[S-P]" of a failure
};
Updater updater_result(const std::vector<BootRecord>& boots);

std::string report_json(const RunSummary& summary);

} // namespace sim
