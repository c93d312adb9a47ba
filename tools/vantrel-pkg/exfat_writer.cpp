/*
 * Adds directories and files to a freshly formatted exFAT image held in memory, editing its bytes
 * directly. The constructor reads the geometry, root directory, allocation bitmap and up-case
 * table, and add() then builds an entry set, allocates clusters and appends the set to the parent
 * directory. State carries over between calls: the known directories with their clusters and fill
 * level, and the place where the search for free clusters resumes. Parents therefore have to be
 * added before their children. Problems are reported by throwing std::runtime_error, which can
 * leave the image partly changed.
 */
#include "exfat_writer.h"

#include <algorithm>
#include <cstring>

namespace vantrel_pkg {
namespace {

// The put functions store little-endian, as exFAT does, and do not check the range: the caller has
// to make sure the bytes exist.
void put16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}
void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for(int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}
void put64(std::vector<uint8_t>& v, size_t at, uint64_t x) {
    for(int i = 0; i < 8; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}
uint32_t get32(const std::vector<uint8_t>& v, size_t at) {
    // Reads are checked because the offsets come from the image itself, which may be cut short.
    if(at + 4 > v.size()) throw std::runtime_error("exFAT image truncated");
    return static_cast<uint32_t>(v[at]) | (static_cast<uint32_t>(v[at + 1]) << 8) |
           (static_cast<uint32_t>(v[at + 2]) << 16) | (static_cast<uint32_t>(v[at + 3]) << 24);
}
uint64_t get64(const std::vector<uint8_t>& v, size_t at) {
    return get32(v, at) | (static_cast<uint64_t>(get32(v, at + 4)) << 32);
}

// Paths start with a slash: "/a/b" gives "/a", and "/a" gives "/", the key of the root in dirs_.
std::string parent_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}
std::string leaf_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Rotates the 16-bit sum right by one, then adds the next byte: after 0x85, a byte of 0x02 gives
// 0x8000 + 0x42 + 0x02 = 0x8044. Bytes 2 and 3 are skipped because the result is stored there.
uint16_t set_checksum(const std::vector<uint8_t>& v, size_t at, size_t bytes) {
    uint16_t sum = 0;
    for(size_t k = 0; k < bytes; ++k) {
        if(k == 2 || k == 3) continue;
        sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + v[at + k]);
    }
    return sum;
}

} // namespace

std::u16string utf8_to_utf16(const std::string& s) {
    std::u16string out;
    for(size_t i = 0; i < s.size();) {
        // The lead byte tells how many bytes follow, and the mask keeps its payload bits: C3 A9
        // gives 3, then (3 << 6) | 0x29 = 0xE9. A sequence cut off by the end of the string stops
        // early without reading past it.
        uint32_t c = static_cast<unsigned char>(s[i]);
        int more = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        if(more) c &= (0x3F >> more);
        ++i;
        for(int k = 0; k < more && i < s.size(); ++k, ++i) c = (c << 6) | (s[i] & 0x3F);
        if(c >= 0x10000) {
            // Characters above 0xFFFF become a surrogate pair: U+1F600 leaves 0xF600, stored as
            // D83D DE00. Each half counts as one unit towards the name length.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

void ExfatWriter::set_serial(uint32_t serial) {
    const size_t sector = size_t(1) << img_[108];
    // Both boot regions, of 12 sectors each, have to lie inside the image before anything is
    // written.
    if(img_[108] < 9 || img_[108] > 12 || img_.size() < 24 * sector) throw std::runtime_error("exFAT boot region truncated");
    // The serial goes into the main boot region and its backup, and each needs a new checksum, or
    // the volume would be rejected as damaged.
    for(size_t region : {size_t(0), 12 * sector}) {
        put32(img_, region + 100, serial);
        // Sectors 0-10 without the volume flags and the percentage in use, which change
        // while the volume is used.
        uint32_t sum = 0;
        for(size_t i = 0; i < 11 * sector; i++) {
            if(i == 106 || i == 107 || i == 112) continue;
            sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + img_[region + i];
        }
        // The twelfth sector is filled with copies of the sum, 128 of them for 512-byte sectors.
        for(size_t at = region + 11 * sector; at < region + 12 * sector; at += 4) put32(img_, at, sum);
    }
}

ExfatWriter::ExfatWriter(std::vector<uint8_t>& image) : img_(image) {
    if(img_.size() < 512 || std::memcmp(img_.data() + 3, "EXFAT   ", 8) != 0)
        throw std::runtime_error("not an exFAT image");
    fat_off_ = get32(img_, 80);
    heap_off_ = get32(img_, 88);
    nclst_ = get32(img_, 92);
    if(img_[109] > 16) throw std::runtime_error("unsupported exFAT cluster size");
    spc_ = 1u << img_[109];
    uint32_t root = get32(img_, 96);
    Dir r{root, {root}, 0, {}};
    // Follows the root directory through the FAT up to the end mark. Valid cluster numbers run
    // from 2 to nclst_ + 1, and the limit on the chain length stops a chain that loops.
    for(uint32_t c = root; get32(img_, fat_off_ * 512ull + c * 4ull) < 0xFFFFFFF8u;) {
        c = get32(img_, fat_off_ * 512ull + c * 4ull);
        if(c < 2 || c >= nclst_ + 2 || r.clusters.size() > nclst_) throw std::runtime_error("bad exFAT root chain");
        r.clusters.push_back(c);
    }
    std::vector<uint16_t> compressed;
    // Type 0 marks the end of the directory, so used_entries stops at the first free slot, where
    // new entries will go.
    for(;; ++r.used_entries) {
        size_t at = entry_offset(r, r.used_entries);
        uint8_t t = img_[at];
        if(t == 0) break;
        if(t == 0x81) bitmap_cluster_ = get32(img_, at + 20);
        if(t == 0x82) {
            uint32_t c = get32(img_, at + 20);
            uint64_t len = get64(img_, at + 24);
            size_t base = cluster_offset(c);
            if(base + len > img_.size()) throw std::runtime_error("bad exFAT up-case table");
            for(uint64_t i = 0; i + 1 < len; i += 2)
                compressed.push_back(static_cast<uint16_t>(img_[base + i] | (img_[base + i + 1] << 8)));
        }
    }
    if(bitmap_cluster_ == 0) throw std::runtime_error("exFAT image without allocation bitmap");
    // The root has no entry set of its own, so set_entries stays empty and entry_offset() updates
    // no size for it when it grows.
    dirs_["/"] = r;
    load_upcase(compressed);
}

void ExfatWriter::load_upcase(const std::vector<uint16_t>& compressed) {
    // 0xFFFF n is a run of n identity mappings.
    for(size_t i = 0; i < compressed.size() && upcase_.size() < 0x10000; ++i) {
        // The current size of upcase_ is the next character to map. On an empty table FFFF 0061
        // maps 0 to 0x60 to themselves, and a following 0041 then maps "a" to "A".
        if(compressed[i] == 0xFFFF && i + 1 < compressed.size()) {
            uint32_t n = compressed[++i];
            for(uint32_t k = 0; k < n && upcase_.size() < 0x10000; ++k)
                upcase_.push_back(static_cast<uint16_t>(upcase_.size()));
        } else {
            upcase_.push_back(compressed[i]);
        }
    }
}

size_t ExfatWriter::cluster_offset(uint32_t c) const {
    // Cluster numbers start at 2, the first one in the heap, so c must not be less: with 8 sectors
    // per cluster, cluster 5 begins 24 sectors into it.
    return (static_cast<size_t>(heap_off_) + static_cast<size_t>(c - 2) * spc_) * 512;
}

// Takes the first free cluster from next_free_ on, or with leave_one the second, which leaves a
// gap. Bit i of the bitmap stands for cluster i + 2. Throws when none is left.
uint32_t ExfatWriter::alloc_cluster(bool leave_one) {
    size_t bm = cluster_offset(bitmap_cluster_);
    bool left = false;
    for(uint32_t i = next_free_; i < nclst_; ++i) {
        uint8_t& byte = img_.at(bm + i / 8);
        if(byte & (1u << (i % 8))) continue;
        if(leave_one && !left) {
            // The gap is the lowest free cluster now: the next search starts there.
            left = true;
            next_free_ = i;
            continue;
        }
        byte = static_cast<uint8_t>(byte | (1u << (i % 8)));
        if(!left) next_free_ = i + 1;
        uint32_t c = i + 2;
        if(cluster_offset(c) + spc_ * 512ull > img_.size()) break;
        // Zeroing makes a new directory cluster read as ended at once, and leaves zeros after the
        // last byte of a file. The end mark makes the cluster a chain of one until add() or
        // entry_offset() links it.
        std::memset(img_.data() + cluster_offset(c), 0, spc_ * 512);
        set_fat(c, 0xFFFFFFFF);
        return c;
    }
    throw std::runtime_error("image full");
}

void ExfatWriter::set_fat(uint32_t c, uint32_t v) { put32(img_, fat_off_ * 512ull + c * 4ull, v); }

size_t ExfatWriter::entry_offset(Dir& d, uint32_t index) {
    // An entry takes 32 bytes, so a 512-byte sector holds 16.
    uint32_t per = spc_ * 16;
    while(index / per >= d.clusters.size()) {
        // Grow the directory by one cluster, linked through the FAT.
        uint32_t c = alloc_cluster();
        set_fat(d.clusters.back(), c);
        d.clusters.push_back(c);
        // A subdirectory's size is recorded in its own set in the parent, so growth has to update
        // both lengths there and then the set's checksum.
        if(!d.set_entries.empty()) {
            size_t stream = d.set_entries[1];
            uint64_t len = static_cast<uint64_t>(d.clusters.size()) * spc_ * 512;
            put64(img_, stream + 8, len);
            put64(img_, stream + 24, len);
            img_[stream + 1] = 0x01;
            // The set may straddle clusters: gather it entry by entry to re-sum it.
            std::vector<uint8_t> set;
            for(size_t at : d.set_entries) set.insert(set.end(), img_.begin() + at, img_.begin() + at + 32);
            put16(img_, d.set_entries[0] + 2, set_checksum(set, 0, set.size()));
        }
    }
    return cluster_offset(d.clusters[index / per]) + (index % per) * 32;
}

uint16_t ExfatWriter::name_hash(const std::u16string& name) const {
    uint16_t h = 0;
    for(char16_t ch : name) {
        // Hashing the up-cased name gives "a" and "A" the same hash, which a case-insensitive
        // lookup depends on.
        uint16_t u = ch < upcase_.size() ? upcase_[ch] : static_cast<uint16_t>(ch);
        h = static_cast<uint16_t>(((h & 1) ? 0x8000 : 0) + (h >> 1) + (u & 0xFF));
        h = static_cast<uint16_t>(((h & 1) ? 0x8000 : 0) + (h >> 1) + (u >> 8));
    }
    return h;
}

void ExfatWriter::write_set(Dir& parent, const std::vector<uint8_t>& set) {
    for(size_t k = 0; k < set.size() / 32; ++k) {
        // Each entry is placed on its own because a set may cross into a cluster that is not
        // adjacent. used_entries moves only after the loop, as the offsets count from its old
        // value.
        size_t at = entry_offset(parent, parent.used_entries + static_cast<uint32_t>(k));
        std::memcpy(img_.data() + at, set.data() + k * 32, 32);
    }
    parent.used_entries += static_cast<uint32_t>(set.size() / 32);
}

void ExfatWriter::add_dir(const std::string& path) { add(path, true, nullptr, false); }

void ExfatWriter::add_file(const std::string& path, const std::vector<uint8_t>& content, bool fragmented) {
    add(path, false, &content, fragmented);
}

void ExfatWriter::add(const std::string& path, bool is_dir, const std::vector<uint8_t>* content, bool fragmented) {
    auto parent_it = dirs_.find(parent_of(path));
    if(parent_it == dirs_.end()) throw std::runtime_error("parent of " + path + " not added");
    Dir& parent = parent_it->second;
    std::u16string name = utf8_to_utf16(leaf_of(path));
    if(name.empty() || name.size() > 255) throw std::runtime_error("name too long for exFAT: " + path);
    // A name entry holds 15 units, rounded up: 15 units need one entry, 16 need two.
    uint32_t name_entries = static_cast<uint32_t>((name.size() + 14) / 15);
    std::vector<uint8_t> set((2 + name_entries) * 32, 0);
    set[0] = 0x85;
    set[1] = static_cast<uint8_t>(1 + name_entries);
    put16(set, 4, is_dir ? 0x10 : 0x20);
    put32(set, 8, stamp_);
    put32(set, 12, stamp_);
    put32(set, 16, stamp_);
    set[32] = 0xC0;
    set[33] = 0x01;
    set[35] = static_cast<uint8_t>(name.size());
    put16(set, 36, name_hash(name));
    for(uint32_t k = 0; k < name_entries; ++k) {
        set[64 + 32 * k] = 0xC1;
        for(uint32_t i = 0; i < 15 && k * 15 + i < name.size(); ++i)
            put16(set, 64 + 32 * k + 2 + 2 * i, name[k * 15 + i]);
    }
    uint64_t cbytes = spc_ * 512ull;
    uint64_t length = 0;
    std::vector<uint32_t> chain;
    if(is_dir) {
        chain.push_back(alloc_cluster());
        length = cbytes;
    } else if(!content->empty()) {
        // With 4096-byte clusters, 5000 bytes need (5000 + 4095) / 4096 = 2, the last holding 904.
        // An empty file gets no cluster and keeps first cluster and length 0.
        size_t count = static_cast<size_t>((content->size() + cbytes - 1) / cbytes);
        // Every second cluster skips a free one, and the next call takes that gap: with 10 onwards
        // free, the chain is 10, 12, 11, 14.
        for(size_t i = 0; i < count; ++i) chain.push_back(alloc_cluster(fragmented && i % 2 == 1));
        length = content->size();
        for(size_t i = 0; i < count; ++i) {
            size_t take = static_cast<size_t>(std::min<uint64_t>(cbytes, content->size() - i * cbytes));
            std::memcpy(img_.data() + cluster_offset(chain[i]), content->data() + i * cbytes, take);
        }
    }
    bool contiguous = true;
    for(size_t i = 1; i < chain.size(); ++i) contiguous = contiguous && chain[i] == chain[i - 1] + 1;
    uint32_t first = chain.empty() ? 0 : chain[0];
    if(!chain.empty()) {
        if(contiguous && !is_dir) {
            // A file in one piece needs no FAT entries.
            set[33] = 0x03;
            // Flag 0x02 in the byte just set tells readers to ignore the FAT, so the end marks
            // from alloc_cluster() are cleared.
            for(uint32_t c : chain) set_fat(c, 0);
        } else {
            // The last cluster is not touched, as it still has its end mark from alloc_cluster().
            for(size_t i = 0; i + 1 < chain.size(); ++i) set_fat(chain[i], chain[i + 1]);
        }
    }
    put64(set, 32 + 8, length);
    put32(set, 32 + 20, first);
    put64(set, 32 + 24, length);
    // The checksum covers the whole set, so it comes after all other fields are final.
    put16(set, 2, set_checksum(set, 0, set.size()));
    // The index is kept before write_set() advances it, so that a new directory can record where
    // its own entries lie; entry_offset() rewrites them when the directory grows.
    uint32_t index = parent.used_entries;
    write_set(parent, set);
    if(is_dir) {
        std::vector<size_t> entries;
        for(uint32_t k = 0; k < set.size() / 32; ++k) entries.push_back(entry_offset(parent, index + k));
        dirs_[path] = Dir{first, chain, 0, entries};
    }
}

} // namespace vantrel_pkg
