// Radio-core image files in the chip vendor's format: an opaque (on real parts encrypted)
// body followed by a footer; nothing identifies a file at its start. Words are 32-bit
// little-endian, counted back from the end of a file of N bytes (N a multiple of 4, at least
// 104):
//   N-104  info word: 0xABCDABCD, or 0x040104CD in every new-format (NVM) stack
//   N-100  reserved, 0xABCDABCD
//   N-96   memory word: SRAM2b KiB 31-24, SRAM2a KiB 23-16, SRAM1 KiB 15-8 (0xFF: not
//          given), flash pages 7-0 (= ceil(N / 4 KiB))
//   N-92   version word: major 31-24, minor 23-16, sub 15-8, branch 7-4, release type 3-0
//   N-88   kind: old-format stack, new-format (NVM) stack, FUS image, safe-boot image
//   N-84   64-byte block: the vendor's signature
//   N-20   0x12341234, N-16 0xABCDABCD, N-12 0xFFFF5740
//   N-8    0x22110045 in stacks, 0x200000FF or 0x100000FF in FUS images
//   N-4    trailer magic 0xD3A12C5E
// A file is an image only when the trailer magic, the three constants, a known kind and the
// page count all hold; its format comes from the kind word.
//
// The test stacks made here have a deterministic opaque body and the real footer fields; in
// place of the vendor's signature their block carries a tag, the CRC-32 of everything before
// the block, and the stack type the stack reports once it runs (a real stack knows its type
// from its own code, which is encrypted; the file format has no field for it). An image
// without the tag is taken as vendor-signed and is not verified.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sim::radio {

constexpr uint32_t kPage = 4096;
constexpr uint32_t kFooterSize = 104;
constexpr uint32_t kTrailerMagic = 0xD3A12C5Eu;
constexpr uint32_t kFooterConstant1 = 0x12341234u, kFooterConstant2 = 0xABCDABCDu, kFooterConstant3 = 0xFFFF5740u;
constexpr uint32_t kInfoNothing = 0xABCDABCDu, kInfoNvmStack = 0x040104CDu;
constexpr uint32_t kReservedWord = 0xABCDABCDu;
constexpr uint32_t kKindStack = 0x23372991u, kKindNvmStack = 0xB10C8B99u, kKindFus = 0x32279221u,
                   kKindSafeBoot = 0x927A6741u;
constexpr uint32_t kStackEndWord = 0x22110045u, kFusEndWordA = 0x200000FFu, kFusEndWordB = 0x100000FFu;
// A new-format stack keeps its stored data in this many pages above its image.
constexpr uint32_t kNvmExtraPages = 4;
// The largest vendor stack file.
constexpr uint32_t kLargestStack = 549'008;
// The test stacks' signature block: tag, CRC-32, stack type.
constexpr uint32_t kTestStackTag = 0x4B545356u; // "VSTK"
// Older names kept for the package tool: the smallest image, and the classic BLE types.
constexpr uint32_t kImageHeaderSize = kFooterSize;
constexpr uint8_t kMaxStackType = 7;

struct StackVersion {
    uint8_t major = 0;
    uint8_t minor = 0;
    uint8_t sub = 0;
    uint8_t branch = 0;
    uint8_t release = 0;
    bool operator==(const StackVersion&) const = default;
    uint32_t word() const {
        return uint32_t(major) << 24 | uint32_t(minor) << 16 | uint32_t(sub) << 8 | uint32_t(branch & 0xF) << 4 |
               (release & 0xFu);
    }
    static StackVersion of_word(uint32_t w) {
        return {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t((w >> 4) & 0xF), uint8_t(w & 0xF)};
    }
};

enum class ImageKind { Stack, NvmStack, Fus, SafeBoot };

// What a footer says (and, for a test stack, its block).
struct ImageInfo {
    ImageKind kind = ImageKind::Stack;
    uint32_t size = 0;        // N
    uint32_t pages = 0;       // flash pages of the file
    uint32_t memory_word = 0;
    uint32_t version_word = 0;
    StackVersion version;
    bool test_stack = false;  // the block is our tag (then `type` is the stack's own)
    uint8_t type = 0;
    bool nvm() const { return kind == ImageKind::NvmStack; }
    bool stack() const { return kind == ImageKind::Stack || kind == ImageKind::NvmStack; }
    // Pages the installed stack takes: its image and, new format, its stored-data pages.
    uint32_t footprint() const { return pages + (nvm() ? kNvmExtraPages : 0); }
};

// The older summary the package tool reads.
struct StackImageInfo {
    StackVersion version;
    uint8_t type = 0;
    uint32_t size = 0;
};

enum class ImageError {
    None,
    NotFound, // not an image: trailer, constants, kind or page count wrong
    Corrupt,  // a test stack whose checksum does not match
    NotStack, // a valid FUS or safe-boot image
    BadSize,  // kept for older callers; no longer returned
};

uint32_t crc32(std::span<const uint8_t> data);

// A test stack to make: the footer's fields real, the body opaque and deterministic.
struct TestStack {
    StackVersion version;
    uint8_t type = 1;
    uint32_t size = 0;         // rounded up to a multiple of 4, at least kFooterSize + 4
    bool nvm = false;          // new format
    uint32_t sram = 0x0F0AFF00u; // the memory word's RAM bytes (31-8); flash pages are added
};
std::vector<uint8_t> make_test_stack(const TestStack& stack);
// An old-format test stack of `size` bytes (the older call).
std::vector<uint8_t> make_stack_image(const StackVersion& version, uint8_t type, uint32_t size);
// The full BLE stack 1.17.3 as the vendor ships it: 151,732 bytes, version 0x01110302, memory
// 0x0F0AFF26 (38 pages), old format (a test stack with those footer fields).
std::vector<uint8_t> make_factory_stack();

// Reads the footer of the whole file `data` (N = data.size()).
ImageError read_image(std::span<const uint8_t> data, ImageInfo* info);
// The same with the older summary.
ImageError check_stack_image(std::span<const uint8_t> data, StackImageInfo* info);

// The vendor's stack-type codes and our names for them.
struct StackTypeName {
    uint8_t code;
    const char* name;
};
std::span<const StackTypeName> stack_types();
bool known_stack_type(uint32_t code);
// A name ("full", "thread-ftd", ...), a decimal code or a 0x-code; nullopt when unknown.
std::optional<uint8_t> parse_stack_type(const std::string& text);
std::string stack_type_name(uint8_t code);

// "MAJOR.MINOR.SUB.BRANCH.RELEASE:TYPE" (TYPE a vendor code in decimal)
std::string format_stack(const StackVersion& version, uint8_t type);
std::optional<StackImageInfo> parse_stack(const std::string& text);

} // namespace sim::radio
