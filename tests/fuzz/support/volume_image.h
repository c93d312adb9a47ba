// Whole volumes as fuzz inputs: a raw image, or a sparse one so that large FAT16/FAT32/exFAT
// volumes fit in a small input: "VFSI", u32 sector count, u8 flags (bit 0: the driver does
// not know the medium's size), then records of u32 sector number and 512 bytes. Sectors
// without a record are zeros.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace fuzz_volume {

constexpr uint32_t kSectorSize = 512;

class VolumeImage {
public:
    // `max_sectors` bounds the count a sparse image may claim.
    void parse(const uint8_t* data, size_t size, uint32_t max_sectors) {
        *this = VolumeImage{};
        if(size >= 9 && std::memcmp(data, "VFSI", 4) == 0) {
            sparse_ = true;
            std::memcpy(&sectors_, data + 4, 4);
            sectors_ = std::min(sectors_, max_sectors);
            know_size_ = !(data[8] & 1);
            for(size_t at = 9; at + 4 + kSectorSize <= size; at += 4 + kSectorSize) {
                uint32_t s;
                std::memcpy(&s, data + at, 4);
                records_.emplace_back(s, data + at + 4);
            }
            // Of two records for one sector the first counts.
            std::stable_sort(records_.begin(), records_.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
        } else {
            raw_ = data;
            sectors_ = static_cast<uint32_t>(std::min<size_t>(size / kSectorSize, max_sectors));
        }
    }

    uint32_t sectors() const { return sectors_; }
    bool know_size() const { return know_size_; }
    bool sparse() const { return sparse_; }
    // The bytes of sector `s` (below sectors()), or null for a sector of zeros.
    const uint8_t* sector(uint32_t s) const {
        if(!sparse_) return raw_ + size_t{s} * kSectorSize;
        auto it = std::lower_bound(records_.begin(), records_.end(), s,
                                   [](const auto& r, uint32_t v) { return r.first < v; });
        return it != records_.end() && it->first == s ? it->second : nullptr;
    }
    // A sparse image's sectors with bytes of their own, in order.
    const std::vector<std::pair<uint32_t, const uint8_t*>>& records() const { return records_; }

private:
    const uint8_t* raw_ = nullptr;
    uint32_t sectors_ = 0;
    bool know_size_ = true;
    bool sparse_ = false;
    std::vector<std::pair<uint32_t, const uint8_t*>> records_;
};

} // namespace fuzz_volume
