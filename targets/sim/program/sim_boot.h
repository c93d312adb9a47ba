// One boot of the simulated device, in a child process of the supervisor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim_display.h"
#include "sim_options.h"

namespace sim {

struct BootPlan {
    bool first = true;
    uint64_t time_limit = 0; // cycles from this boot's reset
    uint64_t stop_at = 0;    // 0: none
    uint64_t start = 0;      // cycles of the run before this boot (SD insertion and removal times)
};

// What the child reports back.
struct BootRecord {
    int status = -1;
    uint64_t cycles = 0;
    uint64_t heap_total = 0;
    uint64_t heap_min_free = 0;
    int64_t startup_complete = -1; // cycle of "Startup complete" on the console
    std::string reset_cause;
    std::string crash_message;
    std::string state_error;
    std::vector<std::string> lights;
    uint64_t sd_blocks_read = 0;
    std::vector<uint8_t> screen; // the display at the end of the boot (page layout)
};

// Whether (and how) the boots draw the screen on standard output.
void set_terminal_screen(bool draw, const TerminalScreen& screen);

// Runs one boot in a forked child and returns its record.
BootRecord run_boot(const Options& options, const std::string& state_path, const BootPlan& plan);

} // namespace sim
