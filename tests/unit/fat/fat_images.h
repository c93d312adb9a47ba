// The volumes the tests read: one tree written onto every format by the outside tools.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "fat_test_support.h"

namespace fat_test {

struct VolumeKind {
    const char* name;
    int fat_bits;            // 12, 16, 32, or 0 for exFAT
    uint32_t kib;
    uint32_t cluster_bytes;
    const char* label;
    uint32_t serial;         // FAT only (mkfs.exfat picks its own)
};

inline const std::vector<VolumeKind>& volume_kinds() {
    static const std::vector<VolumeKind> kinds = {
        {"Fat12", 12, 1440, 512, "VANTREL12", 0x1234ABCD},
        {"Fat16", 16, 16384, 2048, "VANTREL16", 0x0BADF00D},
        {"Fat32", 32, 34 * 1024, 512, "VANTREL32", 0xCAFE0032},
        {"Exfat", 0, 4096, 4096, "VantrelEx", 0},
        {"ExfatSmallClusters", 0, 2048, 512, "ExFAT\xc3\xa9", 0},
    };
    return kinds;
}

inline std::string long_name_255() {
    std::string s;
    for (int i = 0; s.size() < 251; ++i) s += static_cast<char>('a' + i % 26);
    return s + ".bin";
}

// Names every format stores the same way (mtools cannot write characters outside the
// Basic Multilingual Plane, so those are exFAT-only, below).
inline std::vector<Node> common_tree() {
    std::vector<Node> t = {
        {"/readme.txt", false, 100},
        {"/UPPER.TXT", false, 700},
        {"/MiXed Case.Txt", false, 513},
        {"/empty.bin", false, 0},
        {"/exact.bin", false, 4096},
        {"/update", true},
        {"/update/pkg", true},
        {"/update/pkg/update.vuf", false, 3000},
        {"/update/pkg/firmware.dfu", false, 150 * 1024},
        {"/\xc3\x9c" "n\xc3\xaf" "c\xc3\xb8" "d\xc3\xa9 long file name.txt", false, 1234},
        {"/long", true},  // a fresh directory: mtools cannot grow a full one for 21 slots
        {"/long/" + long_name_255(), false, 10},
        {"/deep", true},
        {"/deep/a", true},
        {"/deep/a/b", true},
        {"/deep/a/b/c", true},
        {"/deep/a/b/c/leaf.txt", false, 77},
        {"/frag.bin", false, 20000, true},
        {"/big dir", true},
        // Scripts whose case pairs lie apart: Armenian, Georgian, Latin Extended-B.
        {"/\u0561\u0577\u056D\u0561\u0580\u0570.txt", false, 11},
        {"/\u10A0\u10A1\u10A2.txt", false, 12},
        {"/\u01C6\u01C9\u01CC\u0180.txt", false, 13},
    };
    // Enough long-named entries that the directory spans several clusters.
    for (int i = 0; i < 40; ++i)
        t.push_back({"/big dir/entry number " + std::to_string(i) + ".dat", false, static_cast<size_t>(i * 37)});
    return t;
}

inline std::vector<Node> exfat_extra() {
    return {
        {"/emoji-\xf0\x9f\x98\x80.txt", false, 42},
        {"/\xce\xb1\xce\xb2\xce\xb3 greek.txt", false, 5},
    };
}

inline std::vector<Node> tree_for(const VolumeKind& k) {
    std::vector<Node> t = common_tree();
    if (k.fat_bits == 0)
        for (const Node& n : exfat_extra()) t.push_back(n);
    return t;
}

// Built once per process: the tools take a while.
inline const std::vector<uint8_t>& image_for(const VolumeKind& k) {
    static std::map<std::string, std::vector<uint8_t>> cache;
    auto it = cache.find(k.name);
    if (it != cache.end()) return it->second;
    std::vector<uint8_t> img;
    if (k.fat_bits)
        img = make_fat_image(k.fat_bits, k.kib, k.cluster_bytes / 512, k.label, k.serial, tree_for(k));
    else
        img = make_exfat_image(k.kib, k.cluster_bytes, k.label, tree_for(k));
    return cache.emplace(k.name, std::move(img)).first->second;
}

}  // namespace fat_test

namespace fat_test {
inline void PrintTo(const VolumeKind& k, std::ostream* os) { *os << k.name; }
}  // namespace fat_test
