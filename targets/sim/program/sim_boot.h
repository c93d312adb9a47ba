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
    unsigned index = 0;      // boots before this one
    uint64_t time_limit = 0; // cycles from this boot's reset
    uint64_t stop_at = 0;    // 0: none
    uint64_t start = 0;      // cycles of the run before this boot (SD insertion and removal times)
    uint64_t flash_ops_before = 0;  // flash operations completed in the run before this boot
    bool flash_cut_done = false;    // the --power-cut-after-flash-ops cut has happened
    std::vector<bool> script_done;  // per script action: it ran in an earlier boot
    unsigned stage_shots_before = 0;      // --screenshot-dir files written by earlier boots
    std::vector<uint8_t> last_stage;      // the frame of the last of them
    uint32_t reset_flags = 0;             // RCC_CSR's reset flags at this boot's start
};

// What the child reports back.
struct BootRecord {
    int status = -1;
    uint64_t cycles = 0;
    uint64_t heap_total = 0;
    uint64_t heap_min_free = 0;
    int64_t startup_complete = -1; // cycle of "Startup complete" on the console
    std::string reset_cause;
    uint32_t reset_flags_at_start = 0, reset_flags_at_end = 0; // RCC_CSR's
    std::string crash_message;
    bool started = false; // the image ran (false: the boot was refused before it began)
    std::string state_error;
    std::string usage_error; // an input named on the command line could not be used
    std::vector<std::string> lights;
    uint64_t sd_blocks_read = 0;
    std::vector<uint8_t> screen; // the display at the end of the boot (page layout)
    std::string power_cut;       // empty, "flash-ops" or "script": the boot ended in a power cut
    uint64_t flash_erases = 0, flash_rows = 0, flash_double_words = 0, flash_option_programs = 0;
    uint64_t flash_busy_cycles = 0;
    std::string radio;           // the radio core's state at the end, as radio.json
    std::vector<size_t> script_done; // script actions that ran in this boot
    std::vector<std::string> script_errors;
    uint64_t display_frames = 0;          // full frames the display received
    std::vector<std::string> stage_shots; // --screenshot-dir files written in this boot
    std::vector<uint8_t> last_stage;      // the frame of the last stage written so far
    struct Stack {
        std::string thread;
        uint32_t size = 0, min_free = 0; // declared bytes, bytes never used
    };
    std::vector<Stack> stacks; // every thread of the boot, in the order they started
    int updater_stage = -1;      // the updater's last stage on the console (-1: it did not run)
    std::string updater_failure; // its failure as the screen shows it, "TEXT #[S-P]"
    std::string gdb;           // --gdb: the debugging session as the boot left it
    uint64_t flash_operations() const { return flash_erases + flash_rows + flash_double_words; }
};

// Whether (and how) the boots draw the screen on standard output.
void set_terminal_screen(bool draw, const TerminalScreen& screen);
// Whether the boots read the keyboard (--realtime on a terminal prepared by keyboard_prepare).
void set_keyboard(bool enabled);

// Runs one boot in a forked child and returns its record.
BootRecord run_boot(const Options& options, const std::string& state_path, const BootPlan& plan);

} // namespace sim
