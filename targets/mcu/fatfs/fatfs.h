// The FAT library's link to the SD card: drive 0 is the card behind the SD driver.
#pragma once

#include "fat/fat.h"

#ifdef __cplusplus
extern "C" {
#endif

// The volume's root path, "0:/" once fatfs_init has run.
extern char fatfs_path[4];
extern const FatDiskDriver sd_fatfs_driver;

// Links the SD disk driver as drive 0 (once; later calls do nothing).
void fatfs_init(void);

#ifdef __cplusplus
}
#endif
