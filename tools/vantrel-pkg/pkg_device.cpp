#include "pkg_device.h"

#include <cstring>
#include <filesystem>

#include "pkg_command.h"
#include "pkg_formats.h"
#include "radio.h"
#include "state_device.h"
#include "strint.h"

namespace vantrel_pkg {

namespace {

uint32_t le32(const state_dir::Bytes& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// The hardware target as the version module reads it from the OTP; 0 when the area holds
// no known layout.
uint32_t otp_target(const state_dir::Bytes& otp) {
    const uint16_t magic = static_cast<uint16_t>(otp[0] | otp[1] << 8);
    if(magic == 0xBABE) return (otp[2] == 1 || otp[2] == 2) ? otp[9] : 0;
    return otp[0] <= 10 ? otp[1] : 0;
}

} // namespace

UpdateFlashLayout DeviceState::layout() const {
    return {kFlashBase, kFlashPageSize, free_end, option_words.data()};
}

std::string DeviceState::radio_text() const {
    if(!stack_installed) return "FUS alone, no wireless stack";
    return "wireless stack " + sim::radio::format_stack(stack, stack_type) +
           (fus_running ? " installed, FUS running" : " running");
}

DeviceOptions device_options_of(const Args& args) {
    return {args.get("--state"), args.get("--device-target"), args.get("--flash-end"), args.get("--radio-stack")};
}

bool take_device_option(const std::vector<std::string>& args, size_t& i, DeviceOptions* options,
                        std::string* error) {
    std::string* field = args[i] == "--state"           ? &options->state_dir
                       : args[i] == "--device-target"   ? &options->device_target
                       : args[i] == "--flash-end"       ? &options->flash_end
                       : args[i] == "--radio-stack"     ? &options->radio_stack
                                                        : nullptr;
    if(!field) return false;
    if(i + 1 >= args.size()) {
        *error = args[i] + " needs a value";
    } else {
        *field = args[++i];
    }
    return true;
}

bool load_device(const DeviceOptions& options, DeviceState* device, std::string* error) {
    state_dir::StateDir dir;
    state_device::add_device_files(dir, state_device::Factory{});
    const std::string& path = options.state_dir;
    device->description = path.empty() ? "a factory device" : "the device in " + path;
    std::error_code ec;
    if(!path.empty() && !std::filesystem::is_directory(path, ec)) {
        *error = "--state " + path + " is not a directory";
        return false;
    }
    state_dir::Bytes ob, otp, rtc, radio;
    // Missing files are a factory device's; nothing in the folder is created or changed.
    if(!dir.inspect(path, "option_bytes.bin", ob, *error) || !dir.inspect(path, "otp.bin", otp, *error) ||
       !dir.inspect(path, "rtc.bin", rtc, *error) || !dir.inspect(path, "radio.json", radio, *error)) {
        return false;
    }
    for(size_t w = 0; w < 16; w++) device->option_words[w] = le32(ob, w * 8);
    device->free_end = kFlashBase + (device->option_words[14] & 0xFFu) * kFlashPageSize;
    device->hw_target = otp_target(otp);
    // A wrong RTC header clears the registers at start-up.
    if(state_device::rtc_register(rtc, 0) == 0x10F1) {
        device->c2_update = (state_device::rtc_register(rtc, 1) >> 8) & 8;
        device->update_index = state_device::rtc_register(rtc, 6);
    }
    std::string why;
    if(!sim::radio::load_state_json(std::string(radio.begin(), radio.end()), &why)) {
        *error = (path.empty() ? std::string("radio.json") : path + "/radio.json") + ": " + why;
        return false;
    }
    const sim::radio::State radio_state = sim::radio::state();
    device->fus_running = radio_state.mode == sim::radio::Mode::Fus;
    device->stack_installed = radio_state.stack_installed;
    device->stack = radio_state.stack;
    device->stack_type = radio_state.stack_type;
    device->radio_operation_pending = radio_state.pending != sim::radio::State::Pending::None;

    if(!options.device_target.empty()) {
        char* end = nullptr;
        if(strint_to_uint32(options.device_target.c_str(), &end, &device->hw_target, 10) != StrintParseNoError || *end ||
           device->hw_target > 255) {
            *error = "--device-target is a number 0..255";
            return false;
        }
    }
    if(!options.flash_end.empty()) {
        auto end = parse_hex_u32(options.flash_end);
        if(!end || *end % kFlashPageSize || *end <= kFlashBase || *end > kFlashBase + kFlashSize) {
            *error = "--flash-end is a page-aligned hex address above 0x08000000, at most 0x08100000";
            return false;
        }
        device->free_end = *end;
    }
    if(!options.radio_stack.empty()) {
        if(options.radio_stack == "none") {
            device->stack_installed = false;
            device->fus_running = true;
            device->stack = {};
            device->stack_type = 0;
        } else {
            auto stack = sim::radio::parse_stack(options.radio_stack);
            if(!stack || stack->type == 0 || (stack->version.major == 0 && stack->version.minor == 0)) {
                *error = "--radio-stack is MAJOR.MINOR.SUB.BRANCH.RELEASE:TYPE (TYPE not 0) or none";
                return false;
            }
            device->stack_installed = true;
            device->fus_running = false;
            device->stack = stack->version;
            device->stack_type = stack->type;
        }
    }
    return true;
}

} // namespace vantrel_pkg
