// Host-side helpers for the FAT library's tests: a disk driver over bytes in memory,
// images made by the outside tools (mkfs.fat, mtools, mkfs.exfat, fsck.exfat), and an
// exFAT populator for images those tools cannot fill without mounting.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "exfat_writer.h"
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

// Adds a node of a test tree to an exFAT image (vantrel-pkg's writer, as its cards are made).
void exfat_add(vantrel_pkg::ExfatWriter& w, const Node& node);

// Helpers to walk a mounted volume into {path -> contents or "<dir>"}.
struct Walked {
    std::map<std::string, std::vector<uint8_t>> files;
    std::vector<std::string> dirs;
};
FRESULT walk_volume(Walked* out);

}  // namespace fat_test
