// Disk layer of the FAT library: the block device behind volume "0:".
//
// The volume code never touches hardware; it calls the five functions of the driver that
// was linked with FATFS_LinkDriver. On the device that driver is the SD card over SPI, on
// the host any image file or byte buffer behind the same five functions.
#pragma once

#include <cstdint>

// Driver status bits.
using DSTATUS = uint8_t;
inline constexpr DSTATUS STA_NOINIT = 0x01;   // not initialised or no medium
inline constexpr DSTATUS STA_NODISK = 0x02;   // no medium in the drive
inline constexpr DSTATUS STA_PROTECT = 0x04;  // medium is write protected

// Result of a driver call.
enum DRESULT : uint8_t {
    RES_OK = 0,      // success
    RES_ERROR = 1,   // read/write error
    RES_WRPRT = 2,   // write protected
    RES_NOTRDY = 3,  // not ready
    RES_PARERR = 4,  // invalid parameter or command
};

// ioctl commands. The library asks only for GET_SECTOR_COUNT, to keep a volume inside its
// medium; the others are listed so that a driver is written against one list.
inline constexpr uint8_t CTRL_SYNC = 0;         // finish pending writes (no buffer)
inline constexpr uint8_t GET_SECTOR_COUNT = 1;  // uint32_t: number of 512-byte sectors
inline constexpr uint8_t GET_SECTOR_SIZE = 2;   // uint16_t: sector size in bytes
inline constexpr uint8_t GET_BLOCK_SIZE = 3;    // uint32_t: erase block size in sectors
inline constexpr uint8_t CTRL_TRIM = 4;         // unused in this read-only library

// Sector numbers are 32-bit: a 2 TiB medium of 512-byte sectors is the ceiling.
using LBA_t = uint32_t;

struct FatDiskDriver {
    DSTATUS (*disk_initialize)(uint8_t pdrv);
    DSTATUS (*disk_status)(uint8_t pdrv);
    DRESULT (*disk_read)(uint8_t pdrv, uint8_t* buffer, LBA_t sector, uint32_t count);
    DRESULT (*disk_write)(uint8_t pdrv, const uint8_t* buffer, LBA_t sector, uint32_t count);
    DRESULT (*disk_ioctl)(uint8_t pdrv, uint8_t command, void* buffer);
};

// Links `driver` as drive 0 and writes the drive's root path "0:/" into `path` (at least
// 4 bytes). Returns 0 on success, 1 if a driver is linked already or an argument is null.
// There is one drive; the driver record must outlive the link.
uint8_t FATFS_LinkDriver(const FatDiskDriver* driver, char* path);

// Removes the link made for `path` ("0:/"); returns 0 on success, 1 if nothing was linked.
uint8_t FATFS_UnLinkDriver(char* path);
