// libFuzzer target over whole volumes: mount, label, walk every directory, stat, read
// and seek every file.
//
// Input: a volume image (volume_image.h); sectors past its count fail to read.
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fat/fat.h"
#include "volume_image.h"

namespace {

// Holds the current input's volume for the driver callbacks below. It keeps pointers into the
// fuzzer's bytes, so it must be parsed again for each input before mounting.
fuzz_volume::VolumeImage g_medium;

DSTATUS init(uint8_t) { return 0; }
DSTATUS status(uint8_t) { return 0; }
DRESULT read(uint8_t, uint8_t* buf, LBA_t sector, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k) {
        // The sum is 64-bit so that a sector near the top of 32 bits cannot wrap round to a low
        // one that exists.
        uint64_t s = static_cast<uint64_t>(sector) + k;
        if (s >= g_medium.sectors()) return RES_ERROR;
        const uint8_t* src = g_medium.sector(static_cast<uint32_t>(s));
        if (src)
            std::memcpy(buf + 512ull * k, src, 512);
        else
            std::memset(buf + 512ull * k, 0, 512);
    }
    return RES_OK;
}
DRESULT write(uint8_t, const uint8_t*, LBA_t, uint32_t) { return RES_WRPRT; }
DRESULT ioctl(uint8_t, uint8_t cmd, void* buf) {
    // A sparse image with flag bit 0 set ends in RES_PARERR here, as every other command does.
    if (cmd == GET_SECTOR_COUNT && g_medium.know_size()) {
        *static_cast<uint32_t*>(buf) = g_medium.sectors();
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
    // 511 and 513 straddle a sector boundary, and 1 << 33 needs more than 32 bits. For an empty
    // file, size - 1 wraps to the largest 64-bit value.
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
    // Both limits are needed because a corrupt directory can lead back to its own ancestor. A
    // subdirectory costs two units: one in its parent's loop, one here.
    if (depth > 6 || --g_budget < 0) return;
    FATDIR d;
    if (f_opendir(&d, path.c_str()) != FR_OK) return;
    std::vector<std::pair<std::string, FILINFO>> children;
    // Sharing one static across the recursion works because entries are copied into children
    // before any nested walk overwrites it.
    static FILINFO info;
    for (int i = 0; i < 200; ++i) {
        if (f_readdir(&d, &info) != FR_OK || info.fname[0] == '\0') break;
        if (std::strlen(info.fname) >= sizeof info.fname) __builtin_trap();
        children.emplace_back((path == "/" ? "" : path) + "/" + info.fname, info);
    }
    f_readdir(&d, nullptr);
    f_readdir(&d, &info);
    f_closedir(&d);
    // Descending only after f_closedir means no directory stays open across the recursion.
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
    // The process serves many inputs, so the driver is linked only on the first.
    static bool linked = false;
    if (!linked) {
        char root[4];
        FATFS_LinkDriver(&kDriver, root);
        linked = true;
    }
    // Caps the volume at 8 GiB (16777216 sectors of 512 bytes).
    g_medium.parse(data, size, 1u << 24);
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
