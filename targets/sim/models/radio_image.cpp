/*
 * Builds synthetic wireless stack images, reads the footer of a given image, and converts stack
 * types and versions to and from text. The footer is addressed backwards from the end of the data,
 * so writer and reader share one set of offsets and must change together. The builder tags its
 * images and stores a CRC in the footer's block; the reader checks that CRC and takes a type only
 * where it finds the tag. The type table serves both the parsers and the name lookup.
 */
#include "radio_image.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "number_text.h"

namespace sim::radio {

namespace {

// Assembles the word byte by byte, least significant first, so neither the host's byte order nor
// the alignment of p matters.
uint32_t read32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void write32(uint8_t* p, uint32_t v) {
    for(int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Offsets back from the end of the file.
constexpr uint32_t kAtInfo = 104, kAtReserved = 100, kAtMemory = 96, kAtVersion = 92, kAtKind = 88, kAtBlock = 84,
                   kAtConstant1 = 20, kAtConstant2 = 16, kAtConstant3 = 12, kAtEndWord = 8, kAtMagic = 4;
// The block runs from 84 to 20 bytes before the end, so it stops exactly where the first constant
// begins.
constexpr uint32_t kBlockSize = 64;

// These names are accepted as "stack_type" in radio.json, so renaming one makes state files that
// use it unreadable.
constexpr StackTypeName kTypes[] = {
    {0x01, "full"},
    {0x02, "hci"},
    {0x03, "light"},
    {0x04, "beacon"},
    {0x05, "basic"},
    {0x06, "full-ext"},
    {0x07, "hci-ext"},
    {0x10, "thread-ftd"},
    {0x11, "thread-mtd"},
    {0x30, "zigbee-ffd"},
    {0x31, "zigbee-rfd"},
    {0x40, "mac"},
    {0x50, "ble-thread-static"},
    {0x51, "ble-thread-dynamic"},
    {0x61, "phy-802154"},
    {0x63, "ble-lld-tests"},
    {0x70, "ble-zigbee-ffd-static"},
    {0x71, "ble-zigbee-rfd-static"},
    {0x78, "ble-zigbee-ffd-dynamic"},
    {0x79, "ble-zigbee-rfd-dynamic"},
    {0x90, "ble-mac-static"},
};

} // namespace

// Table-driven, reflected CRC-32 with the register inverted at the start and end; empty input
// gives 0. The table is built once, on the first call.
uint32_t crc32(std::span<const uint8_t> data) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for(uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for(int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for(uint8_t b : data) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

std::vector<uint8_t> make_test_stack(const TestStack& stack) {
    uint32_t size = (stack.size + 3) & ~3u;
    // Leaves room for the footer and at least one word of filler, however small the requested
    // size.
    if(size < kFooterSize + 4) size = kFooterSize + 4;
    const uint32_t pages = (size + kPage - 1) / kPage;
    std::vector<uint8_t> image(size, 0);
    uint8_t* end = image.data() + size;
    // The filler is seeded from version, type and size, so the same request gives the same bytes
    // again.
    uint32_t x = 0x9E3779B9u ^ stack.version.word() ^ (uint32_t(stack.type) << 1) ^ size;
    for(uint32_t i = 0; i + kFooterSize < size; i++) {
        x = x * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat after short
        // periods.
        image[i] = static_cast<uint8_t>(x >> 24);
    }
    write32(end - kAtInfo, stack.nvm ? kInfoNvmStack : kInfoNothing);
    write32(end - kAtReserved, kReservedWord);
    // The low byte carries the page count, which read_image compares: 38 pages turn 0x0F0AFF00
    // into 0x0F0AFF26, the default of State::stack_memory.
    write32(end - kAtMemory, (stack.sram & 0xFFFFFF00u) | (pages & 0xFFu));
    write32(end - kAtVersion, stack.version.word());
    write32(end - kAtKind, stack.nvm ? kKindNvmStack : kKindStack);
    uint8_t* block = end - kAtBlock;
    write32(block, kTestStackTag);
    block[8] = stack.type;
    for(uint32_t i = 12; i < kBlockSize; i++) block[i] = static_cast<uint8_t>(0xA5 ^ i);
    write32(end - kAtConstant1, kFooterConstant1);
    write32(end - kAtConstant2, kFooterConstant2);
    write32(end - kAtConstant3, kFooterConstant3);
    write32(end - kAtEndWord, kStackEndWord);
    write32(end - kAtMagic, kTrailerMagic);
    // The CRC covers the filler and the five words before the block, so it has to follow those
    // writes; the block and the closing constants are outside it.
    write32(block + 4, crc32(std::span(image).first(size - kAtBlock)));
    return image;
}

std::vector<uint8_t> make_stack_image(const StackVersion& version, uint8_t type, uint32_t size) {
    return make_test_stack({version, type, size, false, 0x0F0AFF00u});
}

std::vector<uint8_t> make_factory_stack() {
    return make_test_stack({StackVersion::of_word(0x01110302u), 0x01, 151'732, false, 0x0F0AFF00u});
}

// On NotFound or Corrupt, info stays untouched; on NotStack it is filled, so a caller can still
// see which kind of image it was. info may be null.
ImageError read_image(std::span<const uint8_t> data, ImageInfo* info) {
    const size_t n = data.size();
    // Must come first, since the reads below step back from the end of the data.
    if(n < kFooterSize || n % 4 || n > UINT32_MAX) return ImageError::NotFound;
    const uint8_t* end = data.data() + n;
    if(read32(end - kAtMagic) != kTrailerMagic || read32(end - kAtConstant1) != kFooterConstant1 ||
       read32(end - kAtConstant2) != kFooterConstant2 || read32(end - kAtConstant3) != kFooterConstant3)
        return ImageError::NotFound;
    ImageInfo found;
    found.size = static_cast<uint32_t>(n);
    found.pages = static_cast<uint32_t>((n + kPage - 1) / kPage);
    found.memory_word = read32(end - kAtMemory);
    found.version_word = read32(end - kAtVersion);
    found.version = StackVersion::of_word(found.version_word);
    switch(read32(end - kAtKind)) {
    case kKindStack: found.kind = ImageKind::Stack; break;
    case kKindNvmStack: found.kind = ImageKind::NvmStack; break;
    case kKindFus: found.kind = ImageKind::Fus; break;
    case kKindSafeBoot: found.kind = ImageKind::SafeBoot; break;
    default: return ImageError::NotFound;
    }
    // Only the low eight bits are compared, so an image of 300 pages must carry 44 here.
    if((found.memory_word & 0xFFu) != (found.pages & 0xFFu)) return ImageError::NotFound;
    const uint8_t* block = end - kAtBlock;
    // Without the tag no CRC is checked, and type keeps the default of ImageInfo.
    if(read32(block) == kTestStackTag) {
        if(read32(block + 4) != crc32(data.first(n - kAtBlock))) return ImageError::Corrupt;
        found.test_stack = true;
        found.type = block[8];
    }
    if(info) *info = found;
    return found.stack() ? ImageError::None : ImageError::NotStack;
}

// Stricter than read_image about its output: info is written only on None, so not for NotStack.
ImageError check_stack_image(std::span<const uint8_t> data, StackImageInfo* info) {
    ImageInfo found;
    const ImageError error = read_image(data, &found);
    if(error == ImageError::None && info) *info = {found.version, found.type, found.size};
    return error;
}

std::span<const StackTypeName> stack_types() {
    return kTypes;
}

bool known_stack_type(uint32_t code) {
    for(const StackTypeName& t : kTypes)
        if(t.code == code) return true;
    return false;
}

// Names are tried before numbers, and a number must be in the table: "thread-ftd" and "16" both
// give 0x10, while "32" gives nothing.
std::optional<uint8_t> parse_stack_type(const std::string& text) {
    for(const StackTypeName& t : kTypes)
        if(text == t.name) return t.code;
    uint64_t v;
    if(number_text::parse(text, 255, v, true) && known_stack_type(static_cast<uint32_t>(v)))
        return static_cast<uint8_t>(v);
    return std::nullopt;
}

std::string stack_type_name(uint8_t code) {
    for(const StackTypeName& t : kTypes)
        if(t.code == code) return t.name;
    // A code outside the table comes back as hex text, which parse_stack_type does not accept.
    char text[8];
    std::snprintf(text, sizeof(text), "0x%02X", code);
    return text;
}

// The type is printed in decimal, giving "1.17.3.0.2:1" for the factory stack, a form parse_stack
// reads back.
std::string format_stack(const StackVersion& v, uint8_t type) {
    char text[40];
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u.%u:%u", v.major, v.minor, v.sub, v.branch, v.release, type);
    return text;
}

std::optional<StackImageInfo> parse_stack(const std::string& text) {
    uint64_t v[6];
    if(!number_text::parse_fields(text, "....:", 255, v)) return std::nullopt;
    // Branch and release share the last byte of the version word, four bits each, hence the limit
    // of 15. Versions starting 0.0 are refused.
    if(v[3] > 15 || v[4] > 15 || !known_stack_type(static_cast<uint32_t>(v[5])) || (v[0] == 0 && v[1] == 0))
        return std::nullopt;
    // The text holds no size, so info.size keeps its default.
    StackImageInfo info;
    info.version = {uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2]), uint8_t(v[3]), uint8_t(v[4])};
    info.type = static_cast<uint8_t>(v[5]);
    return info;
}

} // namespace sim::radio
