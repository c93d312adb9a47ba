// libFuzzer target over whole volumes: mount, label, walk every directory, stat, read
// and seek every file.
//
// Input: a raw image, or a sparse one so that large FAT16/FAT32/exFAT volumes fit in a
// small input: "VFSI", u32 sector count, u8 flags (bit 0: the driver does not know the
// medium's size), then records of u32 sector number and 512 bytes. Sectors without a
// record read as zeros; sectors past the count fail to read.
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fat/fat.h"

namespace {

struct Medium {
    const uint8_t* raw = nullptr;
    uint32_t sectors = 0;
    bool know_size = true;
    std::vector<std::pair<uint32_t, const uint8_t*>> sparse;  // sorted by sector
    bool is_sparse = false;
};

Medium g_medium;

DSTATUS init(uint8_t) { return 0; }
DSTATUS status(uint8_t) { return 0; }
DRESULT read(uint8_t, uint8_t* buf, LBA_t sector, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k) {
        uint64_t s = static_cast<uint64_t>(sector) + k;
        if (s >= g_medium.sectors) return RES_ERROR;
        uint8_t* out = buf + 512ull * k;
        if (!g_medium.is_sparse) {
            std::memcpy(out, g_medium.raw + s * 512, 512);
            continue;
        }
        const uint8_t* src = nullptr;
        size_t lo = 0, hi = g_medium.sparse.size();
        while (lo < hi) {
            size_t mid = (lo + hi) / 2;
            if (g_medium.sparse[mid].first < s)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo < g_medium.sparse.size() && g_medium.sparse[lo].first == s) src = g_medium.sparse[lo].second;
        if (src)
            std::memcpy(out, src, 512);
        else
            std::memset(out, 0, 512);
    }
    return RES_OK;
}
DRESULT write(uint8_t, const uint8_t*, LBA_t, uint32_t) { return RES_WRPRT; }
DRESULT ioctl(uint8_t, uint8_t cmd, void* buf) {
    if (cmd == GET_SECTOR_COUNT && g_medium.know_size) {
        *static_cast<uint32_t*>(buf) = g_medium.sectors;
        return RES_OK;
    }
    return RES_PARERR;
}
const FatDiskDriver kDriver{init, status, read, write, ioctl};

uint8_t g_buf[70000];

void read_file(const std::string& path, uint64_t size) {
    FIL f;
    if (f_open(&f, path.c_str(), FA_READ) != FR_OK) return;
    uint32_t got;
    // Bounded by bytes, not by the (possibly absurd) size.
    for (int i = 0; i < 8; ++i)
        if (f_read(&f, g_buf, 9000, &got) != FR_OK || got == 0) break;
    const uint64_t offsets[] = {size / 2, 1, size - 1, size, size + 1, 511, 513, 1ull << 33, 0};
    for (uint64_t off : offsets) {
        if (f_lseek(&f, off) != FR_OK) break;
        if (f_tell(&f) > f_size(&f)) __builtin_trap();
        if (f_read(&f, g_buf, 1025, &got) != FR_OK) break;
    }
    f_lseek(&f, 0);
    f_read(&f, g_buf, sizeof g_buf, &got);
    f_close(&f);
}

int g_budget;

void walk(const std::string& path, int depth) {
    if (depth > 6 || --g_budget < 0) return;
    FATDIR d;
    if (f_opendir(&d, path.c_str()) != FR_OK) return;
    std::vector<std::pair<std::string, FILINFO>> children;
    static FILINFO info;
    for (int i = 0; i < 200; ++i) {
        if (f_readdir(&d, &info) != FR_OK || info.fname[0] == '\0') break;
        if (std::strlen(info.fname) >= sizeof info.fname) __builtin_trap();
        children.emplace_back((path == "/" ? "" : path) + "/" + info.fname, info);
    }
    f_readdir(&d, nullptr);
    f_readdir(&d, &info);
    f_closedir(&d);
    for (auto& [child, ci] : children) {
        if (--g_budget < 0) return;
        FILINFO st;
        f_stat(child.c_str(), &st);
        if (ci.fattrib & AM_DIR)
            walk(child, depth + 1);
        else
            read_file(child, ci.fsize);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool linked = false;
    if (!linked) {
        char root[4];
        FATFS_LinkDriver(&kDriver, root);
        linked = true;
    }
    g_medium = Medium{};
    if (size >= 9 && std::memcmp(data, "VFSI", 4) == 0) {
        g_medium.is_sparse = true;
        std::memcpy(&g_medium.sectors, data + 4, 4);
        if (g_medium.sectors > (1u << 24)) g_medium.sectors = 1u << 24;
        g_medium.know_size = !(data[8] & 1);
        for (size_t at = 9; at + 516 <= size; at += 516) {
            uint32_t s;
            std::memcpy(&s, data + at, 4);
            g_medium.sparse.emplace_back(s, data + at + 4);
        }
        std::stable_sort(g_medium.sparse.begin(), g_medium.sparse.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    } else {
        g_medium.raw = data;
        g_medium.sectors = static_cast<uint32_t>(size / 512);
    }
    static FATFS fs;
    if (f_mount(&fs, "0:/", 1) == FR_OK) {
        char label[FAT_LABEL_BUF];
        uint32_t vsn;
        f_getlabel("", label, &vsn);
        if (std::strlen(label) >= sizeof label) __builtin_trap();
        g_budget = 400;
        walk("/", 0);
        FILINFO st;
        f_stat("0:/update/pkg/update.vuf", &st);
    }
    f_mount(nullptr, "", 0);
    return 0;
}
