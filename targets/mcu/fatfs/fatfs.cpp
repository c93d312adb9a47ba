/*
 * Adapts the SD card driver to the FAT library's disk interface. fatfs_init registers the function
 * table, and from then on the library reaches the card through these functions, which translate
 * driver results into the library's codes. The drive number is ignored throughout, since one card
 * is served.
 */
#include "fatfs.h"

#include "tovi_hal_sd.h"

char fatfs_path[4];

namespace {

bool linked = false;

DSTATUS driver_initialize(uint8_t pdrv) {
    // The mount logic initialises the card itself, with its own retries.
    (void)pdrv;
    // Reports success even without a card; driver_status is what reveals a missing one.
    return 0;
}

DSTATUS driver_status(uint8_t pdrv) {
    (void)pdrv;
    // The card is asked on every call, so no cached state can go stale here.
    return tovi_hal_sd_get_card_state() == ToviStatusOk ? 0 : STA_NOINIT;
}

DRESULT driver_read(uint8_t pdrv, uint8_t* buffer, LBA_t sector, uint32_t count) {
    (void)pdrv;
    // The driver only moves bytes (DMA, copies from the cache): any alignment will do.
    return tovi_hal_sd_read_blocks(reinterpret_cast<uint32_t*>(buffer), sector, count) == ToviStatusOk ? RES_OK
                                                                                                      : RES_ERROR;
}

DRESULT driver_write(uint8_t pdrv, const uint8_t* buffer, LBA_t sector, uint32_t count) {
    (void)pdrv;
    return tovi_hal_sd_write_blocks(reinterpret_cast<const uint32_t*>(buffer), sector, count) == ToviStatusOk
               ? RES_OK
               : RES_ERROR;
}

DRESULT driver_ioctl(uint8_t pdrv, uint8_t command, void* buffer) {
    // Checked before the command is looked at, so even a sync or an unknown command gives
    // RES_NOTRDY when the card does not answer.
    if(driver_status(pdrv) & STA_NOINIT) return RES_NOTRDY;
    ToviHalSdInfo info;
    switch(command) {
    case CTRL_SYNC:
        return RES_OK;
    case GET_SECTOR_COUNT:
        if(tovi_hal_sd_info(&info) != ToviStatusOk) return RES_ERROR;
        *static_cast<uint32_t*>(buffer) = info.logical_block_count;
        return RES_OK;
    // The library passes a 16-bit variable for this command, unlike the 32-bit one for the sector
    // count; a wider store would overrun it.
    case GET_SECTOR_SIZE:
        if(tovi_hal_sd_info(&info) != ToviStatusOk) return RES_ERROR;
        *static_cast<uint16_t*>(buffer) = static_cast<uint16_t>(info.logical_block_size);
        return RES_OK;
    case GET_BLOCK_SIZE:
        if(tovi_hal_sd_info(&info) != ToviStatusOk) return RES_ERROR;
        *static_cast<uint32_t*>(buffer) = info.logical_block_size;
        return RES_OK;
    default:
        return RES_PARERR;
    }
}

} // namespace

const FatDiskDriver sd_fatfs_driver = {
    .disk_initialize = driver_initialize,
    .disk_status = driver_status,
    .disk_read = driver_read,
    .disk_write = driver_write,
    .disk_ioctl = driver_ioctl,
};

void fatfs_init(void) {
    if(linked) return;
    // A failed link leaves `linked` false, so a later call tries again.
    linked = FATFS_LinkDriver(&sd_fatfs_driver, fatfs_path) == 0;
}
