/*
 * Serves the FAT library's sector reads from an image file and mounts the volume in it. The
 * library calls the driver functions without an object, so the descriptor and sector count are
 * globals, which limits a process to one image at a time. SdImage::open must set both before it
 * mounts, because mounting already reads sectors. The image is opened read-only and disk_write
 * refuses every call.
 */
#include "sd_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantrel_pkg {
namespace {

int g_fd = -1;
uint32_t g_sectors = 0;
// Linking happens once per process; an image opened after the first was closed uses the same
// driver again.
bool g_linked = false;

DSTATUS disk_initialize(uint8_t) { return g_fd >= 0 ? 0 : STA_NOINIT; }
DSTATUS disk_status(uint8_t) { return g_fd >= 0 ? 0 : STA_NOINIT; }

DRESULT disk_read(uint8_t, uint8_t* buffer, LBA_t sector, uint32_t count) {
    // Added in 64 bits: in 32 bits, sector 0xFFFFFFFF with a count of 2 would wrap to 1 and pass
    // the test.
    if(g_fd < 0 || count == 0 || static_cast<uint64_t>(sector) + count > g_sectors) return RES_ERROR;
    size_t want = static_cast<size_t>(count) * 512;
    off_t at = static_cast<off_t>(sector) * 512;
    size_t done = 0;
    while(done < want) {
        // pread may deliver less than asked, so the loop goes on from `done`. An interrupted call
        // is repeated; 0 means the file ended early and is an error.
        ssize_t got = pread(g_fd, buffer + done, want - done, at + static_cast<off_t>(done));
        if(got <= 0) {
            if(got < 0 && errno == EINTR) continue;
            return RES_ERROR;
        }
        done += static_cast<size_t>(got);
    }
    return RES_OK;
}

DRESULT disk_write(uint8_t, const uint8_t*, LBA_t, uint32_t) { return RES_WRPRT; }

DRESULT disk_ioctl(uint8_t, uint8_t command, void* buffer) {
    if(g_fd < 0) return RES_NOTRDY;
    switch(command) {
    case CTRL_SYNC:
        return RES_OK;
    case GET_SECTOR_COUNT:
        *static_cast<uint32_t*>(buffer) = g_sectors;
        return RES_OK;
    case GET_SECTOR_SIZE:
        *static_cast<uint16_t*>(buffer) = 512;
        return RES_OK;
    case GET_BLOCK_SIZE:
        *static_cast<uint32_t*>(buffer) = 1;
        return RES_OK;
    default:
        return RES_PARERR;
    }
}

const FatDiskDriver kDriver{disk_initialize, disk_status, disk_read, disk_write, disk_ioctl};

} // namespace

// The card's own path for a path as the user gives it: the device's "/ext" prefix dropped,
// a leading "/" added, so that "update/x", "/update/x" and "/ext/update/x" are one file.
std::string card_path_of(const std::string& path) {
    std::string p = path.empty() || path[0] != '/' ? "/" + path : path;
    if(p == "/ext" || p == "/ext/") return "/";
    // Dropping 4 characters keeps the slash: "/ext/update/x" becomes "/update/x". The slash in the
    // test keeps a name such as "/extra" whole.
    if(p.rfind("/ext/", 0) == 0) p = p.substr(4);
    return p;
}

ImagePath split_image_path(const std::string& arg) {
    // The image name itself may hold a ':'; take the longest prefix that is a file.
    struct stat st;
    if(::stat(arg.c_str(), &st) == 0) return {arg, "/"};
    // Goes from the last colon to the first, so "card:1.img:/update" tries "card:1.img" before
    // "card". It stops at colon 0, where `colon - 1` would wrap.
    for(size_t colon = arg.rfind(':'); colon != std::string::npos && colon > 0; colon = arg.rfind(':', colon - 1)) {
        std::string image = arg.substr(0, colon);
        if(::stat(image.c_str(), &st) == 0) return {image, card_path_of(arg.substr(colon + 1))};
    }
    // No prefix exists, so the split is at the first colon, and opening that name later reports
    // the error.
    size_t colon = arg.find(':');
    if(colon == std::string::npos) return {arg, "/"};
    return {arg.substr(0, colon), card_path_of(arg.substr(colon + 1))};
}

std::string fat_result_text(FRESULT r) {
    switch(r) {
    case FR_OK:
        return "ok";
    // disk_read fails for sectors beyond the end of the image, hence the hint.
    case FR_DISK_ERR:
        return "read error (image truncated?)";
    case FR_INT_ERR:
        return "damaged file system structures";
    case FR_NOT_READY:
        return "image not ready";
    case FR_NO_FILE:
        return "no such file";
    case FR_NO_PATH:
        return "no such directory";
    case FR_INVALID_NAME:
        return "invalid path";
    case FR_DENIED:
        return "access denied";
    case FR_INVALID_OBJECT:
        return "invalid object";
    case FR_NO_FILESYSTEM:
        return "no FAT or exFAT file system";
    default:
        return "error " + std::to_string(static_cast<int>(r));
    }
}

SdImage::~SdImage() {
    if(fd_ >= 0) {
        // Unmounted while the descriptor is still open. Setting g_fd to -1 afterwards makes the
        // driver report that it is not ready.
        f_mount(nullptr, "0:/", 0);
        ::close(fd_);
        g_fd = -1;
    }
}

bool SdImage::open(const std::string& file, std::string* error) {
    // Kept in fd_ even when a later step fails; the destructor then closes it.
    fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if(fd_ < 0) {
        *error = "cannot open image '" + file + "': " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if(fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = "'" + file + "' is not an image file";
        return false;
    }
    uint64_t sectors = static_cast<uint64_t>(st.st_size) / 512;
    // An incomplete last sector is not counted, and the count is capped at what 32 bits hold, just
    // under 2 TiB.
    g_sectors = sectors > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sectors);
    g_fd = fd_;
    if(!g_linked) {
        char root[4];
        if(FATFS_LinkDriver(&kDriver, root) != 0) {
            *error = "cannot link the image driver";
            return false;
        }
        g_linked = true;
    }
    // The 1 mounts at once, so an image without a volume fails here and not at the first file
    // access.
    FRESULT r = f_mount(&fs_, "0:/", 1);
    if(r != FR_OK) {
        *error = "'" + file + "': " + fat_result_text(r);
        return false;
    }
    return true;
}

} // namespace vantrel_pkg
