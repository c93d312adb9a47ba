/*
 * Serves a byte vector to the FAT library as drive 0 and builds the volumes that go into it. The
 * image builders run outside tools in a temporary directory and return the file's bytes; use_image
 * places those bytes in one shared disk, from which the driver callbacks answer the library's
 * reads. FAT volumes are filled by mtools, while exFAT volumes are filled by editing the bytes
 * directly and then checked with fsck.exfat. File contents come from a generator keyed by path, so
 * a test can recompute what it should read. Faults are set after use_image, since that call resets
 * the disk.
 */
#include "fat_test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace fat_test {
namespace {

MemDisk g_disk;
// Nothing in here clears this flag, so a test that unlinks the driver has to link it again itself.
bool g_linked = false;

DSTATUS mem_initialize(uint8_t) { return g_disk.init_fails ? STA_NOINIT : 0; }
DSTATUS mem_status(uint8_t) { return g_disk.status_noinit ? STA_NOINIT : 0; }

// Whole requests are accepted or refused. With fail_from at 10, two sectors from 8 end at 10 and
// succeed, while three end at 11 and fail. The sum is 64 bits wide so that a huge sector number
// cannot wrap past the check. The counters move after a successful copy, so refused reads are not
// counted.
DRESULT mem_read(uint8_t, uint8_t* buffer, LBA_t sector, uint32_t count) {
    uint64_t end = static_cast<uint64_t>(sector) + count;
    if (count == 0 || end > g_disk.image.size() / 512 || end > g_disk.fail_from) return RES_ERROR;
    std::memcpy(buffer, g_disk.image.data() + static_cast<size_t>(sector) * 512, count * 512u);
    g_disk.reads += count;
    for (uint32_t i = 0; i < count; ++i) g_disk.sector_reads[sector + i]++;
    return RES_OK;
}

// Refusing writes keeps the image as the test supplied it, whatever the library tries.
DRESULT mem_write(uint8_t, const uint8_t*, LBA_t, uint32_t) { return RES_WRPRT; }

DRESULT mem_ioctl(uint8_t, uint8_t cmd, void* buffer) {
    // With report_count off the request falls through to RES_PARERR, as from a driver that does
    // not know its size. The size is rounded down to whole sectors.
    if (cmd == GET_SECTOR_COUNT && g_disk.report_count) {
        *static_cast<uint32_t*>(buffer) = static_cast<uint32_t>(g_disk.image.size() / 512);
        return RES_OK;
    }
    if (cmd == CTRL_SYNC) return RES_OK;
    return RES_PARERR;
}

const FatDiskDriver kDriver{mem_initialize, mem_status, mem_read, mem_write, mem_ioctl};

// A single quote cannot be escaped inside single quotes, so the string is closed, an escaped quote
// added and the string reopened: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

// This goes straight in front of a command, hence the space at the end. The UTF-8 locale lets
// mtools take non-ASCII names as the bytes given in the node paths.
const char* kMtoolsEnv = "MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 ";

// Throwing stops the build at the first failed tool, so no half-filled image reaches a test.
void must(const std::string& cmd) {
    if (!run(cmd)) throw std::runtime_error("command failed: " + cmd);
}

void put16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}
void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}
void put64(std::vector<uint8_t>& v, size_t at, uint64_t x) {
    for (int i = 0; i < 8; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}
// Bytes are widened before shifting, because a byte promoted to int and shifted by 24 could reach
// the sign bit.
uint32_t get32(const std::vector<uint8_t>& v, size_t at) {
    return static_cast<uint32_t>(v[at]) | (static_cast<uint32_t>(v[at + 1]) << 8) |
           (static_cast<uint32_t>(v[at + 2]) << 16) | (static_cast<uint32_t>(v[at + 3]) << 24);
}
uint64_t get64(const std::vector<uint8_t>& v, size_t at) {
    return get32(v, at) | (static_cast<uint64_t>(get32(v, at + 4)) << 32);
}

// Paths must contain a slash. "/a" has it at position 0 and gives "/", while "/a/b" gives "/a".
std::string parent_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}
std::string leaf_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Reads files while listing a directory, but collects subdirectories and descends after the
// listing is closed. The first error ends the walk and leaves in out what was gathered so far. The
// depth limit stops a damaged volume whose directories lead back to themselves.
FRESULT walk_dir(const std::string& path, int depth, Walked* out) {
    if (depth > 16) return FR_INT_ERR;
    FATDIR dir;
    FRESULT res = f_opendir(&dir, path.c_str());
    if (res != FR_OK) return res;
    std::vector<std::string> subdirs;
    for (int guard = 0; guard < 100000; ++guard) {
        FILINFO info;
        res = f_readdir(&dir, &info);
        if (res != FR_OK) return res;
        if (info.fname[0] == '\0') break;
        // The root is replaced by an empty prefix, since "/" + "/" + name would start with two
        // slashes.
        std::string child = (path == "/" ? "" : path) + "/" + info.fname;
        if (info.fattrib & AM_DIR) {
            out->dirs.push_back(child);
            subdirs.push_back(child);
            continue;
        }
        FIL file;
        res = f_open(&file, child.c_str(), FA_READ);
        if (res != FR_OK) return res;
        std::vector<uint8_t> bytes;
        uint8_t buf[1500];
        // An odd chunk size crosses sector and cluster boundaries at every alignment.
        for (;;) {
            uint32_t got = 0;
            res = f_read(&file, buf, 1337, &got);
            if (res != FR_OK) return res;
            bytes.insert(bytes.end(), buf, buf + got);
            // A short read marks the end. A file of 2674 bytes takes reads of 1337, 1337 and 0.
            if (got < 1337) break;
        }
        // The bytes delivered must match the size in the directory entry, so a chain that ends
        // early is reported here.
        if (bytes.size() != info.fsize) return FR_INT_ERR;
        out->files[child] = std::move(bytes);
        res = f_close(&file);
        if (res != FR_OK) return res;
    }
    f_closedir(&dir);
    for (const auto& d : subdirs) {
        res = walk_dir(d, depth + 1, out);
        if (res != FR_OK) return res;
    }
    return FR_OK;
}

}  // namespace

MemDisk& disk() { return g_disk; }
const FatDiskDriver& mem_driver() { return kDriver; }

void use_image(std::vector<uint8_t> image) {
    if (!g_linked) {
        char root[4];
        if (FATFS_LinkDriver(&kDriver, root) != 0) throw std::runtime_error("link failed");
        g_linked = true;
    }
    // Assigning a fresh disk clears the faults and read counters left by an earlier test, as well
    // as the image.
    g_disk = MemDisk{};
    g_disk.image = std::move(image);
}

// Hashes the name with FNV-1a and uses the hash to seed a 32-bit xorshift generator, keeping the
// low byte of each step. The size does not enter the seed, so a shorter pattern is a prefix of a
// longer one with the same name.
std::vector<uint8_t> pattern(const std::string& name, size_t size) {
    uint32_t h = 2166136261u;
    for (unsigned char c : name) h = (h ^ c) * 16777619u;
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i) {
        h ^= h << 13;
        h ^= h >> 17;
        h ^= h << 5;
        v[i] = static_cast<uint8_t>(h);
    }
    return v;
}

// The added redirection binds to the last command of a list, so a caller that sends output to a
// file must wrap its command in parentheses.
bool run(const std::string& cmd) {
    int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
    // The exit status means something only if the shell was started and ended normally, so those
    // two tests come first.
    return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base ? base : "/tmp") + "/fat_test_XXXXXX";
    // mkdtemp overwrites the X characters in place and needs a writable, terminated buffer.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() { run("rm -rf " + quote(path_)); }

// A file that cannot be opened gives an empty vector and no error.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Truncating matters because make_fat_image reuses one source file: a shorter node must not keep
// the tail of a longer one.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> make_fat_image(int fat_bits, uint32_t kib, uint32_t spc, const std::string& label,
                                    uint32_t serial, const std::vector<Node>& nodes) {
    TempDir tmp;
    std::string img = tmp.path() + "/fat.img";
    char serial_hex[16];
    std::snprintf(serial_hex, sizeof serial_hex, "%08x", serial);
    std::string cmd = "mkfs.fat -C " + quote(img) + " " + std::to_string(kib) + " -F " +
                      std::to_string(fat_bits) + " -s " + std::to_string(spc) + " -i " + serial_hex;
    if (!label.empty()) cmd += " -n " + quote(label);
    must(cmd);
    std::string mt = std::string(kMtoolsEnv);
    std::string src = tmp.path() + "/src";
    // The counter runs on over all fragmented nodes, so a second one starts at FILL24 and no
    // filler name is used twice.
    int filler = 0;
    for (const Node& n : nodes) {
        if (n.dir) {
            must(mt + "mmd -i " + quote(img) + " " + quote("::" + n.path));
            continue;
        }
        if (n.fragment) {
            // Fill 24 single-cluster holes, then free every other one: the next file's
            // clusters land in the gaps first.
            std::vector<std::string> made;
            for (int i = 0; i < 24; ++i) {
                std::string name = "/FILL" + std::to_string(filler++) + ".TMP";
                // Each filler is exactly one cluster long, so deleting it frees a hole of one
                // cluster.
                write_file(src, pattern(name, spc * 512));
                must(mt + "mcopy -i " + quote(img) + " " + quote(src) + " " + quote("::" + name));
                made.push_back(name);
            }
            // Even positions go and odd ones stay. For the first fragmented node FILL1, FILL3 up
            // to FILL23 remain on the volume as ordinary files.
            for (size_t i = 0; i < made.size(); i += 2)
                must(mt + "mdel -i " + quote(img) + " " + quote("::" + made[i]));
        }
        write_file(src, pattern(n.path, n.size));
        must(mt + "mcopy -i " + quote(img) + " " + quote(src) + " " + quote("::" + n.path));
    }
    return read_file(img);
}

// Expects well-formed UTF-8 and does not validate it. The lead byte gives the number of bytes to
// follow: C3 BC has one, so 0xC3 & 0x1F = 3 and (3 << 6) | 0x3C = 0xFC. Code points from 0x10000
// up become a surrogate pair, so U+1F600 gives D83D DE00.
std::u16string to_utf16(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        uint32_t c = static_cast<unsigned char>(s[i]);
        int more = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        if (more) c &= (0x3F >> more);
        ++i;
        for (int k = 0; k < more && i < s.size(); ++k, ++i) c = (c << 6) | (s[i] & 0x3F);
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

// --- exFAT populator ---

ExfatWriter::ExfatWriter(std::vector<uint8_t>& image) : img_(image) {
    // These boot sector fields give the start sectors of the FAT and the cluster heap, the cluster
    // count and the cluster size as a power of two. The offsets below assume 512-byte sectors.
    fat_off_ = get32(img_, 80);
    heap_off_ = get32(img_, 88);
    nclst_ = get32(img_, 92);
    spc_ = 1u << img_[109];
    uint32_t root = get32(img_, 96);
    Dir r{root, {root}, 0, 0};
    // The root's chain and what mkfs put in it (bitmap, up-case table, label).
    for (uint32_t c = root; get32(img_, fat_off_ * 512 + c * 4) < 0xFFFFFFF8u;)
        r.clusters.push_back(c = get32(img_, fat_off_ * 512 + c * 4));
    // Stops at the first entry of type 0, which leaves used_entries at the place for the next set.
    // If the root is full, entry_offset adds a zeroed cluster and the scan stops there; that needs
    // the bitmap entry to have been met already.
    for (;; ++r.used_entries) {
        size_t at = entry_offset(r, r.used_entries);
        uint8_t t = img_[at];
        if (t == 0) break;
        if (t == 0x81) bitmap_cluster_ = get32(img_, at + 20);
        if (t == 0x82) {
            // The table is read as one run of bytes from its first cluster, so it must lie in
            // consecutive clusters.
            uint32_t c = get32(img_, at + 20);
            uint64_t len = get64(img_, at + 24);
            for (uint64_t i = 0; i + 1 < len; i += 2)
                upcase_.push_back(static_cast<uint16_t>(img_[cluster_offset(c) + i] | (img_[cluster_offset(c) + i + 1] << 8)));
        }
    }
    dirs_["/"] = r;
    load_upcase();
}

void ExfatWriter::load_upcase() {
    // Expand the compressed table: 0xFFFF n is a run of n identity mappings.
    std::vector<uint16_t> full;
    // For the values FFFF 0061 0041, the run fills 0 to 0x60 with themselves and the next value
    // maps 0x61 to 0x41, so "a" becomes "A". A final FFFF has no count after it and is kept as a
    // plain mapping.
    for (size_t i = 0; i < upcase_.size() && full.size() < 0x10000; ++i) {
        if (upcase_[i] == 0xFFFF && i + 1 < upcase_.size()) {
            uint32_t n = upcase_[++i];
            for (uint32_t k = 0; k < n && full.size() < 0x10000; ++k) full.push_back(static_cast<uint16_t>(full.size()));
        } else {
            full.push_back(upcase_[i]);
        }
    }
    upcase_ = std::move(full);
}

// Cluster numbers start at 2, so cluster 2 is the first of the heap. With heap_off_ 64 and spc_ 8,
// cluster 5 starts at sector 64 + 3 * 8 = 88.
size_t ExfatWriter::cluster_offset(uint32_t c) const {
    return (static_cast<size_t>(heap_off_) + static_cast<size_t>(c - 2) * spc_) * 512;
}

// Takes the first free cluster, or the second if skip_one is set; the one passed over stays free
// for a later call. Bit i of the bitmap stands for cluster i + 2. The cluster is zeroed because a
// directory ends at its first zero entry, and its FAT entry is set to end of chain so that callers
// need to link just the clusters before the last.
uint32_t ExfatWriter::alloc_cluster(bool skip_one) {
    size_t bm = cluster_offset(bitmap_cluster_);
    bool skipped = !skip_one;
    for (uint32_t i = 0; i < nclst_; ++i) {
        uint8_t& byte = img_[bm + i / 8];
        if (byte & (1u << (i % 8))) continue;
        if (!skipped) {
            skipped = true;
            continue;
        }
        byte = static_cast<uint8_t>(byte | (1u << (i % 8)));
        uint32_t c = i + 2;
        std::memset(img_.data() + cluster_offset(c), 0, spc_ * 512);
        set_fat(c, 0xFFFFFFFF);
        return c;
    }
    throw std::runtime_error("exFAT image full");
}

void ExfatWriter::set_fat(uint32_t c, uint32_t v) { put32(img_, fat_off_ * 512 + c * 4, v); }

// Turns an entry index into a byte offset and grows the directory when the index lies past its
// clusters. With 8 sectors per cluster there are 128 entries in each, so index 130 is entry 2 of
// the second cluster.
size_t ExfatWriter::entry_offset(Dir& d, uint32_t index) {
    uint32_t per = spc_ * 16;
    while (index / per >= d.clusters.size()) {
        // Grow the directory by one linked cluster.
        uint32_t c = alloc_cluster(false);
        set_fat(d.clusters.back(), c);
        d.clusters.push_back(c);
        // The root has no entry set of its own, so its growth shows in the FAT alone. Other
        // directories record their size in the parent, and both length fields have to follow.
        if (d.stream_offset) {
            uint64_t len = static_cast<uint64_t>(d.clusters.size()) * spc_ * 512;
            put64(img_, d.stream_offset + 8, len);
            put64(img_, d.stream_offset + 24, len);
            img_[d.stream_offset + 1] = 0x01;  // now chained through the FAT
            // Re-sum the parent's set.
            size_t set = d.stream_offset - 32;
            // The checksum covers the File entry and its secondary entries, leaving out bytes 2
            // and 3, where the sum itself is stored.
            uint16_t sum = 0;
            uint32_t n = img_[set + 1] + 1u;
            for (uint32_t k = 0; k < n * 32; ++k) {
                if (k == 2 || k == 3) continue;
                sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + img_[set + k]);
            }
            put16(img_, set + 2, sum);
        }
    }
    return cluster_offset(d.clusters[index / per]) + (index % per) * 32;
}

// Hashes the up-cased name, low byte before high byte, so spellings that differ only in case get
// the same value. The sum is rotated right by one bit before each byte is added.
uint16_t ExfatWriter::name_hash(const std::u16string& name) const {
    uint16_t h = 0;
    for (char16_t ch : name) {
        uint16_t u = ch < upcase_.size() ? upcase_[ch] : static_cast<uint16_t>(ch);
        h = static_cast<uint16_t>(((h & 1) ? 0x8000 : 0) + (h >> 1) + (u & 0xFF));
        h = static_cast<uint16_t>(((h & 1) ? 0x8000 : 0) + (h >> 1) + (u >> 8));
    }
    return h;
}

void ExfatWriter::write_set(Dir& parent, const std::vector<uint8_t>& set) {
    // Entry sets here never straddle clusters of a fragmented chain: the test images
    // keep directories in order, and the library must cope with both anyway.
    for (size_t k = 0; k < set.size() / 32; ++k) {
        // The offset is looked up per entry, since the directory may grow in the middle of a set
        // and the new cluster need not follow the old one.
        size_t at = entry_offset(parent, parent.used_entries + static_cast<uint32_t>(k));
        std::memcpy(img_.data() + at, set.data() + k * 32, 32);
    }
    parent.used_entries += static_cast<uint32_t>(set.size() / 32);
}

// Builds the entry set in memory, allocates and fills the clusters, then adds lengths and checksum
// and writes the set to the parent. The parent must have been added before, or the map lookup
// throws.
ExfatPlacement ExfatWriter::add(const Node& n, uint32_t dir_clusters) {
    Dir& parent = dirs_.at(parent_of(n.path));
    std::u16string name = to_utf16(leaf_of(n.path));
    // A name entry holds 15 UTF-16 units, so the count is rounded up: 10 units need one entry and
    // 16 need two.
    uint32_t name_entries = static_cast<uint32_t>((name.size() + 14) / 15);
    std::vector<uint8_t> set((2 + name_entries) * 32, 0);
    set[0] = 0x85;
    set[1] = static_cast<uint8_t>(1 + name_entries);
    put16(set, 4, n.dir ? 0x10 : 0x20);
    // A fixed time, packed as years since 1980, month, day, hour and minute, keeps the entries the
    // same from run to run.
    uint32_t stamp = (45u << 25) | (6u << 21) | (15u << 16) | (12u << 11) | (30u << 5);
    put32(set, 8, stamp);
    put32(set, 12, stamp);
    put32(set, 16, stamp);
    set[32] = 0xC0;
    set[33] = 0x01;
    set[35] = static_cast<uint8_t>(name.size());
    put16(set, 36, name_hash(name));
    for (uint32_t k = 0; k < name_entries; ++k) {
        set[64 + 32 * k] = 0xC1;
        for (uint32_t i = 0; i < 15 && k * 15 + i < name.size(); ++i)
            put16(set, 64 + 32 * k + 2 + 2 * i, name[k * 15 + i]);
    }
    uint64_t length = 0;
    uint32_t first = 0;
    std::vector<uint32_t> chain;
    uint64_t cbytes = spc_ * 512ull;
    if (n.dir) {
        for (uint32_t i = 0; i < dir_clusters; ++i) chain.push_back(alloc_cluster(false));
        length = dir_clusters * cbytes;
    } else if (n.size > 0) {
        size_t count = (n.size + cbytes - 1) / cbytes;
        // Skipping a free cluster on odd rounds breaks the order. If clusters from 10 up are free,
        // five rounds take 10, 12, 11, 14 and 13. A file of one cluster cannot be split this way.
        for (size_t i = 0; i < count; ++i) chain.push_back(alloc_cluster(n.fragment && i % 2 == 1));
        length = n.size;
        std::vector<uint8_t> data = pattern(n.path, n.size);
        for (size_t i = 0; i < count; ++i) {
            // The last cluster takes what is left: 20000 bytes in 4096-byte clusters fill four and
            // put 3616 in the fifth. The rest stays zero from the allocation.
            size_t take = std::min<size_t>(cbytes, n.size - i * cbytes);
            std::memcpy(img_.data() + cluster_offset(chain[i]), data.data() + i * cbytes, take);
        }
    }
    bool contiguous = true;
    for (size_t i = 1; i < chain.size(); ++i) contiguous = contiguous && chain[i] == chain[i - 1] + 1;
    if (!chain.empty()) {
        first = chain[0];
        if (contiguous && !n.dir) {
            // The usual exFAT layout for a file in one piece: no FAT entries at all.
            set[33] = 0x03;
            // alloc_cluster marked these as chain ends. With the no-chain flag set above, the
            // clusters are found by counting up from the first.
            for (uint32_t c : chain) set_fat(c, 0);
        } else {
            for (size_t i = 0; i + 1 < chain.size(); ++i) set_fat(chain[i], chain[i + 1]);
        }
    }
    put64(set, 32 + 8, length);
    put32(set, 32 + 20, first);
    put64(set, 32 + 24, length);
    // The sum must come after every other field of the set is final.
    uint16_t sum = 0;
    for (size_t k = 0; k < set.size(); ++k) {
        if (k == 2 || k == 3) continue;
        sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + set[k]);
    }
    put16(set, 2, sum);
    // The index is saved first because write_set moves used_entries past the new set.
    uint32_t index = parent.used_entries;
    write_set(parent, set);
    size_t at = entry_offset(parent, index);
    // The directory keeps the offset of its own stream entry, so that entry_offset can update the
    // recorded size when it grows.
    if (n.dir) dirs_[n.path] = Dir{first, chain, 0, entry_offset(parent, index + 1)};
    stream_of_[n.path] = entry_offset(parent, index + 1);
    ExfatPlacement p{at, first};
    placed_[n.path] = p;
    return p;
}

// Lowers or raises the valid length and leaves the data length and clusters alone. The set is
// summed again, or its checksum would no longer match. An unknown path throws.
void ExfatWriter::set_valid_length(const std::string& path, uint64_t valid) {
    size_t stream = stream_of_.at(path);
    put64(img_, stream + 8, valid);
    size_t set = stream - 32;
    uint16_t sum = 0;
    uint32_t n = img_[set + 1] + 1u;
    for (uint32_t k = 0; k < n * 32; ++k) {
        if (k == 2 || k == 3) continue;
        sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + img_[set + k]);
    }
    put16(img_, set + 2, sum);
}

std::vector<uint8_t> make_exfat_image(uint32_t kib, uint32_t cluster_bytes, const std::string& label,
                                      const std::vector<Node>& nodes) {
    TempDir tmp;
    std::string img = tmp.path() + "/exfat.img";
    must("truncate -s " + std::to_string(kib) + "K " + quote(img));
    std::string cmd = "mkfs.exfat -b 4K -c " + std::to_string(cluster_bytes) + " " + quote(img);
    if (!label.empty()) cmd += " -L " + quote(label);
    must(cmd);
    std::vector<uint8_t> bytes = read_file(img);
    // The writer keeps a reference to bytes and edits them in place, so the vector must outlive it
    // and needs no copying back.
    ExfatWriter w(bytes);
    for (const Node& n : nodes) w.add(n);
    // fsck.exfat works on a file, so the edited bytes go back to disk before the check. Its -n
    // option keeps it from repairing anything.
    write_file(img, bytes);
    // The outside checker must agree that what was written is a clean volume.
    must("fsck.exfat -n " + quote(img));
    return bytes;
}

// Results are added to out, so a caller that wants one volume's content passes an empty object.
FRESULT walk_volume(Walked* out) { return walk_dir("/", 0, out); }

}  // namespace fat_test
