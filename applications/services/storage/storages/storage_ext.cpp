// SD backend: card detection and mounting and the LED signals; the files are served by its
// FAT half (storage_ext_fat.cpp). Runs on the storage thread only.
#include "storage_ext.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "fatfs.h"
#include "storage_sd_notify.h"
#include "tovi_hal_sd.h"

#define TAG "StorageExt"
#define SD_MOUNT_RETRY_PAUSE_MS 1000

namespace {

// The backend's private state, reached through storage->data and allocated once at init.
struct SDData {
    FATFS* fs;
    const char* path;
    // Holds true while no card has been taken up, that is, while the tick waits for an insertion;
    // false means the current card has been handled. Read it by this meaning and not by its name.
    bool sd_was_present;
};

// One volume, touched only by the storage thread.
FATFS sd_fs;

// Polls the card-detect line and mounts or unmounts on its edges.
void storage_ext_tick_internal(StorageData* storage, bool notify) {
    SDData* sd = static_cast<SDData*>(storage->data);
    // The two branches look for opposite edges, so a steady card-detect line costs one read per
    // tick and does nothing more.
    if(sd->sd_was_present) {
        if(tovi_hal_sd_is_present()) {
            TOVI_LOG_I(TAG, "card detected");
            // Cleared before the mount and whatever its result, so a card that fails is not tried
            // again at every tick; it has to be taken out first.
            sd->sd_was_present = false;
            sd_mount_card(storage, notify);
            // Retry pauses can stretch the mount over seconds, so the line is read again. If the
            // card has gone, the mount is undone and the flag set back, without an eject signal.
            if(!tovi_hal_sd_is_present()) {
                TOVI_LOG_I(TAG, "card removed while mounting");
                sd_unmount_card(storage);
                sd->sd_was_present = true;
            }
        }
    } else if(!tovi_hal_sd_is_present()) {
        TOVI_LOG_I(TAG, "card removed");
        sd->sd_was_present = true;
        // Unmounts without regard to open files. Their registry entries stay until each client
        // closes its handle.
        sd_unmount_card(storage);
        if(notify) sd_notify_eject();
    }
}

} // namespace

void storage_ext_tick(StorageData* storage) {
    storage_ext_tick_internal(storage, true);
}

FS_Error sd_mount_card(StorageData* storage, bool notify) {
    SDData* sd = static_cast<SDData*>(storage->data);
    // Stops early when the card is pulled. The count runs down and its parity sets the init flag:
    // from 5 the tries run 5, 4, 3, 2, 1 and pass false, true, false, true, false.
    for(uint8_t counter = tovi_hal_sd_max_mount_retry_count(); counter > 0 && tovi_hal_sd_is_present(); counter--) {
        if(notify) sd_notify_wait();
        bool stop = false;
        if(tovi_hal_sd_init(counter % 2 == 0) != ToviStatusOk) {
            storage->status = StorageStatusErrorInternal;
        } else {
            // The final 1 makes the library mount now, so a bad card shows up here and not at the
            // first file access.
            FRESULT result = f_mount(sd->fs, sd->path, 1);
            if(result == FR_OK) {
                storage->status = StorageStatusOK;
                stop = true;
            } else if(result == FR_NO_FILESYSTEM) {
                storage->status = StorageStatusNoFS;
                // The card answered but holds no filesystem the library knows; trying again would
                // not change that.
                stop = true;
            } else {
                storage->status = StorageStatusNotMounted;
            }
        }
        // Sent on each round, before the loop is left, so the wait light does not stay on after
        // success.
        if(notify) sd_notify_wait_off();
        if(stop) break;
        // Blocks the storage thread, so requests wait during the pause. It also follows the last
        // failed try.
        tovi_delay_ms(SD_MOUNT_RETRY_PAUSE_MS);
        TOVI_LOG_E(TAG, "init cycle %d, error: %s", counter, storage_data_status_text(storage));
    }

    storage_data_timestamp(storage);
    // Covers a loop that never ran, too: with no card the status is still what it was on entry.
    // The caller gets FSE_INTERNAL for every cause, and the detail stays in storage->status.
    if(storage->status != StorageStatusOK) {
        TOVI_LOG_E(TAG, "sd init error: %s", storage_data_status_text(storage));
        if(notify) sd_notify_error();
        return FSE_INTERNAL;
    }
    TOVI_LOG_I(TAG, "card mounted");
    if(notify) sd_notify_success();
    return FSE_OK;
}

void sd_unmount_card(StorageData* storage) {
    SDData* sd = static_cast<SDData*>(storage->data);
    // With this status, path selection refuses new requests, and a mount request is accepted
    // again.
    storage->status = StorageStatusNotReady;
    // A null filesystem object unregisters the volume from the library.
    f_mount(nullptr, sd->path, 0);
}

FS_Error sd_format_card(StorageData* storage) {
    (void)storage;
    return FSE_NOT_READY;
}

FS_Error sd_card_info(StorageData* storage, SDInfo* sd_info) {
    SDData* sd = static_cast<SDData*>(storage->data);
    *sd_info = SDInfo{};
    char label[FAT_LABEL_BUF] = "";
    // Only this result decides the returned code. The card's identification is read separately
    // below and is filled in even when the label cannot be read.
    FRESULT result = f_getlabel(sd->path, label, nullptr);
    if(result == FR_OK) {
        snprintf(sd_info->label, sizeof(sd_info->label), "%s", label);
        sd_info->kb_total = 0;
        sd_info->kb_free = 0;
        sd_info->fs_type = FST_UNKNOWN;
        sd_info->cluster_size = 512;
        sd_info->sector_size = 512;
    }
    ToviHalSdInfo info;
    if(tovi_hal_sd_info(&info) == ToviStatusOk) {
        sd_info->manufacturer_id = info.manufacturer_id;
        memcpy(sd_info->oem_id, info.oem_id, sizeof(sd_info->oem_id));
        memcpy(sd_info->product_name, info.product_name, sizeof(sd_info->product_name));
        sd_info->product_revision_major = info.product_revision_major;
        sd_info->product_revision_minor = info.product_revision_minor;
        sd_info->product_serial_number = info.product_serial_number;
        sd_info->manufacturing_month = info.manufacturing_month;
        sd_info->manufacturing_year = info.manufacturing_year;
    }
    return storage_ext_parse_error(result);
}

void storage_ext_init(StorageData* storage) {
    fatfs_init();
    SDData* sd = static_cast<SDData*>(malloc(sizeof(SDData)));
    sd->fs = &sd_fs;
    sd->path = fatfs_path;
    sd->sd_was_present = true;
    storage->data = sd;
    storage->api.tick = storage_ext_tick;
    storage->fs_api = &storage_ext_fat_api;
    tovi_hal_sd_presence_init();
    storage_ext_tick_internal(storage, false);
}
