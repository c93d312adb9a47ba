// The files of the device's state directory, their factory contents, and the hooks through
// which models load their part at boot and hand it back when the device stops or resets.
//
//   flash.bin         1 MiB internal flash from 0x08000000, erased bytes 0xFF
//   option_bytes.bin  128 bytes: 16 pairs of 32-bit value and complement, little-endian
//   otp.bin           1 KiB OTP area from 0x1FFF7000
//   rtc.bin           the 20 RTC backup registers, 80 bytes, little-endian
//   rtc_clock.txt     the rest of the backup domain: LSE, RTC clock, prescalers, calendar
//   radio.json        the radio core: mode, FUS version, installed stack version and type
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "state_dir.h"

namespace state_device {

constexpr size_t kFlashSize = 1024 * 1024;
constexpr size_t kOptionBytesSize = 128;
constexpr size_t kOtpSize = 1024;
constexpr size_t kRtcSize = 80;

// What a new device looks like (only files created by this run take these).
struct Factory {
    uint8_t otp_target = 7;
    uint8_t display = 1; // 1 Erc, 2 Mgg
    uint32_t boot_mode = 3; // Update
};

void add_device_files(state_dir::StateDir& dir, const Factory& factory);

// A model's hook: load returns an error text (empty: fine), save returns the new contents.
using LoadHook = std::function<std::string(const state_dir::Bytes&)>;
using SaveHook = std::function<state_dir::Bytes()>;
void hook(const std::string& file, LoadHook load, SaveHook save);

// Loads every hooked model from the directory's bytes (RTC and OTP are hooked here already).
std::string load_models(state_dir::StateDir& dir);
// Collects every hooked model's bytes and writes the files that changed.
std::string save_models(state_dir::StateDir& dir);

// Why the device resets next (a model that resets it says so; default "software", the
// processor's system reset request).
void note_reset_cause(const std::string& cause);
const std::string& reset_cause();

// rtc.bin contents as registers.
uint32_t rtc_register(const state_dir::Bytes& rtc, uint32_t index);

} // namespace state_device
