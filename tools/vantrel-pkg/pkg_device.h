// The device a package is judged for: a factory device by default, the device in a simulator
// state directory (--state DIR), or one described by options.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "update_check.h"

namespace vantrel_pkg {

struct DeviceState {
    std::string description; // "a factory device", "the device in DIR"
    uint32_t hw_target = 0;
    std::array<uint32_t, 16> option_words{}; // as stored
    uint32_t free_end = 0; // the radio core's secure start (option word 14), or --flash-end
    bool c2_update = false; // the RTC flag
    uint32_t update_index = 0; // RTC register 6, the package folder index
    bool fus_running = false; // else the stack runs
    bool stack_installed = false;
    UpdateRadioVersion stack{}; // with its type
    uint32_t fus_version = 0; // major 31-24, minor 23-16, sub 15-8
    bool fus_used = true; // else FUS answers its first state query with 0xFF
    bool radio_operation_pending = false; // a delete or install cut off by a power loss

    UpdateFlashLayout layout() const; // with the option words' WRP and PCROP (points into this)
    std::string radio_text() const; // "stack 1.17.3.0.0:1 running", "FUS alone"
    // Where FUS looks for a new stack, planned before the old one is deleted.
    UpdateRadioTarget radio_target() const;
};

struct DeviceOptions {
    std::string state_dir;
    std::string device_target;
    std::string flash_end;
    std::string radio_stack;
    std::string fus_version;
};

// "1.17.3.0.0:full (0x01)"; "MAJOR.MINOR.SUB[.BRANCH.RELEASE]:TYPE" back (TYPE a code or a name).
std::string radio_version_text(const UpdateRadioVersion& version);
std::optional<UpdateRadioVersion> parse_radio_version(const std::string& text);

// Takes the device option at args[i] (and its value), advancing i. False when args[i] is none;
// a missing value sets `error`.
struct Args;
// The device options of a checked command line.
DeviceOptions device_options_of(const Args& args);

bool take_device_option(const std::vector<std::string>& args, size_t& i, DeviceOptions* options,
                        std::string* error);
// The device the options describe. False with a one-line `error` for a bad option or state file.
bool load_device(const DeviceOptions& options, DeviceState* device, std::string* error);

} // namespace vantrel_pkg
