// Update package formats on the host: the manifest read with the device's key-value rules,
// DfuSe files made and checked as the device checks them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel_pkg {

// Compared exactly, including case; with any other text parse_manifest stops before Info.
constexpr const char* kManifestFiletype = "Vantrel firmware upgrade configuration";
constexpr const char* kManifestName = "update.vuf";
constexpr uint32_t kFlashBase = 0x08000000u;
constexpr uint32_t kFlashPageSize = 4096;
// 256 pages of 4096 bytes, so a page number fits in uint8_t and the flash ends at 0x08100000.
constexpr uint32_t kFlashSize = 1024 * 1024;

// The device's own key-value reader over text in memory: forward-only key search, tokens,
// non-strict mode.
class KeyValueReader {
public:
    explicit KeyValueReader(std::string text);
    ~KeyValueReader();
    KeyValueReader(const KeyValueReader&) = delete;
    KeyValueReader& operator=(const KeyValueReader&) = delete;
    bool read_string(const std::string& key, std::string* out);
    bool read_uint32(const std::string& key, uint32_t* out, size_t count);
    bool read_hex(const std::string& key, uint8_t* out, size_t count);

private:
    struct Device;
    std::string text_;
    std::unique_ptr<Device> device_;
};

// The manifest as the device's loader reads it (load_manifest, device_load_manifest).
struct Manifest {
    uint32_t manifest_version = 0;
    std::string info;
    uint32_t target = 0;
    std::string loader;
    uint32_t loader_crc = 0;
    std::string firmware, radio, resources, splash;
    uint32_t radio_address = 0;
    // Major, minor, sub, branch, release and stack type, in this order.
    std::array<uint8_t, 6> radio_version{};
    uint32_t radio_crc = 0;
    // Sixteen entries of eight bytes, one for each option word.
    std::array<uint8_t, 128> ob_reference{}, ob_mask{}, ob_write_mask{};
    // Set only when the mandatory fields were read and at least one of Firmware, Radio and
    // Resources is named.
    bool valid = false;
    bool has_obdata() const;
};
// The header as the device's key-value reader finds it: false without Filetype and Version.
bool read_manifest_header(const std::string& text, std::string* filetype, uint32_t* version);
// Why the device's manifest loader refuses `text` (what its reads get of the file): the first
// of its steps that fails, with the device's key-value reader in the loader's order. It
// explains the loader's verdict; it is not one.
std::string manifest_refusal(const std::string& text);

struct DfuElement {
    uint32_t address;
    std::vector<uint8_t> data;
};
struct DfuIds {
    uint16_t vendor = 0x0483, product = 0xDF11, device = 0xFFFF;
};
// The elements are written in the given order; neither page alignment nor overlap is checked here.
std::vector<uint8_t> make_dfu(const std::vector<DfuElement>& elements, const DfuIds& ids);

uint32_t crc32(const std::vector<uint8_t>& data);

std::string hex_bytes(const uint8_t* data, size_t size);
// "0x0800ABCD": a number in hex with `digits` digits at the least.
std::string hex_number(uint64_t value, int digits = 8);
// "0x1234", "1234" (hex)
std::optional<uint32_t> parse_hex_u32(const std::string& text);
// BIN@ADDR
bool parse_bin_at(const std::string& arg, std::string* file, uint32_t* address);
bool read_file(const std::string& path, std::vector<uint8_t>* out);
bool write_file(const std::string& path, const std::vector<uint8_t>& data);

} // namespace vantrel_pkg
