// The device's own storage path in the tool: the storage service's request processing and
// client calls, the file streams and the readers above them, served on the calling thread
// (the device runs them on its storage thread). Behind "/ext" is a card image through the
// device's FAT half, or files of the host that the tool stands in for a card with.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pkg_formats.h"

struct Storage;

namespace vantrel_pkg {

class DeviceStorage {
public:
    // A file's bytes by its path on the card ("/update/p/fw.dfu"); false when there is none.
    // `dir`: the path is a directory.
    using HostFiles = std::function<bool(const std::string& path, bool* dir, std::vector<uint8_t>* bytes)>;

    DeviceStorage();
    ~DeviceStorage();
    DeviceStorage(const DeviceStorage&) = delete;
    DeviceStorage& operator=(const DeviceStorage&) = delete;

    // The card image mounted as the device mounts its card; false with `error` when the
    // image cannot be read or holds no FAT or exFAT volume. One image per process.
    bool open_image(const std::string& file, std::string* error);
    // The card image an SdImage has mounted already.
    void open_mounted();
    // A package folder of the host in place of a card's: its files are at "/ext/NAME".
    void open_folder(const std::string& folder);
    // Host files in place of a card (a package folder, a manifest on its own).
    void open_files(HostFiles files);

    Storage* storage();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// What the device's reads get of a file ("/ext/..."): `opened` false when it cannot be
// opened; else its size and the bytes before the first read that fails (all of them when
// `whole`).
struct DeviceFile {
    bool opened = false;
    bool whole = false;
    uint64_t size = 0;
    std::vector<uint8_t> bytes;
};
DeviceFile device_read_file(Storage* storage, const std::string& path);
// The device's stat: the path exists and is a file.
bool device_file_exists(Storage* storage, const std::string& path);
// The last progress the device's file checksum reports on the file (its CRC stage's
// checkpoint when the file cannot be read whole), -1 when it reports none.
int device_crc_progress(Storage* storage, const std::string& path);

// The manifest as the device's loader reads it from the file at `path`; `valid` is its verdict.
Manifest device_load_manifest(Storage* storage, const std::string& path);
// The same for a manifest's text on its own (a file read whole).
Manifest load_manifest(const std::string& text);

} // namespace vantrel_pkg
