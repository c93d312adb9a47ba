// The update package's manifest ("update.vuf"): which images the package carries, the radio
// stack's version and checksum, and the option-byte reference with its masks.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "core/string.h"
#include "storage.h"
#include "tovi_hal_flash.h"

#ifdef __cplusplus
extern "C" {
#endif

#define UPDATE_MANIFEST_FILETYPE "Vantrel firmware upgrade configuration"
#define UPDATE_MANIFEST_DEFAULT_NAME "update.vuf"

typedef union {
    uint8_t raw[6];
    struct {
        uint8_t major;
        uint8_t minor;
        uint8_t sub;
        uint8_t branch;
        uint8_t release;
        uint8_t type; // radio stack type; 0: no stack version given
    } version;
} UpdateManifestRadioVersion;

typedef struct {
    uint32_t manifest_version;
    ToviString* version;
    uint32_t target;
    ToviString* staged_loader_file;
    uint32_t staged_loader_crc;
    ToviString* firmware_dfu_image;
    ToviString* radio_image;
    uint32_t radio_address;
    UpdateManifestRadioVersion radio_version;
    uint32_t radio_crc;
    ToviString* resource_bundle;
    ToviHalFlashRawOptionByteData ob_reference;
    ToviHalFlashRawOptionByteData ob_compare_mask;
    ToviHalFlashRawOptionByteData ob_write_mask;
    ToviString* splash_file;
    bool valid;
} UpdateManifest;

UpdateManifest* update_manifest_alloc(void);
void update_manifest_free(UpdateManifest* update_manifest);
bool update_manifest_init(UpdateManifest* update_manifest, const char* manifest_filename);
// The same through `storage`, for a caller that holds it (a host tool has no records).
bool update_manifest_init_from(UpdateManifest* update_manifest, Storage* storage, const char* manifest_filename);
bool update_manifest_has_obdata(UpdateManifest* update_manifest);

#ifdef __cplusplus
}
#endif
