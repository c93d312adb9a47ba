// The device a package is judged for: a factory device by default, the device in a simulator
// state directory (--state DIR), or one described by options.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "radio_image.h"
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
    sim::radio::StackVersion stack;
    uint8_t stack_type = 0;
    bool radio_operation_pending = false; // a delete or install cut off by a power loss

    UpdateFlashLayout layout() const; // with the option words' WRP and PCROP (points into this)
    std::string radio_text() const; // "stack 1.17.3.0.0:1 running", "FUS alone"
};

struct DeviceOptions {
    std::string state_dir;
    std::string device_target;
    std::string flash_end;
    std::string radio_stack;
};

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
