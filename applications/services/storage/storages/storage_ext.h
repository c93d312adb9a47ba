// The SD card as the storage "/ext": the backend's private state and its internal steps.
#pragma once

#include "storage_glue.h"
#include "storage_sd_api.h"

#ifdef __cplusplus
extern "C" {
#endif

void storage_ext_tick(StorageData* storage);
// FAT library result (FRESULT value) to FS_Error.
FS_Error storage_ext_parse_error(int32_t error);
// The files of the mounted volume "0:" (storage_ext_fat.cpp); hardware-free.
extern const FS_Api storage_ext_fat_api;

#ifdef __cplusplus
}
#endif
