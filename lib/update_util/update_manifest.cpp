#include "update_manifest.h"

#include <stdlib.h>
#include <string.h>

#include "core/check.h"
#include "core/record.h"
#include "storage.h"
#include "update_check.h"
#include "vantrel_format.h"

// The named fields overlay raw byte for byte, so neither view may be longer than the other.
static_assert(sizeof(UpdateManifestRadioVersion) == 6, "the radio version is 6 bytes");

UpdateManifest* update_manifest_alloc(void) {
    UpdateManifest* m = static_cast<UpdateManifest*>(malloc(sizeof(UpdateManifest)));
    m->version = tovi_string_alloc();
    m->staged_loader_file = tovi_string_alloc();
    m->firmware_dfu_image = tovi_string_alloc();
    m->radio_image = tovi_string_alloc();
    m->resource_bundle = tovi_string_alloc();
    m->splash_file = tovi_string_alloc();
    m->target = 0;
    m->manifest_version = 0;
    m->staged_loader_crc = 0;
    m->radio_address = 0;
    memset(m->radio_version.raw, 0, sizeof(m->radio_version.raw));
    m->radio_crc = 0;
    memset(&m->ob_reference, 0, sizeof(m->ob_reference));
    memset(&m->ob_compare_mask, 0, sizeof(m->ob_compare_mask));
    memset(&m->ob_write_mask, 0, sizeof(m->ob_write_mask));
    m->valid = false;
    return m;
}

void update_manifest_free(UpdateManifest* m) {
    tovi_check(m);
    tovi_string_free(m->version);
    tovi_string_free(m->staged_loader_file);
    tovi_string_free(m->firmware_dfu_image);
    tovi_string_free(m->radio_image);
    tovi_string_free(m->resource_bundle);
    tovi_string_free(m->splash_file);
    free(m);
}

// The && chain stops at the first failure and follows the order of the keys in the file, because
// the reader does not go back: a key moved up here would pass over those before it.
static bool update_manifest_load(UpdateManifest* m, VantrelFormat* vf) {
    ToviString* filetype = tovi_string_alloc();
    // Hex values are stored as raw bytes in file order: on a little-endian core "Loader CRC: 78 56
    // 34 12" becomes 0x12345678.
    m->valid = vantrel_format_read_header(vf, filetype, &m->manifest_version) &&
               tovi_string_cmp_str(filetype, UPDATE_MANIFEST_FILETYPE) == 0 &&
               vantrel_format_read_string(vf, "Info", m->version) &&
               vantrel_format_read_uint32(vf, "Target", &m->target, 1) &&
               vantrel_format_read_string(vf, "Loader", m->staged_loader_file) &&
               vantrel_format_read_hex(vf, "Loader CRC", reinterpret_cast<uint8_t*>(&m->staged_loader_crc),
                                       sizeof(m->staged_loader_crc));
    tovi_string_free(filetype);
    if(!m->valid) return false;

    // The optional keys: a failed read leaves its field as it was, the search goes on.
    vantrel_format_read_string(vf, "Firmware", m->firmware_dfu_image);
    vantrel_format_read_string(vf, "Radio", m->radio_image);
    vantrel_format_read_hex(vf, "Radio address", reinterpret_cast<uint8_t*>(&m->radio_address),
                            sizeof(m->radio_address));
    // Six tokens in the order of the named fields: "01 0D 00 00 02 03" gives major 1, minor 13,
    // release 2 and type 3.
    vantrel_format_read_hex(vf, "Radio version", m->radio_version.raw, sizeof(m->radio_version.raw));
    vantrel_format_read_hex(vf, "Radio CRC", reinterpret_cast<uint8_t*>(&m->radio_crc), sizeof(m->radio_crc));
    vantrel_format_read_string(vf, "Resources", m->resource_bundle);
    vantrel_format_read_hex(vf, "OB reference", m->ob_reference.bytes, sizeof(m->ob_reference.bytes));
    vantrel_format_read_hex(vf, "OB mask", m->ob_compare_mask.bytes, sizeof(m->ob_compare_mask.bytes));
    vantrel_format_read_hex(vf, "OB write mask", m->ob_write_mask.bytes, sizeof(m->ob_write_mask.bytes));
    vantrel_format_read_string(vf, "Splashscreen", m->splash_file);

    // Replaces the verdict on the header: a manifest that names only a loader is refused.
    m->valid = !tovi_string_empty(m->firmware_dfu_image) || !tovi_string_empty(m->radio_image) ||
               !tovi_string_empty(m->resource_bundle);
    return m->valid;
}

static bool update_manifest_read(UpdateManifest* m, Storage* storage, const char* manifest_filename) {
    VantrelFormat* vf = vantrel_format_file_alloc(storage);
    m->valid = false;
    if(vantrel_format_file_open_existing(vf, manifest_filename)) {
        update_manifest_load(m, vf);
    }
    vantrel_format_free(vf);
    return m->valid;
}

bool update_manifest_init(UpdateManifest* m, const char* manifest_filename) {
    tovi_check(m);
    tovi_check(manifest_filename);
    Storage* storage = static_cast<Storage*>(tovi_record_open(RECORD_STORAGE));
    update_manifest_read(m, storage, manifest_filename);
    tovi_record_close(RECORD_STORAGE);
    return m->valid;
}

bool update_manifest_init_from(UpdateManifest* m, Storage* storage, const char* manifest_filename) {
    tovi_check(m);
    tovi_check(manifest_filename);
    return update_manifest_read(m, storage, manifest_filename);
}

// The blocks are zero from allocation and a usable reference must be non-zero, so a manifest
// without option-byte keys gives false.
bool update_manifest_has_obdata(UpdateManifest* m) {
    tovi_check(m);
    return update_check_ob_data_usable(m->ob_reference.bytes, m->ob_compare_mask.bytes, m->ob_write_mask.bytes);
}
