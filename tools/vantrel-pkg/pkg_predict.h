// What the device does with an update package, boot by boot, decided by the device's own
// package rules (update_check, dfu_format) on the files as they are on the card: which
// firmware elements it writes or skips, whether it deletes and installs the wireless stack,
// which option words it changes, and how the update ends - "Restarting..." into the
// post-update boot, or the failure text and checkpoint the device shows.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pkg_device.h"
#include "pkg_formats.h"
#include "update_check.h"

namespace vantrel_pkg {

struct Prediction {
    std::vector<std::string> lines; // what the device does, in order
    std::vector<std::string> warnings; // what it leaves out although it accepts it (skipped parts)
    // What the device accepts but can never undo (read-out protection level 2): refused by
    // the commands unless --force.
    std::vector<std::string> dangers;
    bool accepted = false;
    std::string status; // "Restarting..." or the failure's error text
    std::string reason; // why it fails, one line
    int stage = 0; // the failure's checkpoint
    int progress = 0;
    int boot = 1; // the boot in which the update ends
    // "the device accepts ...: "Restarting..." ..." or "the device fails in boot N: "TEXT" #[S-P]"
    std::string verdict() const;
};

// A file of the package that the device's reads do not get through (a damaged card).
struct ReadStop {
    bool opens = true; // false: it does not even open
    uint64_t size = 0; // as its directory entry says
    uint64_t readable = 0; // the bytes before the first read that fails
    int crc_progress = -1; // the last progress the device's file checksum reports on it, -1 for none
};

struct Package {
    // The manifest's path on the card as the device names it; empty with `pointer_error` set
    // when the device cannot resolve it.
    std::string manifest_path;
    std::string pointer_error;
    bool manifest_found = false;
    std::vector<uint8_t> manifest; // what the device's reads get of it
    // The manifest as the device's own loader read it; unset: it reads `manifest`.
    std::optional<Manifest> loaded;
    uint64_t manifest_size = 0; // the file's size, when the device reads less of it
    // A file of the package by its name in the manifest; false when the device would not find it.
    std::function<bool(const std::string& name, std::vector<uint8_t>* out)> read;
    // Where the device's reads of a file stop before its end; unset, or nullopt: read whole.
    std::function<std::optional<ReadStop>(const std::string& name)> read_stop;
};

Prediction predict_update(const Package& package, const DeviceState& device);

// The firmware stage alone, for a DfuSe file about to be made or shipped: the file checks,
// the elements, the write and the compare pass on `layout`.
Prediction predict_firmware(const std::vector<uint8_t>& dfu, const UpdateFlashLayout& layout);

// For the commands that make packages and images: when the device would refuse the result
// or it does something that cannot be undone, a one-line refusal on stderr and false, or with
// `force` a warning and true; warnings for what it would skip either way.
bool refuse_or_warn(const Prediction& prediction, const DeviceState& device, bool force);

} // namespace vantrel_pkg
