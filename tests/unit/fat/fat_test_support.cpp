/*
 * Builds FAT and exFAT volumes with command-line tools and serves one of them as a disk held in
 * memory. An image starts as a file in a temporary directory, is filled there or through
 * ExfatWriter, and comes back as bytes. use_image puts such bytes into the single g_disk, which
 * the driver callbacks read and which disk() exposes for setting faults and reading counters.
 * After use_image and a mount, walk_volume reads the tree back through the library, so its
 * contents can be compared with pattern, which regenerates a file's bytes from its name and size.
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
bool g_linked = false;

DSTATUS mem_initialize(uint8_t) { return g_disk.init_fails ? STA_NOINIT : 0; }
DSTATUS mem_status(uint8_t) { return g_disk.status_noinit ? STA_NOINIT : 0; }

// The end is computed in 64 bits so that a high sector plus count cannot wrap past the checks. A
// request fails whole, with nothing copied or counted: with fail_from at 100, eight sectors from
// 92 still succeed, from 93 they fail.
DRESULT mem_read(uint8_t, uint8_t* buffer, LBA_t sector, uint32_t count) {
    uint64_t end = static_cast<uint64_t>(sector) + count;
    if (count == 0 || end > g_disk.image.size() / 512 || end > g_disk.fail_from) return RES_ERROR;
    std::memcpy(buffer, g_disk.image.data() + static_cast<size_t>(sector) * 512, count * 512u);
    g_disk.reads += count;
    for (uint32_t i = 0; i < count; ++i) g_disk.sector_reads[sector + i]++;
    return RES_OK;
}

DRESULT mem_write(uint8_t, const uint8_t*, LBA_t, uint32_t) { return RES_WRPRT; }

DRESULT mem_ioctl(uint8_t, uint8_t cmd, void* buffer) {
    // With report_count off the query falls through to RES_PARERR, as for a command the driver
    // does not know.
    if (cmd == GET_SECTOR_COUNT && g_disk.report_count) {
        *static_cast<uint32_t*>(buffer) = static_cast<uint32_t>(g_disk.image.size() / 512);
        return RES_OK;
    }
    if (cmd == CTRL_SYNC) return RES_OK;
    return RES_PARERR;
}

const FatDiskDriver kDriver{mem_initialize, mem_status, mem_read, mem_write, mem_ioctl};

// A single quote cannot be escaped inside single quotes, so each one closes the string, adds an
// escaped quote and reopens it: it's becomes 'it'\''s'.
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

const char* kMtoolsEnv = "MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 ";

void must(const std::string& cmd) {
    if (!run(cmd)) throw std::runtime_error("command failed: " + cmd);
}

// Subdirectories are collected first and entered after f_closedir, so the recursion holds one
// directory open at a time. The depth limit ends a walk through directories that loop back on
// themselves; the root counts as depth 0.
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
            // A short read marks the end of the file. A size that is a multiple of 1337 takes one
            // more read, which returns 0 bytes.
            if (got < 1337) break;
        }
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
    // Faults and counters go back to their defaults here, so a test sets its faults after
    // use_image.
    g_disk = MemDisk{};
    g_disk.image = std::move(image);
}

// An FNV-1a hash of the name seeds a xorshift generator, whose low byte is taken at each step. The
// size does not enter the seed, so a shorter file holds the beginning of a longer one of the same
// name.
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

bool run(const std::string& cmd) {
    int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
    return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base ? base : "/tmp") + "/fat_test_XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // mkdtemp writes the chosen name over the X's, hence the writable, NUL-terminated copy.
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() { run("rm -rf " + quote(path_)); }

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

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
                write_file(src, pattern(name, spc * 512));
                must(mt + "mcopy -i " + quote(img) + " " + quote(src) + " " + quote("::" + name));
                made.push_back(name);
            }
            // Deletes fillers 0, 2, up to 22, leaving 12 one-cluster holes. The other 12 files
            // stay on the volume, so a walk finds them beside the given nodes.
            for (size_t i = 0; i < made.size(); i += 2)
                must(mt + "mdel -i " + quote(img) + " " + quote("::" + made[i]));
        }
        write_file(src, pattern(n.path, n.size));
        must(mt + "mcopy -i " + quote(img) + " " + quote(src) + " " + quote("::" + n.path));
    }
    return read_file(img);
}

// Adds a node as the FAT tests' trees give it: files hold their pattern, written fragmented
// where asked, at the tests' own time stamp.
void exfat_add(vantrel_pkg::ExfatWriter& w, const Node& n) {
    // DOS date and time layout: years since 1980 in the top bits, then month, day, hour and
    // minute, with the seconds left at zero.
    w.set_stamp((45u << 25) | (6u << 21) | (15u << 16) | (12u << 11) | (30u << 5));
    if (n.dir) w.add_dir(n.path);
    else w.add_file(n.path, pattern(n.path, n.size), n.fragment);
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
    vantrel_pkg::ExfatWriter w(bytes);
    for (const Node& n : nodes) exfat_add(w, n);
    // The populated bytes go back to the file just for the checker. With -n it changes nothing, so
    // the bytes returned are the ones it checked.
    write_file(img, bytes);
    // The outside checker must agree that what was written is a clean volume.
    must("fsck.exfat -n " + quote(img));
    return bytes;
}

FRESULT walk_volume(Walked* out) { return walk_dir("/", 0, out); }

}  // namespace fat_test
