/*
 * Builds the DeviceState that packages are judged against and turns radio versions into text and
 * back. load_device works in layers: the factory files, the files of the state folder over them,
 * then the command-line options, so a later layer wins. The option bytes give the end of the free
 * flash, the RTC registers the update flag and folder index, and radio.json the state of the radio
 * core. The DeviceState methods derive the flash layout and radio target from these fields each
 * time they are called, so they follow later changes.
 */
#include "pkg_device.h"

#include <cstring>
#include <filesystem>

#include "pkg_command.h"
#include "pkg_formats.h"
#include <nlohmann/json.hpp>

#include "pkg_stack.h"
#include "state_device.h"
#include "strint.h"
#include "tovi_hal_version.h"

namespace vantrel_pkg {

namespace {

// Copies the bytes because `at` need not be aligned for a uint32_t. The caller must make sure that
// 4 bytes are there.
uint32_t le32(const state_dir::Bytes& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// The radio core's part of the state directory (the simulator's radio.json), read with our
// own rules: only what a package check needs.
bool read_radio_json(const std::string& text, DeviceState* device, std::string* error) {
    // With exceptions turned off, broken JSON comes back as a discarded value, which the next line
    // turns into an error.
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if(j.is_discarded() || !j.is_object()) {
        *error = "not a JSON object";
        return false;
    }
    // A key that is missing or holds something other than a string reads as "", so a missing
    // "mode" fails the check below like a wrong one.
    auto text_of = [&j](const char* key) { return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : ""; };
    const std::string mode = text_of("mode");
    if(mode != "fus" && mode != "wireless-stack") {
        *error = "\"mode\" is \"fus\" or \"wireless-stack\"";
        return false;
    }
    device->fus_running = mode == "fus";
    const auto fus = parse_stack_version(text_of("fus_version"));
    if(!fus) {
        *error = "\"fus_version\" is MAJOR.MINOR.SUB";
        return false;
    }
    device->fus_version = *fus;
    const std::string stack = text_of("stack_version");
    // Both "none" and a missing version mean that no stack is installed; the stack type is then
    // not looked at.
    device->stack_installed = stack != "none" && !stack.empty();
    device->stack = {};
    if(device->stack_installed) {
        const auto version = parse_stack_version(stack);
        std::string type = text_of("stack_type");
        // The type may be a JSON number as well as a string: 1 becomes "1", so that one parser
        // takes both.
        if(j.contains("stack_type") && j["stack_type"].is_number_unsigned())
            type = std::to_string(j["stack_type"].get<unsigned>());
        const auto code = parse_stack_type(type);
        if(!version || !code) {
            *error = "\"stack_version\" and \"stack_type\" name no stack";
            return false;
        }
        device->stack = stack_radio_version(*version, *code);
    }
    // Only an explicit false clears the flag; a missing key or one of another type leaves it true.
    device->fus_used = !(j.contains("fus_used") && j["fus_used"].is_boolean() && !j["fus_used"].get<bool>());
    const std::string pending = text_of("pending");
    device->radio_operation_pending = !pending.empty() && pending != "none";
    return true;
}

} // namespace

UpdateFlashLayout DeviceState::layout() const {
    return {kFlashBase, kFlashPageSize, free_end, option_words.data()};
}

std::string DeviceState::radio_text() const {
    // The version is packed one part to a byte from the top: 0x01020000 gives "FUS 1.2.0". The
    // lowest byte is not shown.
    const std::string fus = "FUS " + std::to_string(fus_version >> 24) + "." + std::to_string((fus_version >> 16) & 0xFF) +
                            "." + std::to_string((fus_version >> 8) & 0xFF);
    if(!stack_installed) return fus + " alone, no wireless stack";
    return "wireless stack " + radio_version_text(stack) + (fus_running ? " installed, " + fus + " running" : " running, " + fus);
}

UpdateRadioTarget DeviceState::radio_target() const {
    const UpdateFlashLayout flash = layout();
    // The FUS start depends on whether a stack is installed; the last value is the FUS major
    // version, the top byte of `fus_version`.
    return {kFlashBase, kFlashPageSize, update_check_radio_fus_start(&flash, stack_installed),
            static_cast<uint8_t>(fus_version >> 24)};
}

std::string radio_version_text(const UpdateRadioVersion& v) {
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.sub) + "." +
           std::to_string(v.branch) + "." + std::to_string(v.release) + ":" + stack_type_text(v.type);
}

std::optional<UpdateRadioVersion> parse_radio_version(const std::string& text) {
    // The type is required: "1.17.3.0.2:full" splits at the colon into version and type, and a
    // text without a colon gives no value.
    const size_t colon = text.find(':');
    if(colon == std::string::npos) return std::nullopt;
    const auto version = parse_stack_version(text.substr(0, colon));
    const auto type = parse_stack_type(text.substr(colon + 1));
    if(!version || !type) return std::nullopt;
    return stack_radio_version(*version, *type);
}

DeviceOptions device_options_of(const Args& args) {
    // The order must match the fields of DeviceOptions. They are all strings, so two swapped
    // entries would still compile. An option that was not given becomes "", which load_device
    // reads as no override.
    return {args.get("--state"), args.get("--device-target"), args.get("--flash-end"), args.get("--radio-stack"),
            args.get("--fus-version")};
}

// True means that the argument was a device option, even when its value is missing, so the caller
// must look at `error` too. `i` is left on the value, for a loop that then steps on by itself.
bool take_device_option(const std::vector<std::string>& args, size_t& i, DeviceOptions* options,
                        std::string* error) {
    std::string* field = args[i] == "--state"           ? &options->state_dir
                       : args[i] == "--device-target"   ? &options->device_target
                       : args[i] == "--flash-end"       ? &options->flash_end
                       : args[i] == "--radio-stack"     ? &options->radio_stack
                       : args[i] == "--fus-version"     ? &options->fus_version
                                                        : nullptr;
    if(!field) return false;
    if(i + 1 >= args.size()) {
        *error = args[i] + " needs a value";
    } else {
        *field = args[++i];
    }
    return true;
}

// `device` is filled step by step, so after a false return it is partly set and must not be used.
bool load_device(const DeviceOptions& options, DeviceState* device, std::string* error) {
    state_dir::StateDir dir;
    state_device::add_device_files(dir, state_device::Factory{});
    const std::string& path = options.state_dir;
    device->description = path.empty() ? "a factory device" : "the device in " + path;
    std::error_code ec;
    // The error_code form does not throw: a path that cannot be examined is refused like one that
    // is no directory.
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
    // The words lie 8 bytes apart and the other 4 bytes of each slot are skipped: word 14 is at
    // offset 112. The last word ends at byte 124.
    for(size_t w = 0; w < 16; w++) device->option_words[w] = le32(ob, w * 8);
    // The low byte of word 14 is a page number: 200 puts the end 200 pages above kFlashBase.
    device->free_end = kFlashBase + (device->option_words[14] & 0xFFu) * kFlashPageSize;
    device->hw_target = tovi_hal_version_otp_hw_target(otp.data(), otp.size());
    // A wrong RTC header clears the registers at start-up.
    if(state_device::rtc_register(rtc, 0) == 0x10F1) {
        // Tests bit 11 of register 1: 0x0800 >> 8 is 8, and 8 & 8 is nonzero, so the flag is set.
        device->c2_update = (state_device::rtc_register(rtc, 1) >> 8) & 8;
        device->update_index = state_device::rtc_register(rtc, 6);
    }
    if(!read_radio_json(std::string(radio.begin(), radio.end()), device, error)) {
        *error = (path.empty() ? std::string("radio.json") : path + "/radio.json") + ": " + *error;
        return false;
    }

    if(!options.device_target.empty()) {
        char* end = nullptr;
        // `*end` is the first character after the number, so "12x" is refused and not read as 12.
        // The value is parsed straight into the device, before the range check.
        if(strint_to_uint32(options.device_target.c_str(), &end, &device->hw_target, 10) != StrintParseNoError || *end ||
           device->hw_target > 255) {
            *error = "--device-target is a number 0..255";
            return false;
        }
    }
    if(!options.flash_end.empty()) {
        auto end = parse_hex_u32(options.flash_end);
        // The base itself is refused, since it would leave no free flash; the very end of the
        // flash is allowed.
        if(!end || *end % kFlashPageSize || *end <= kFlashBase || *end > kFlashBase + kFlashSize) {
            *error = "--flash-end is a page-aligned hex address above 0x08000000, at most 0x08100000";
            return false;
        }
        device->free_end = *end;
    }
    if(!options.fus_version.empty()) {
        const auto fus = parse_stack_version(options.fus_version);
        // A FUS version uses the upper three bytes, so a text that puts something in the lowest
        // byte is refused.
        if(!fus || (*fus & 0xFF)) {
            *error = "--fus-version is MAJOR.MINOR.SUB";
            return false;
        }
        device->fus_version = *fus;
    }
    if(!options.radio_stack.empty()) {
        // Without a stack FUS must be what runs. An explicit --flash-end keeps its address;
        // otherwise the end from the option bytes is replaced.
        if(options.radio_stack == "none") {
            device->stack_installed = false;
            device->fus_running = true;
            device->stack = {};
            // FUS alone: the secure area starts at FUS.
            if(options.flash_end.empty()) device->free_end = kFlashBase + UPDATE_RADIO_FUS_START_PAGE * kFlashPageSize;
        } else {
            auto stack = parse_radio_version(options.radio_stack);
            // A version that starts with 0.0 is refused even though it parses.
            if(!stack || (stack->major == 0 && stack->minor == 0)) {
                *error = "--radio-stack is MAJOR.MINOR.SUB[.BRANCH.RELEASE]:TYPE or none (TYPE a code or one of " +
                         stack_type_names() + ")";
                return false;
            }
            // A described stack is taken as running. `free_end` is not moved to fit it: it stays
            // at the option bytes' value or at --flash-end.
            device->stack_installed = true;
            device->fus_running = false;
            device->stack = *stack;
        }
    }
    return true;
}

} // namespace vantrel_pkg
