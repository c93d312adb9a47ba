// The wireless-stack image that the simulated radio core installs.
//
// Layout (little-endian), a 32-byte header followed by the stack's body:
//   0   uint32  magic 0x4B545356 ("VSTK")
//   4   uint8   version major, minor, sub, branch, release (5 bytes)
//   9   uint8   stack type: 1 "F", 2 "H", 3 "L", 4 "Be", 5 "Ba", 6 "F+", 7 "H+" (the stacks
//               this radio core knows; it refuses other types)
//   10  uint16  0
//   12  uint32  size of the whole image in bytes, header included (more than 32)
//   16  uint32  CRC-32 (IEEE 802.3, reflected, initial and final value 0xFFFFFFFF) of the
//               body: bytes 32 .. size-1
//   20  12 bytes of 0
// The version's major and minor are not both 0 (that means "no stack" to the radio core).
// The image takes ceil(size / 4096) flash pages once installed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sim::radio {

constexpr uint32_t kImageMagic = 0x4B545356u;
constexpr uint32_t kImageHeaderSize = 32;
constexpr uint8_t kMaxStackType = 7;

struct StackVersion {
    uint8_t major = 0;
    uint8_t minor = 0;
    uint8_t sub = 0;
    uint8_t branch = 0;
    uint8_t release = 0;
    bool operator==(const StackVersion&) const = default;
};

struct StackImageInfo {
    StackVersion version;
    uint8_t type = 0;
    uint32_t size = 0;
};

enum class ImageError {
    None,
    NotFound,  // no header, or a header that names no version or no type
    BadSize,   // size out of range
    Corrupt,   // checksum mismatch
};

uint32_t crc32(std::span<const uint8_t> data);
// Builds an image of `size` bytes (header included) with a deterministic body.
std::vector<uint8_t> make_stack_image(const StackVersion& version, uint8_t type, uint32_t size);
// Checks the image at the start of `data` (at most `data.size()` bytes are available).
ImageError check_stack_image(std::span<const uint8_t> data, StackImageInfo* info);

// "MAJOR.MINOR.SUB.BRANCH.RELEASE:TYPE" (TYPE 1 to kMaxStackType)
std::string format_stack(const StackVersion& version, uint8_t type);
std::optional<StackImageInfo> parse_stack(const std::string& text);

} // namespace sim::radio
