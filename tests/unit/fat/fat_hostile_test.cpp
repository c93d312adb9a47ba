// Damaged and hostile volumes: real images with one structure broken each. Every case
// must end in its error result, never in a crash, a hang or a read outside the image
// (the sanitizer builds run these too).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "fat_images.h"

namespace fat_test {
namespace {

using Image = std::vector<uint8_t>;

// Breaks one structure in a healthy FAT12, FAT16, FAT32 or exFAT image and checks which error the
// file system code returns. Each case copies a cached base image holding this tree, applies its
// damage, mounts the result and, if the mount is meant to succeed, goes on to walk the volume,
// read a file or read the label. The damage helpers find their targets by name or through the
// geometry in the boot sector, so paths and sizes here must match the names and numbers used in
// the cases.
const std::vector<Node> kTree = {
    {"/small.txt", false, 100},
    {"/a.bin", false, 9000, true},
    {"/update", true},
    {"/update/pkg", true},
    {"/update/pkg/Long Name File.bin", false, 3000},
};

enum class Base { kFat12, kFat16, kFat32, kExfat };

// Builds each base volume once and returns a reference into the static map, which stays valid when
// other bases are added later. Callers must copy the image before they damage it, or the damage
// would show up in every later case with the same base.
const Image& base_image(Base b) {
    static std::map<Base, Image> cache;
    auto it = cache.find(b);
    if (it != cache.end()) return it->second;
    Image img;
    switch (b) {
    case Base::kFat12: img = make_fat_image(12, 1440, 1, "HOSTILE", 1, kTree); break;
    case Base::kFat16: img = make_fat_image(16, 16384, 4, "HOSTILE", 2, kTree); break;
    case Base::kFat32: img = make_fat_image(32, 34 * 1024, 1, "HOSTILE", 3, kTree); break;
    case Base::kExfat: {
        TempDir tmp;
        std::string path = tmp.path() + "/e.img";
        // The shell and mkfs.exfat produce only the empty volume. The tree is added afterwards to
        // the copy in memory, so the temporary file is not needed once it has been read.
        run("truncate -s 2M " + path + " && mkfs.exfat -b 4K -c 512 -L Hostile " + path);
        img = read_file(path);
        vantrel_pkg::ExfatWriter w(img);
        for (const Node& n : kTree) exfat_add(w, n);
        break;
    }
    }
    return cache.emplace(b, std::move(img)).first->second;
}

// On-disk numbers are little-endian: bytes 34 12 read as 0x1234. None of these helpers checks
// bounds, so the caller must keep the whole field inside the image.
uint16_t rd16(const Image& v, size_t at) { return static_cast<uint16_t>(v[at] | (v[at + 1] << 8)); }
uint32_t rd32(const Image& v, size_t at) { return rd16(v, at) | (static_cast<uint32_t>(rd16(v, at + 2)) << 16); }
void wr16(Image& v, size_t at, uint16_t x) {
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}
void wr32(Image& v, size_t at, uint32_t x) {
    wr16(v, at, static_cast<uint16_t>(x));
    wr16(v, at + 2, static_cast<uint16_t>(x >> 16));
}
void wr64(Image& v, size_t at, uint64_t x) {
    wr32(v, at, static_cast<uint32_t>(x));
    wr32(v, at + 4, static_cast<uint32_t>(x >> 32));
}

// FAT geometry read back from a boot sector, to aim the damage.
struct FatGeo {
    // rsvd, fatsz and data count 512-byte sectors, rootent counts 32-byte entries, and spc is
    // sectors per cluster. data is the sector where cluster 2 begins.
    uint32_t rsvd, nfats, fatsz, rootent, spc, root_cluster, data;
    bool fat32;
    int bits;
    // Needs a boot sector that is still intact, since a zero in byte 13 would divide by zero
    // below. The helpers that use it therefore read the geometry before they change anything.
    explicit FatGeo(const Image& v) {
        spc = v[13];
        rsvd = rd16(v, 14);
        nfats = v[16];
        rootent = rd16(v, 17);
        // A zero 16-bit FAT size marks FAT32, which keeps its size in the 32-bit field at 36 and
        // its root directory in a cluster chain.
        fat32 = rd16(v, 22) == 0;
        fatsz = fat32 ? rd32(v, 36) : rd16(v, 22);
        root_cluster = fat32 ? rd32(v, 44) : 0;
        // The fixed root directory of FAT12/16 is rounded up to whole sectors: 512 entries take
        // 16384 bytes, so 32 sectors. On FAT32 rootent is 0 and the term vanishes.
        data = rsvd + nfats * fatsz + (rootent * 32 + 511) / 512;
        uint32_t tot = rd16(v, 19) ? rd16(v, 19) : rd32(v, 32);
        uint32_t n = (tot - data) / spc;
        // The FAT width is not stored as a number; it follows from the cluster count, with fewer
        // than 4085 clusters meaning FAT12.
        bits = fat32 ? 32 : n < 4085 ? 12 : 16;
    }
    // Writes the value into each copy of the FAT, so the copies agree and the result does not
    // depend on which one is read.
    void set_fat(Image& v, uint32_t c, uint32_t val) const {
        for (uint32_t f = 0; f < nfats; ++f) {
            size_t base = (rsvd + f * fatsz) * 512ull;
            if (bits == 32) {
                wr32(v, base + c * 4, val);
            } else if (bits == 16) {
                wr16(v, base + c * 2, static_cast<uint16_t>(val));
            } else {
                // A FAT12 entry takes one and a half bytes, so two neighbours share a byte. Entry
                // 4 starts at byte 6 and uses the low 12 bits of the word there; entry 5 starts at
                // byte 7 and uses the high 12 bits.
                size_t at = base + c + c / 2;
                uint16_t w = rd16(v, at);
                // Keeps the four bits that belong to the neighbouring entry; without the masks the
                // damage would spread to a second cluster.
                w = (c & 1) ? static_cast<uint16_t>((w & 0x000F) | (val << 4))
                            : static_cast<uint16_t>((w & 0xF000) | (val & 0xFFF));
                wr16(v, at, w);
            }
        }
    }
    // The end-of-chain mark for this width. FAT32 entries have only 28 significant bits, hence the
    // leading zero.
    uint32_t eoc() const { return bits == 32 ? 0x0FFFFFFF : bits == 16 ? 0xFFFF : 0xFFF; }
};

// The 8.3 entry with this stored name ("A       BIN"), outside long-name entries.
size_t find_sfn(const Image& v, const char* name11) {
    // Scans the raw image in 32-byte steps instead of following directories, and returns the first
    // match. The attribute byte 0x0F marks a long-name entry, which is passed over.
    for (size_t at = 0; at + 32 <= v.size(); at += 32)
        if (std::memcmp(v.data() + at, name11, 11) == 0 && v[at + 11] != 0x0F) return at;
    // A missing entry throws, so the test fails at once instead of damaging some unrelated offset.
    throw std::runtime_error(std::string("no entry ") + name11);
}
// The cluster number is split in the entry: the low half is at 26 and the high half at 20.
uint32_t sfn_cluster(const Image& v, size_t ent) { return rd16(v, ent + 26) | (static_cast<uint32_t>(rd16(v, ent + 20)) << 16); }

// exFAT pieces.
struct ExGeo {
    // fat_off and heap_off count sectors. The boot sector stores the cluster size as a shift, so a
    // value of 3 in byte 109 gives spc = 8.
    uint32_t fat_off, heap_off, nclst, spc, root;
    explicit ExGeo(const Image& v)
        : fat_off(rd32(v, 80)), heap_off(rd32(v, 88)), nclst(rd32(v, 92)), spc(1u << v[109]), root(rd32(v, 96)) {}
    // Byte offset of a cluster. Numbering starts at 2, so cluster 2 lies right at heap_off; c must
    // not be below 2.
    size_t cluster_at(uint32_t c) const { return (heap_off + (c - 2ull) * spc) * 512; }
};

// The File entry whose name entries spell `name` (ASCII), searched over the whole image.
size_t find_exfat_set(const Image& v, const std::string& name) {
    // The 96 bytes cover the File entry, its Stream entry and one name entry, enough for names of
    // up to 15 characters such as those looked up here.
    for (size_t at = 0; at + 96 <= v.size(); at += 32) {
        // 0x85 is a File entry in use and 0xC0 its Stream entry, whose byte 3 (at + 35) holds the
        // name length.
        if (v[at] != 0x85 || v[at + 32] != 0xC0 || v[at + 35] != name.size()) continue;
        bool same = true;
        // Each name entry carries 15 UTF-16 units after two header bytes. Character 16 of a longer
        // name would be at index 1 of the second name entry.
        for (size_t i = 0; i < name.size() && same; ++i)
            same = rd16(v, at + 64 + 32 * (i / 15) + 2 + 2 * (i % 15)) == static_cast<uint8_t>(name[i]);
        if (same) return at;
    }
    throw std::runtime_error("no exFAT set " + name);
}
// Recomputes the checksum of an entry set: rotate the 16-bit sum right by one, then add the next
// byte. Bytes 2 and 3 hold the checksum itself and are left out. The length comes from the
// secondary count as it stands now, so an edited count also changes the range summed: a count of 1
// covers 64 bytes.
void exfat_resum(Image& v, size_t set) {
    uint16_t sum = 0;
    uint32_t n = v[set + 1] + 1u;
    for (uint32_t k = 0; k < n * 32; ++k) {
        if (k == 2 || k == 3) continue;
        sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + v[set + k]);
    }
    wr16(v, set + 2, sum);
}
// The sum covers the first 11 sectors and is repeated through the whole of sector 11, 128 times.
// The volume flags (106, 107) and the percentage in use (112) are left out, because exFAT lets
// them change without a new checksum.
void exfat_boot_resum(Image& v) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 11 * 512; ++i) {
        if (i == 106 || i == 107 || i == 112) continue;
        sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + v[i];
    }
    for (uint32_t i = 0; i < 512; i += 4) wr32(v, 11 * 512 + i, sum);
}

// The step at which a case expects its error. For the last three, the mount itself has to succeed
// first.
enum class Stage { kMount, kWalk, kRead, kLabel };

// One broken volume and its expected result. path matters only to kRead. With report_count false
// the disk does not tell its size, so the mount cannot notice a cut image and the loss shows up
// later as FR_DISK_ERR.
struct Case {
    const char* name;
    Base base;
    std::function<void(Image&)> damage;
    Stage stage;
    FRESULT want;
    const char* path = "/a.bin";
    bool report_count = true;
};

// GoogleTest finds this by its name and signature and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Reads in 4096-byte pieces until an error or a short read: 9000 bytes come as 4096, 4096 and 808.
// The guard ends the loop after about 400 MB, so a looping chain that is read without an error
// returns FR_OK and fails the comparison instead of hanging the test.
FRESULT read_whole(const char* path) {
    FIL f;
    FRESULT r = f_open(&f, path, FA_READ);
    if (r != FR_OK) return r;
    static uint8_t buf[4096];
    for (int guard = 0; guard < 100000; ++guard) {
        uint32_t n = 0;
        r = f_read(&f, buf, sizeof buf, &n);
        if (r != FR_OK || n < sizeof buf) break;
    }
    f_close(&f);
    return r;
}

// Damage in the boot sector of a FAT volume.
std::function<void(Image&)> bpb8(size_t at, uint8_t v) { return [=](Image& i) { i[at] = v; }; }
// The lambdas capture by value because they are kept in the static case table long after these
// arguments are gone.
std::function<void(Image&)> bpb16(size_t at, uint16_t v) { return [=](Image& i) { wr16(i, at, v); }; }
std::function<void(Image&)> bpb32(size_t at, uint32_t v) { return [=](Image& i) { wr32(i, at, v); }; }
// Same in an exFAT boot sector, with the boot checksum kept right so that the field
// check itself is what refuses the volume.
std::function<void(Image&)> ex8(size_t at, uint8_t v) { return [=](Image& i) { i[at] = v; exfat_boot_resum(i); }; }
// The checksum has to be renewed after the write, since it covers the field just changed.
std::function<void(Image&)> ex32(size_t at, uint32_t v) { return [=](Image& i) { wr32(i, at, v); exfat_boot_resum(i); }; }

// The first cluster of /a.bin (fragmented) gets FAT value `v`.
std::function<void(Image&)> chain_of_a(std::function<uint32_t(uint32_t first, const FatGeo&)> v) {
    // Only the FAT entry of the first cluster changes; the directory entry still says 9000 bytes.
    // Returning the cluster's own number makes a loop, and returning g.eoc() ends the chain after
    // one cluster, too short for that size.
    return [=](Image& i) {
        FatGeo g(i);
        uint32_t first = sfn_cluster(i, find_sfn(i, "A       BIN"));
        g.set_fat(i, first, v(first, g));
    };
}
// The first cluster is at byte 20 of the Stream entry, which follows the File entry. This works on
// a.bin because it is fragmented: exFAT may flag a contiguous file as having no FAT chain, and its
// FAT entries are then ignored. No checksum needs renewing, as none covers the FAT.
std::function<void(Image&)> exfat_chain_of_a(std::function<uint32_t(uint32_t)> v) {
    return [=](Image& i) {
        ExGeo g(i);
        size_t set = find_exfat_set(i, "a.bin");
        uint32_t first = rd32(i, set + 32 + 20);
        wr32(i, g.fat_off * 512ull + first * 4, v(first));
    };
}
// Applies the edit to the entry set of the named file. With resum the checksum fits the edited
// set, so the bad field itself has to be noticed; without it, the stale checksum is part of the
// damage.
std::function<void(Image&)> exfat_set(const char* name, std::function<void(Image&, size_t)> edit, bool resum) {
    return [=](Image& i) {
        size_t set = find_exfat_set(i, name);
        edit(i, set);
        if (resum) exfat_resum(i, set);
    };
}

// A directory whose chain loops onto itself and holds no end marker.
void looping_dir(Image& i) {
    FatGeo g(i);
    uint32_t c = sfn_cluster(i, find_sfn(i, "PKG        "));
    size_t at = (g.data + (c - 2ull) * g.spc) * 512;
    // There are 16 entries to a sector. 0xE5 marks a deleted entry, which a reader skips, while a
    // zero byte would end the directory before the chain is ever followed.
    for (size_t k = 2; k < g.spc * 16u; ++k) i[at + 32 * k] = 0xE5;  // keep "." and ".."
    // The cluster becomes its own successor, so a reader that does not limit the chain goes round
    // forever.
    g.set_fat(i, c, c);
}

const FRESULT NOFS = FR_NO_FILESYSTEM;

// Each row gives name, base, damage, stage and expected result, then path and report_count where
// the defaults do not fit. Building the table only creates the damage functions; they run inside
// the test, on that test's own copy. Names must be unique and use only letters, digits and
// underscores, because they become test names.
const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        // Boot sector fields.
        {"fat_bytes_per_sector_zero", Base::kFat16, bpb16(11, 0), Stage::kMount, NOFS},
        {"fat_bytes_per_sector_4096", Base::kFat16, bpb16(11, 4096), Stage::kMount, NOFS},
        {"fat_sectors_per_cluster_zero", Base::kFat16, bpb8(13, 0), Stage::kMount, NOFS},
        {"fat_sectors_per_cluster_three", Base::kFat12, bpb8(13, 3), Stage::kMount, NOFS},
        {"fat_reserved_zero", Base::kFat16, bpb16(14, 0), Stage::kMount, NOFS},
        {"fat_no_fats", Base::kFat16, bpb8(16, 0), Stage::kMount, NOFS},
        {"fat_three_fats", Base::kFat12, bpb8(16, 3), Stage::kMount, NOFS},
        {"fat_root_entries_zero", Base::kFat16, bpb16(17, 0), Stage::kMount, NOFS},
        {"fat_root_entries_odd", Base::kFat16, bpb16(17, 17), Stage::kMount, NOFS},
        {"fat_total_sectors_zero", Base::kFat12, [](Image& i) { wr16(i, 19, 0); wr32(i, 32, 0); }, Stage::kMount, NOFS},
        {"fat_total_beyond_medium", Base::kFat16, [](Image& i) { wr16(i, 19, 0); wr32(i, 32, 0x7FFFFFF0); }, Stage::kMount, NOFS},
        {"fat_total_wraps_sector_space", Base::kFat16, [](Image& i) { wr16(i, 19, 0); wr32(i, 32, 0xFFFFFFFF); }, Stage::kMount, NOFS},
        {"fat_total_short_beyond_medium", Base::kFat12, bpb16(19, 0xFFFF), Stage::kMount, NOFS},
        {"fat_table_too_small", Base::kFat16, bpb16(22, 1), Stage::kMount, NOFS},
        {"fat_table_huge", Base::kFat16, bpb16(22, 0xFFFF), Stage::kMount, NOFS},
        {"fat_signature_gone", Base::kFat16, bpb16(510, 0), Stage::kMount, NOFS},
        {"fat_no_jump", Base::kFat16, bpb8(0, 0), Stage::kMount, NOFS},
        {"fat32_root_cluster_zero", Base::kFat32, bpb32(44, 0), Stage::kMount, NOFS},
        {"fat32_root_cluster_beyond", Base::kFat32, bpb32(44, 0x0FFFFFF0), Stage::kMount, NOFS},
        {"fat32_version_unknown", Base::kFat32, bpb16(42, 0x0100), Stage::kMount, NOFS},
        {"fat32_active_fat_missing", Base::kFat32, bpb16(40, 0x0085), Stage::kMount, NOFS},
        {"fat32_fat_size_zero", Base::kFat32, bpb32(36, 0), Stage::kMount, NOFS},
        {"fat32_root_entries_set", Base::kFat32, bpb16(17, 512), Stage::kMount, NOFS},
        {"exfat_checksum_broken", Base::kExfat, [](Image& i) { i[11 * 512 + 5] ^= 1; }, Stage::kMount, NOFS},
        {"exfat_boot_byte_changed", Base::kExfat, [](Image& i) { i[100] ^= 0x40; }, Stage::kMount, NOFS},
        {"exfat_boot_code_changed", Base::kExfat, [](Image& i) { i[3 * 512 + 7] ^= 1; }, Stage::kMount, NOFS},
        {"exfat_must_be_zero_set", Base::kExfat, ex8(40, 1), Stage::kMount, NOFS},
        {"exfat_sector_shift_12", Base::kExfat, ex8(108, 12), Stage::kMount, NOFS},
        {"exfat_cluster_shift_30", Base::kExfat, ex8(109, 30), Stage::kMount, NOFS},
        {"exfat_no_fats", Base::kExfat, ex8(110, 0), Stage::kMount, NOFS},
        {"exfat_revision_2", Base::kExfat, ex8(105, 2), Stage::kMount, NOFS},
        {"exfat_cluster_count_zero", Base::kExfat, ex32(92, 0), Stage::kMount, NOFS},
        {"exfat_cluster_count_huge", Base::kExfat, ex32(92, 0xFFFFFFF0), Stage::kMount, NOFS},
        {"exfat_fat_offset_zero", Base::kExfat, ex32(80, 0), Stage::kMount, NOFS},
        {"exfat_fat_too_short", Base::kExfat, ex32(84, 1), Stage::kMount, NOFS},
        {"exfat_heap_beyond_volume", Base::kExfat, ex32(88, 0x00F00000), Stage::kMount, NOFS},
        {"exfat_root_cluster_one", Base::kExfat, ex32(96, 1), Stage::kMount, NOFS},
        {"exfat_root_cluster_beyond", Base::kExfat, ex32(96, 0x00FFFFFF), Stage::kMount, NOFS},
        {"exfat_volume_beyond_medium", Base::kExfat,
         [](Image& i) { wr64(i, 72, 1ull << 40); exfat_boot_resum(i); }, Stage::kMount, NOFS},

        // Media cut short.
        {"truncated_medium_known", Base::kFat16, [](Image& i) { i.resize(i.size() / 2); }, Stage::kMount, NOFS},
        {"truncated_medium_unknown", Base::kFat16, [](Image& i) { i.resize((FatGeo(i).data + 1) * 512ull); }, Stage::kWalk, FR_DISK_ERR,
         "/a.bin", false},
        {"truncated_exfat_unknown", Base::kExfat, [](Image& i) { i.resize(12 * 512); }, Stage::kWalk, FR_DISK_ERR,
         "/a.bin", false},

        // Cluster chains of a file.
        {"fat12_chain_loops", Base::kFat12, chain_of_a([](uint32_t c, const FatGeo&) { return c; }), Stage::kRead, FR_INT_ERR},
        {"fat16_chain_loops", Base::kFat16, chain_of_a([](uint32_t c, const FatGeo&) { return c; }), Stage::kRead, FR_INT_ERR},
        {"fat32_chain_loops", Base::kFat32, chain_of_a([](uint32_t c, const FatGeo&) { return c; }), Stage::kRead, FR_INT_ERR},
        {"fat16_chain_to_free", Base::kFat16, chain_of_a([](uint32_t, const FatGeo&) { return 0u; }), Stage::kRead, FR_INT_ERR},
        {"fat16_chain_to_one", Base::kFat16, chain_of_a([](uint32_t, const FatGeo&) { return 1u; }), Stage::kRead, FR_INT_ERR},
        {"fat12_chain_bad_cluster", Base::kFat12, chain_of_a([](uint32_t, const FatGeo&) { return 0xFF7u; }), Stage::kRead, FR_INT_ERR},
        {"fat16_chain_beyond_volume", Base::kFat16, chain_of_a([](uint32_t, const FatGeo&) { return 0xFFF0u; }), Stage::kRead, FR_INT_ERR},
        {"fat32_chain_beyond_volume", Base::kFat32, chain_of_a([](uint32_t, const FatGeo&) { return 0x0FFFFFF0u; }), Stage::kRead, FR_INT_ERR},
        {"fat16_chain_ends_early", Base::kFat16, chain_of_a([](uint32_t, const FatGeo& g) { return g.eoc(); }), Stage::kRead, FR_INT_ERR},
        {"fat_size_absurd", Base::kFat16, [](Image& i) { wr32(i, find_sfn(i, "A       BIN") + 28, 0xFFFFFFFF); }, Stage::kRead, FR_INT_ERR},
        {"fat_first_cluster_zero", Base::kFat16, [](Image& i) { wr16(i, find_sfn(i, "A       BIN") + 26, 0); }, Stage::kRead, FR_INT_ERR},
        {"fat_first_cluster_beyond", Base::kFat16, [](Image& i) { wr16(i, find_sfn(i, "A       BIN") + 26, 0xFFF0); }, Stage::kRead, FR_INT_ERR},
        {"fat32_first_cluster_high_bits", Base::kFat32, [](Image& i) { wr16(i, find_sfn(i, "A       BIN") + 20, 0x0FFF); }, Stage::kRead, FR_INT_ERR},
        {"exfat_chain_loops", Base::kExfat, exfat_chain_of_a([](uint32_t c) { return c; }), Stage::kRead, FR_INT_ERR},
        {"exfat_chain_to_free", Base::kExfat, exfat_chain_of_a([](uint32_t) { return 0u; }), Stage::kRead, FR_INT_ERR},
        {"exfat_chain_bad_cluster", Base::kExfat, exfat_chain_of_a([](uint32_t) { return 0xFFFFFFF7u; }), Stage::kRead, FR_INT_ERR},
        {"exfat_chain_ends_early", Base::kExfat, exfat_chain_of_a([](uint32_t) { return 0xFFFFFFFFu; }), Stage::kRead, FR_INT_ERR},
        {"exfat_size_absurd", Base::kExfat,
         exfat_set("a.bin", [](Image& i, size_t s) { wr64(i, s + 32 + 24, 1ull << 60); wr64(i, s + 32 + 8, 1ull << 60); }, true),
         Stage::kRead, FR_INT_ERR},
        {"exfat_contiguous_past_heap", Base::kExfat,
         exfat_set("small.txt", [](Image& i, size_t s) { wr32(i, s + 32 + 20, ExGeo(i).nclst + 2); }, true),
         Stage::kRead, FR_INT_ERR, "/small.txt"},
        // Space past the written part reads as zeros only where the file has clusters.
        {"exfat_length_past_chain", Base::kExfat,
         exfat_set("a.bin", [](Image& i, size_t s) { wr64(i, s + 32 + 24, 9000 + 64 * 1024); }, true),
         Stage::kRead, FR_INT_ERR},
        {"exfat_valid_length_over_length", Base::kExfat,
         exfat_set("small.txt", [](Image& i, size_t s) { wr64(i, s + 32 + 8, 101); }, true), Stage::kWalk, FR_INT_ERR},

        // Directories.
        {"fat16_directory_loops", Base::kFat16, looping_dir, Stage::kWalk, FR_INT_ERR},
        {"fat32_directory_loops", Base::kFat32, looping_dir, Stage::kWalk, FR_INT_ERR},
        {"fat12_directory_loops", Base::kFat12, looping_dir, Stage::kWalk, FR_INT_ERR},
        {"fat_directory_cluster_zero", Base::kFat16,
         [](Image& i) { wr16(i, find_sfn(i, "UPDATE     ") + 26, 0); }, Stage::kWalk, FR_INT_ERR},
        {"exfat_set_checksum_wrong", Base::kExfat,
         exfat_set("a.bin", [](Image& i, size_t s) { i[s + 2] ^= 1; }, false), Stage::kWalk, FR_INT_ERR},
        {"exfat_name_changed_without_checksum", Base::kExfat,
         exfat_set("a.bin", [](Image& i, size_t s) { i[s + 66] = 'b'; }, false), Stage::kWalk, FR_INT_ERR},
        {"exfat_secondary_count_one", Base::kExfat,
         exfat_set("a.bin", [](Image& i, size_t s) { i[s + 1] = 1; }, true), Stage::kWalk, FR_INT_ERR},
        {"exfat_secondary_count_huge", Base::kExfat,
         exfat_set("a.bin", [](Image& i, size_t s) { i[s + 1] = 0xFF; }, false), Stage::kWalk, FR_INT_ERR},
        {"exfat_name_length_zero", Base::kExfat,
         exfat_set("a.bin", [](Image& i, size_t s) { i[s + 35] = 0; }, true), Stage::kWalk, FR_INT_ERR},
        {"exfat_name_longer_than_set", Base::kExfat,
         exfat_set("a.bin", [](Image& i, size_t s) { i[s + 35] = 200; }, true), Stage::kWalk, FR_INT_ERR},
        {"exfat_stream_entry_missing", Base::kExfat,
         exfat_set("a.bin", [](Image& i, size_t s) { i[s + 32] = 0xC1; }, true), Stage::kWalk, FR_INT_ERR},
        {"exfat_set_cut_short", Base::kExfat,
         exfat_set("a.bin", [](Image& i, size_t s) { i[s + 64] = 0x41; }, true), Stage::kWalk, FR_INT_ERR},
        {"exfat_directory_size_absurd", Base::kExfat,
         exfat_set("update", [](Image& i, size_t s) { wr64(i, s + 32 + 24, 1ull << 40); }, true), Stage::kWalk, FR_INT_ERR},
        {"exfat_directory_chain_short", Base::kExfat,
         exfat_set("update",
                   [](Image& i, size_t s) {
                       // Longer than its one-cluster chain, and nothing ends it early.
                       wr64(i, s + 32 + 24, 64 * 512);
                       // The valid length is set along with the length because exFAT requires the
                       // two to be equal for a directory; otherwise that mismatch could be refused
                       // in place of the short chain.
                       wr64(i, s + 32 + 8, 64 * 512);
                       size_t at = ExGeo(i).cluster_at(rd32(i, s + 32 + 20));
                       // The 512-byte cluster holds 16 entries. 0x05 is a File entry with the
                       // in-use bit 0x80 clear, so it is skipped, whereas type 0 would end the
                       // directory inside its first cluster.
                       for (size_t k = 0; k < 16; ++k)
                           if (i[at + 32 * k] == 0) i[at + 32 * k] = 0x05;
                   },
                   true),
         Stage::kWalk, FR_INT_ERR},
        {"exfat_root_chain_loops", Base::kExfat,
         [](Image& i) {
             ExGeo g(i);
             size_t at = g.cluster_at(g.root);
             // Past the used entries nothing is free and nothing ends the directory.
             for (size_t k = 0; k < g.spc * 16u; ++k)
                 if (i[at + 32 * k] == 0) i[at + 32 * k] = 0x05;
             // No directory entry records a length for the exFAT root, so only an end marker or
             // the end of its chain can stop a reader, and this damage removes both.
             wr32(i, g.fat_off * 512ull + g.root * 4, g.root);
         },
         Stage::kWalk, FR_INT_ERR},
        {"exfat_label_too_long", Base::kExfat,
         [](Image& i) {
             ExGeo g(i);
             size_t at = g.cluster_at(g.root);
             // 0x83 is the volume label entry and its second byte the character count. exFAT
             // allows 11 characters, so 12 is the first count that must be refused. No checksum
             // covers this entry.
             for (size_t k = 0; k < 16; ++k)
                 if (i[at + 32 * k] == 0x83) i[at + 32 * k + 1] = 12;
         },
         Stage::kLabel, FR_INT_ERR},
    };
    return all;
}

class FatHostile : public ::testing::TestWithParam<Case> {
protected:
    void TearDown() override { f_mount(nullptr, "", 0); }
};

TEST_P(FatHostile, EndsInItsError) {
    const Case& c = GetParam();
    // A copy, because base_image hands out the cached original that later cases start from.
    Image img = base_image(c.base);
    c.damage(img);
    use_image(std::move(img));
    disk().report_count = c.report_count;
    FATFS fs{};
    // Option 1 mounts at once instead of on first access, so boot sector damage is reported here
    // and not by a later call.
    FRESULT r = f_mount(&fs, "", 1);
    if (c.stage == Stage::kMount) {
        EXPECT_EQ(r, c.want);
        return;
    }
    // Damage meant for a later stage must not stop the mount; otherwise the case would never reach
    // the code it is aimed at.
    ASSERT_EQ(r, FR_OK);
    if (c.stage == Stage::kWalk) {
        Walked w;
        r = walk_volume(&w);
    } else if (c.stage == Stage::kRead) {
        r = read_whole(c.path);
    } else {
        char label[FAT_LABEL_BUF];
        r = f_getlabel("", label, nullptr);
    }
    EXPECT_EQ(r, c.want);
}

INSTANTIATE_TEST_SUITE_P(Damage, FatHostile, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FatHostileBase, UndamagedImagesReadCleanly) {
    // The cases above only mean something if their starting point reads fine.
    for (Base b : {Base::kFat12, Base::kFat16, Base::kFat32, Base::kExfat}) {
        use_image(base_image(b));
        FATFS fs{};
        ASSERT_EQ(f_mount(&fs, "", 1), FR_OK);
        Walked w;
        ASSERT_EQ(walk_volume(&w), FR_OK);
        // Compares the contents as well as the walk's result, covering the fragmented file and one
        // with a long name two directories down.
        EXPECT_TRUE(w.files["/a.bin"] == pattern("/a.bin", 9000));
        EXPECT_TRUE(w.files["/update/pkg/Long Name File.bin"] == pattern("/update/pkg/Long Name File.bin", 3000));
        f_mount(nullptr, "", 0);
    }
}

// Long names whose pieces do not belong together fall back to the 8.3 name, as FAT
// requires: the file stays reachable, only its long name is gone.
TEST(FatHostileNames, BrokenLongNamesFallBackToTheShortName) {
    // lfn_first is the offset of the first long-name entry on disk. Long names are stored last
    // piece first, so this one holds the tail "e.bin" and the order byte 0x42 (0x40 for last, plus
    // 2), and the entry after it holds the first 13 characters. Byte 13 of each is the checksum of
    // the short name. Order number 25 would mean up to 325 characters, beyond the limit of 255,
    // and bytes 30 and 31 are the piece's final character, which should be padding.
    struct NameCase {
        const char* name;
        std::function<void(Image&, size_t lfn_first)> damage;
    };
    const NameCase name_cases[] = {
        {"checksum wrong", [](Image& i, size_t l) { i[l + 13] ^= 0x5A; i[l + 32 + 13] ^= 0x5A; }},
        {"order swapped",
         [](Image& i, size_t l) {
             // Swapping the two whole entries puts piece 1 ahead of piece 2, although each piece
             // is still correct by itself.
             uint8_t tmp[32];
             std::memcpy(tmp, &i[l], 32);
             std::memcpy(&i[l], &i[l + 32], 32);
             std::memcpy(&i[l + 32], tmp, 32);
         }},
        {"first piece missing", [](Image& i, size_t l) { i[l] = 0xE5; }},
        {"order number absurd", [](Image& i, size_t l) { i[l] = 0x40 | 25; }},
        {"no terminator padding", [](Image& i, size_t l) { i[l + 30] = 'x'; i[l + 31] = 0; }},
    };
    for (const NameCase& nc : name_cases) {
        Image img = base_image(Base::kFat16);
        // The stored form has 11 characters with no dot. The lookup further down spells the same
        // name as longna~1.bin, in lower case, so it also relies on matching without regard to
        // case.
        size_t sfn = find_sfn(img, "LONGNA~1BIN");
        // "Long Name File.bin" takes two long-name entries right before its 8.3 entry.
        ASSERT_EQ(img[sfn - 32 + 11], 0x0F);
        // Both entries before the short one must be long-name pieces, or the offsets used by the
        // damage functions would hit something else.
        ASSERT_EQ(img[sfn - 64 + 11], 0x0F);
        nc.damage(img, sfn - 64);
        use_image(std::move(img));
        FATFS fs{};
        ASSERT_EQ(f_mount(&fs, "", 1), FR_OK);
        FILINFO info;
        // The long name must no longer match, while the short one still finds the file with its
        // size unchanged and reports the short name as its name.
        EXPECT_EQ(f_stat("/update/pkg/Long Name File.bin", &info), FR_NO_FILE) << nc.name;
        ASSERT_EQ(f_stat("/update/pkg/longna~1.bin", &info), FR_OK) << nc.name;
        EXPECT_STREQ(info.fname, "LONGNA~1.BIN") << nc.name;
        EXPECT_EQ(info.fsize, 3000u);
        f_mount(nullptr, "", 0);
    }
}

TEST(FatHostileDirs, ADirectoryContainingItselfDoesNotHang) {
    Image img = base_image(Base::kFat16);
    size_t upd = find_sfn(img, "UPDATE     ");
    size_t pkg = find_sfn(img, "PKG        ");
    // Copying the low half of the cluster number is enough on FAT16, where the high half is not
    // used.
    wr16(img, pkg + 26, rd16(img, upd + 26));  // /update/pkg is /update again
    use_image(std::move(img));
    FATFS fs{};
    ASSERT_EQ(f_mount(&fs, "", 1), FR_OK);
    FATDIR d;
    // Each "pkg" is looked up in the same directory and leads back to it, so the open succeeds at
    // this depth and ends when the path does.
    EXPECT_EQ(f_opendir(&d, "/update/pkg/pkg/pkg/pkg/pkg/pkg/pkg/pkg/pkg"), FR_OK);
    f_mount(nullptr, "", 0);
}

}  // namespace
}  // namespace fat_test
