// Stand-in for the SD backend until it is built: no backend is installed and the card
// stays not ready, so every path request reports FSE_NOT_READY. Delete this file when the
// backend's own storage_ext_init and sd_* functions join the library.
#include "storage_glue.h"
#include "storage_sd_api.h"

void storage_ext_init(StorageData* storage) {
    storage->status = StorageStatusNotReady;
}

FS_Error sd_mount_card(StorageData* storage, bool notify) {
    (void)notify;
    storage_data_timestamp(storage);
    // No card: as a mount run that found none.
    return FSE_INTERNAL;
}

void sd_unmount_card(StorageData* storage) {
    storage->status = StorageStatusNotReady;
}

FS_Error sd_format_card(StorageData* storage) {
    (void)storage;
    return FSE_NOT_READY;
}

FS_Error sd_card_info(StorageData* storage, SDInfo* sd_info) {
    (void)storage;
    *sd_info = SDInfo{};
    return FSE_NOT_READY;
}
