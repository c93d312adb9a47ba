// Host-side helpers for the FAT library's tests: a disk driver over bytes in memory,
// images made by the outside tools (mkfs.fat, mtools, mkfs.exfat, fsck.exfat), and an
// exFAT populator for images those tools cannot fill without mounting.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fat/fat.h"

namespace fat_test {

// The one drive-0 driver of the tests: an image in memory, with faults to inject.
struct MemDisk {
    std::vector<uint8_t> image;
    bool init_fails = false;        // disk_initialize reports STA_NOINIT
    bool status_noinit = false;     // disk_status reports STA_NOINIT (medium gone)
    bool report_count = true;       // answer GET_SECTOR_COUNT
    uint32_t fail_from = UINT32_MAX;  // reads touching this sector or later fail
    uint64_t reads = 0;             // sectors read
    std::map<uint32_t, uint32_t> sector_reads;  // how often each sector was read
};

MemDisk& disk();
// Links the memory driver (once per process) and resets the disk to `image`.
void use_image(std::vector<uint8_t> image);
const FatDiskDriver& mem_driver();

// Deterministic file content, different for every name.
std::vector<uint8_t> pattern(const std::string& name, size_t size);

struct Node {
    std::string path;   // "/dir/sub/file.txt"
    bool dir = false;
    size_t size = 0;
    bool fragment = false;  // place the file's clusters in pieces
};

// Runs a shell command; false if it did not exit 0.
bool run(const std::string& cmd);

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

// An image made by mkfs.fat (fat_bits 12/16/32) of `kib` KiB with `spc` sectors per
// cluster, label and serial, then filled by mtools with `nodes` (parents before children).
// Fragmented files are made by filling, deleting every other filler and copying.
std::vector<uint8_t> make_fat_image(int fat_bits, uint32_t kib, uint32_t spc, const std::string& label,
                                    uint32_t serial, const std::vector<Node>& nodes);

// An image made by mkfs.exfat, then filled by ExfatWriter and checked clean by fsck.exfat.
std::vector<uint8_t> make_exfat_image(uint32_t kib, uint32_t cluster_bytes, const std::string& label,
                                      const std::vector<Node>& nodes);

// Where an exFAT entry set went, for corruption tests.
struct ExfatPlacement {
    size_t set_offset;   // byte offset of the File entry in the image
    uint32_t first_cluster;
};

// Adds files and directories to a real, freshly formatted exFAT image in memory.
class ExfatWriter {
public:
    explicit ExfatWriter(std::vector<uint8_t>& image);
    // Creates parents implicitly only if given before; `dir_clusters` sizes directories.
    ExfatPlacement add(const Node& node, uint32_t dir_clusters = 1);
    // Marks part of a file's data as never written (valid length < length).
    void set_valid_length(const std::string& path, uint64_t valid);
    const std::map<std::string, ExfatPlacement>& placements() const { return placed_; }

private:
    struct Dir {
        uint32_t first_cluster;
        std::vector<uint32_t> clusters;
        uint32_t used_entries;
        size_t stream_offset;  // stream entry in the parent (0 for the root)
    };
    uint32_t alloc_cluster(bool skip_one);
    void set_fat(uint32_t c, uint32_t v);
    size_t cluster_offset(uint32_t c) const;
    size_t entry_offset(Dir& d, uint32_t index);
    void write_set(Dir& parent, const std::vector<uint8_t>& set);
    uint16_t name_hash(const std::u16string& name) const;
    void load_upcase();

    std::vector<uint8_t>& img_;
    uint32_t fat_off_, heap_off_, nclst_, spc_;
    uint32_t bitmap_cluster_ = 0;
    std::vector<uint16_t> upcase_;
    std::map<std::string, Dir> dirs_;
    std::map<std::string, ExfatPlacement> placed_;
    std::map<std::string, size_t> stream_of_;
};

std::u16string to_utf16(const std::string& utf8);

// Helpers to walk a mounted volume into {path -> contents or "<dir>"}.
struct Walked {
    std::map<std::string, std::vector<uint8_t>> files;
    std::vector<std::string> dirs;
};
FRESULT walk_volume(Walked* out);

}  // namespace fat_test
