// Drive 0's driver link and the volume's sector window.
#include "fat_internal.h"

namespace fat {
namespace {

const FatDiskDriver* g_driver = nullptr;
constexpr uint8_t kDrive = 0;

}  // namespace

const FatDiskDriver* linked_driver() { return g_driver; }

DSTATUS disk_status() {
    // A missing driver or callback reads as an uninitialised drive, so callers need no separate
    // null check.
    if (!g_driver || !g_driver->disk_status) return STA_NOINIT;
    return g_driver->disk_status(kDrive);
}

DSTATUS disk_initialize() {
    if (!g_driver || !g_driver->disk_initialize) return STA_NOINIT;
    return g_driver->disk_initialize(kDrive);
}

// *count is written only when the driver answers RES_OK.
bool disk_sector_count(uint32_t* count) {
    if (!g_driver || !g_driver->disk_ioctl) return false;
    uint32_t n = 0;
    if (g_driver->disk_ioctl(kDrive, GET_SECTOR_COUNT, &n) != RES_OK) return false;
    *count = n;
    return true;
}

FRESULT disk_read(uint8_t* buffer, uint32_t sector, uint32_t count) {
    if (!g_driver || !g_driver->disk_read) return FR_DISK_ERR;
    // Every driver result other than RES_OK becomes FR_DISK_ERR; the finer reason is not passed
    // on.
    return g_driver->disk_read(kDrive, buffer, sector, count) == RES_OK ? FR_OK : FR_DISK_ERR;
}

namespace {

// Serves both windows and skips the read when the sector is already held. Since each window has
// its own buffer and state, loading file data does not evict the directory or FAT sector in the
// other.
FRESULT load_window(uint8_t* window, uint32_t* held, bool* valid, uint32_t sector) {
    if (*valid && *held == sector) return FR_OK;
    // A failed read leaves the window undefined, so it must not count as holding anything.
    *valid = false;
    FRESULT res = disk_read(window, sector, 1);
    if (res != FR_OK) return res;
    *held = sector;
    *valid = true;
    return FR_OK;
}

}  // namespace

FRESULT move_window(FATFS* fs, uint32_t sector) {
    return load_window(fs->win, &fs->winsect, &fs->win_valid, sector);
}

FRESULT move_data_window(FATFS* fs, uint32_t sector) {
    return load_window(fs->data, &fs->datasect, &fs->data_valid, sector);
}

}  // namespace fat

uint8_t FATFS_LinkDriver(const FatDiskDriver* driver, char* path) {
    // A second link is refused until FATFS_UnLinkDriver clears the first. The pointer is stored
    // and the record is not copied.
    if (!driver || !path || fat::g_driver) return 1;
    fat::g_driver = driver;
    path[0] = '0';
    path[1] = ':';
    path[2] = '/';
    path[3] = '\0';
    return 0;
}

uint8_t FATFS_UnLinkDriver(char* path) {
    (void)path;
    if (!fat::g_driver) return 1;
    fat::g_driver = nullptr;
    return 0;
}
