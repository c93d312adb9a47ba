// The command line of vantrel-sim.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rtc_model.h"
#include "sim_exit.h"
#include "sim_display.h"
#include "sim_script.h"
#include "state_device.h"

namespace sim {

enum class Until { None, Reset, NormalBoot, PostUpdate, Time };

struct Options {
    std::string state_dir; // empty: a temporary device
    std::string log_file;  // empty: standard output
    bool log_colour = false; // keep the console's colour codes in the log file
    std::string report_file;
    Until until = Until::None;
    uint64_t until_cycles = 0;
    uint64_t max_cycles = 30ull * 60 * 64'000'000; // 30 minutes
    bool realtime = false;
    double stall_limit_s = 10; // processor time without progress before a spinning device stops; 0: never
    state_device::Factory factory;
    std::string factory_radio; // radio.json of a new device: "M.m.s.b.r:T" or "none"; empty: default
    // One power cut in the run, when this many flash operations have completed.
    bool power_cut_given = false;
    uint64_t power_cut_after_flash_ops = 0;
    std::string script_file;
    std::vector<ScriptAction> script;
    rtc_model::LseFault lse_fault = rtc_model::LseFault::None;
    enum class HseFault { None, Dead, Css } hse_fault = HseFault::None;
    bool radio_flash_hold_given = false;
    uint64_t radio_flash_hold_cycles = 0; // the wireless stack's hold of CPU1's flash requests
    bool radio_flash_hold_suspends = false; // by suspending CPU1's operations, not semaphore 6
    // SD card: an image in the slot from the start or from sd_insert_at, out at sd_remove_at.
    std::string sd_image;
    bool sd_insert_given = false, sd_remove_given = false;
    uint64_t sd_insert_at = 0, sd_remove_at = 0;
    bool quiet = false;
    DisplayOutput display = DisplayOutput::Auto; // Auto: ascii when stdout is a terminal
    std::string screenshot;                      // the final screen, PNG or PBM
    std::string screenshot_dir;                  // a numbered PNG per stage of the screen
    std::string image; // the microcontroller image (ELF) to run on the emulated processor
    int gdb_port = -1; // --gdb: the loopback port GDB connects to (0: any free one); -1: none
    std::string trace_file;                      // the run's timeline (trace-event JSON)
    bool help = false;
    bool version = false;
};

// Parses argv; on failure returns nullopt with a one-line `error`.
std::optional<Options> parse_options(int argc, char** argv, std::string& error);
// "90s", "500ms", "2min", "1h", "1.5s"; a plain number is seconds. False if malformed.
bool parse_duration(const std::string& text, uint64_t& cycles);
const char* usage_text();
// Whether `path` can be a card: a readable regular file of at least one 512-byte block.
bool usable_sd_image(const std::string& path, std::string& error);

} // namespace sim
