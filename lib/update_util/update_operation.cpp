#include "update_operation.h"

#include <stdlib.h>
#include <string.h>

#include "core/check.h"
#include "core/record.h"
#include "path.h"
#include "tovi_hal_rtc.h"
#include "update_manifest.h"

namespace {

// The device's RTC, or a saved one (a host tool's).
const auto kRtcRegister = [](ToviHalRtcRegister reg) { return tovi_hal_rtc_get_register(reg); };

template <typename ReadIndex> bool package_path(Storage* storage, ReadIndex read_index, ToviString* out_path) {
    tovi_string_set_str(out_path, UPDATE_PACKAGE_ROOT_DIR);
    const uint32_t index = read_index(ToviHalRtcRegisterUpdateFolderFSIndex);
    if(index == UPDATE_OPERATION_ROOT_DIR_PACKAGE_MAGIC) return true;

    bool found = false;
    File* dir = storage_file_alloc(storage);
    char* name = static_cast<char*>(malloc(UPDATE_POINTER_MAX_PATH + 1));
    if(storage_dir_open(dir, UPDATE_PACKAGE_ROOT_DIR)) {
        uint32_t n = 0;
        while(n < index && storage_dir_read(dir, nullptr, name, UPDATE_POINTER_MAX_PATH + 1)) {
            n++;
        }
        if(n == index) {
            path_append(out_path, name);
            found = true;
        }
    }
    storage_file_free(dir);
    free(name);
    if(!found) tovi_string_reset(out_path);
    return found;
}

bool read_pointer(Storage* storage, ToviString* out_path) {
    bool ok = false;
    File* file = storage_file_alloc(storage);
    // One byte more than the longest path: a full buffer means the path is too long.
    char* buffer = static_cast<char*>(malloc(UPDATE_POINTER_MAX_PATH + 2));
    memset(buffer, 0, UPDATE_POINTER_MAX_PATH + 2);
    if(storage_file_open(file, UPDATE_POINTER_FILE_PATH, FSAM_READ, FSOM_OPEN_EXISTING)) {
        size_t got = storage_file_read(file, buffer, UPDATE_POINTER_MAX_PATH + 1);
        if(got > 0 && got <= UPDATE_POINTER_MAX_PATH) {
            if(storage_common_stat(storage, buffer, nullptr) == FSE_OK) {
                tovi_string_set_str(out_path, buffer);
                ok = true;
            }
        }
    }
    storage_file_free(file);
    free(buffer);
    return ok;
}

template <typename ReadIndex> bool manifest_path(Storage* storage, ReadIndex read_index, ToviString* out_path) {
    tovi_check(storage);
    tovi_check(out_path);
    tovi_string_reset(out_path);
    if(storage_common_stat(storage, UPDATE_POINTER_FILE_PATH, nullptr) == FSE_OK) {
        read_pointer(storage, out_path);
    } else {
        ToviString* dir = tovi_string_alloc();
        if(package_path(storage, read_index, dir)) {
            path_concat(tovi_string_get_cstr(dir), UPDATE_MANIFEST_DEFAULT_NAME, out_path);
        }
        tovi_string_free(dir);
    }
    return !tovi_string_empty(out_path);
}

} // namespace

bool update_operation_get_current_package_path_rtc(Storage* storage, ToviString* out_path) {
    return package_path(storage, kRtcRegister, out_path);
}

bool update_operation_get_package_path(Storage* storage, UpdateFolderIndexRead read_index, ToviString* out_path) {
    return package_path(storage, read_index, out_path);
}

bool update_operation_get_current_package_manifest_path(Storage* storage, ToviString* out_path) {
    return manifest_path(storage, kRtcRegister, out_path);
}

bool update_operation_get_package_manifest_path(Storage* storage, UpdateFolderIndexRead read_index,
                                                ToviString* out_path) {
    return manifest_path(storage, read_index, out_path);
}

void update_operation_disarm(void) {
    tovi_hal_rtc_set_boot_mode(ToviHalRtcBootModeNormal);
    // Zero would select the root package, so "none" needs an index beyond any real listing.
    tovi_hal_rtc_set_register(ToviHalRtcRegisterUpdateFolderFSIndex, UPDATE_OPERATION_DISARMED_INDEX);
    Storage* storage = static_cast<Storage*>(tovi_record_open(RECORD_STORAGE));
    storage_simply_remove(storage, UPDATE_POINTER_FILE_PATH);
    tovi_record_close(RECORD_STORAGE);
}
