// Fills a freshly formatted exFAT image (made by mkfs.exfat) with directories and files,
// in memory: the outside tools cannot fill one without mounting it. vantrel-pkg's cards and the
// FAT library's tests are made with it.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantrel_pkg {

class ExfatWriter {
public:
    // Throws std::runtime_error if the image is not a usable exFAT volume.
    explicit ExfatWriter(std::vector<uint8_t>& image);
    // Parents must be added before their children. Throws when the volume is full.
    void add_dir(const std::string& path);
    // `fragmented`: a free cluster is left out before every second one of the file.
    void add_file(const std::string& path, const std::vector<uint8_t>& content, bool fragmented = false);
    // The time stamp of entries added from now on, in the FAT date-time layout.
    void set_stamp(uint32_t stamp) { stamp_ = stamp; }
    // The volume serial number, in the boot region and its backup (checksums updated).
    void set_serial(uint32_t serial);

private:
    struct Dir {
        uint32_t first_cluster;
        std::vector<uint32_t> clusters;
        uint32_t used_entries;
        std::vector<size_t> set_entries; // its entry set in the parent, by entry (empty for the root)
    };
    void add(const std::string& path, bool dir, const std::vector<uint8_t>* content, bool fragmented);
    uint32_t alloc_cluster(bool leave_one = false);
    void set_fat(uint32_t c, uint32_t v);
    size_t cluster_offset(uint32_t c) const;
    size_t entry_offset(Dir& d, uint32_t index);
    void write_set(Dir& parent, const std::vector<uint8_t>& set);
    uint16_t name_hash(const std::u16string& name) const;
    void load_upcase(const std::vector<uint16_t>& compressed);

    std::vector<uint8_t>& img_;
    uint32_t fat_off_, heap_off_, nclst_, spc_;
    uint32_t bitmap_cluster_ = 0;
    uint32_t next_free_ = 0; // bitmap index to search from: every cluster below it is in use
    uint32_t stamp_ = (46u << 25) | (1u << 21) | (1u << 16); // 2026-01-01 00:00:00
    std::vector<uint16_t> upcase_;
    std::map<std::string, Dir> dirs_;
};

std::u16string utf8_to_utf16(const std::string& utf8);

} // namespace vantrel_pkg
