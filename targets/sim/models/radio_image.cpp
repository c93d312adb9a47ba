/*
 * Builds synthetic stack images, checks staged ones, and converts a version and type to text and
 * back. The builder and the checker share one little-endian header layout: magic at 0, five
 * version bytes from 4, type at 9, total size at 12, and at 16 a CRC over the payload alone. A
 * change to that layout has to be made in both.
 */
#include "radio_image.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "number_text.h"

namespace sim::radio {

namespace {

uint32_t read32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void write32(uint8_t* p, uint32_t v) {
    for(int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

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

std::vector<uint8_t> make_stack_image(const StackVersion& version, uint8_t type, uint32_t size) {
    // At least one payload byte is kept, because check_stack_image refuses a size equal to the
    // header's.
    if(size <= kImageHeaderSize) size = kImageHeaderSize + 1;
    std::vector<uint8_t> image(size, 0);
    // The payload depends on major, minor, sub and type only: 1.13.3.0.2 and 1.13.3.0.4 of one
    // type and size differ just in the header and share a CRC.
    uint32_t x = 0x9E3779B9u ^ (uint32_t(version.major) << 24 | uint32_t(version.minor) << 16 |
                                uint32_t(version.sub) << 8 | type);
    for(uint32_t i = kImageHeaderSize; i < size; i++) {
        x = x * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        image[i] = static_cast<uint8_t>(x >> 24);
    }
    write32(image.data(), kImageMagic);
    image[4] = version.major;
    image[5] = version.minor;
    image[6] = version.sub;
    image[7] = version.branch;
    image[8] = version.release;
    image[9] = type;
    write32(image.data() + 12, size);
    write32(image.data() + 16, crc32(std::span(image).subspan(kImageHeaderSize)));
    return image;
}

ImageError check_stack_image(std::span<const uint8_t> data, StackImageInfo* info) {
    // The length test comes first so that the header reads below stay in bounds.
    if(data.size() < kImageHeaderSize || read32(data.data()) != kImageMagic) return ImageError::NotFound;
    StackImageInfo found;
    found.version = {data[4], data[5], data[6], data[7], data[8]};
    found.type = data[9];
    found.size = read32(data.data() + 12);
    if(found.type == 0 || found.type > kMaxStackType || (found.version.major == 0 && found.version.minor == 0))
        return ImageError::NotFound;
    // Must precede the CRC: it keeps the subtraction from wrapping and the subspan within data.
    // Bytes beyond the stated size are ignored.
    if(found.size <= kImageHeaderSize || found.size > data.size()) return ImageError::BadSize;
    if(crc32(data.subspan(kImageHeaderSize, found.size - kImageHeaderSize)) != read32(data.data() + 16))
        return ImageError::Corrupt;
    // The caller's info is written only on success.
    if(info) *info = found;
    return ImageError::None;
}

std::string format_stack(const StackVersion& v, uint8_t type) {
    char text[40];
    // The longest text, 255.255.255.255.255:255, takes 24 bytes with its terminator.
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u.%u:%u", v.major, v.minor, v.sub, v.branch, v.release, type);
    return text;
}

std::optional<StackImageInfo> parse_stack(const std::string& text) {
    uint64_t v[6];
    if(!number_text::parse_fields(text, "....:", 255, v)) return std::nullopt;
    // Same type and version limits as check_stack_image, so 0.0.5.0.0:1 is refused.
    if(v[5] == 0 || v[5] > kMaxStackType || (v[0] == 0 && v[1] == 0)) return std::nullopt;
    StackImageInfo info;
    info.version = {uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2]), uint8_t(v[3]), uint8_t(v[4])};
    info.type = static_cast<uint8_t>(v[5]);
    return info;
}

} // namespace sim::radio
