/*
 * Finds the update manifest on a card and wraps the package around it for later checks.
 * resolve_manifest yields either a manifest path or a reason why there is none; read_package then
 * loads the manifest at a path and leaves two callbacks in the Package, which fetch the
 * neighbouring files when they are called. The callbacks keep the Storage pointer, so the storage
 * must outlive their use. The device's update index reaches the path lookup through a file-level
 * variable, so calls of resolve_manifest must not overlap.
 */
#include "pkg_card.h"

#include "path.h"
#include "pkg_storage.h"
#include "update_operation.h"

namespace vantrel_pkg {

namespace {

// The RTC register the device reads, from the described device.
uint32_t g_update_index = 0;

// Passed to the lookup as a plain function, which can capture nothing; hence the variable above.
// Registers other than the package folder index read as 0.
uint32_t saved_register(ToviHalRtcRegister reg) {
    return reg == ToviHalRtcRegisterUpdateFolderFSIndex ? g_update_index : 0;
}

// Why the device finds no manifest; the device itself only says that it finds none.
std::string no_manifest_reason(Storage* storage, const DeviceState& device) {
    // A pointer file that exists is the one to blame, whatever the package folder holds; the index
    // is named only when there is no pointer file.
    if(storage_common_stat(storage, UPDATE_POINTER_FILE_PATH, nullptr) == FSE_OK) {
        const DeviceFile pointer = device_read_file(storage, UPDATE_POINTER_FILE_PATH);
        if(!pointer.opened || pointer.bytes.empty() || pointer.bytes.size() > UPDATE_POINTER_MAX_PATH) {
            return std::string(UPDATE_POINTER_FILE_PATH) + " must hold 1 to " + std::to_string(UPDATE_POINTER_MAX_PATH) +
                   " bytes, the manifest's path";
        }
        // Cut at the first NUL byte, so that the message shows the path as a C string would end;
        // without a NUL the whole text is shown.
        std::string text(pointer.bytes.begin(), pointer.bytes.end());
        return std::string(UPDATE_POINTER_FILE_PATH) + " names '" + text.substr(0, text.find('\0')) +
               "', which is not on the card";
    }
    return "no " + std::string(UPDATE_POINTER_FILE_PATH) + ", and " + UPDATE_PACKAGE_ROOT_DIR + " has no entry " +
           std::to_string(device.update_index) + " (the RTC's package folder index)";
}

} // namespace

void resolve_manifest(Storage* storage, const DeviceState& device, Package* package) {
    // Must be set before the lookup, which reads it through saved_register.
    g_update_index = device.update_index;
    ToviString* path = tovi_string_alloc();
    if(update_operation_get_package_manifest_path(storage, saved_register, path)) {
        package->manifest_path = tovi_string_get_cstr(path);
    } else {
        package->pointer_error = no_manifest_reason(storage, device);
    }
    tovi_string_free(path);
}

void read_package(Storage* storage, const std::string& manifest_path, Package* package) {
    package->manifest_path = manifest_path;
    const DeviceFile manifest = device_read_file(storage, manifest_path);
    package->manifest_found = manifest.opened;
    package->manifest = manifest.bytes;
    package->manifest_size = manifest.size;
    // For a manifest that does not open, `loaded` is left as the caller had it; `manifest_found`
    // tells the two cases apart.
    if(manifest.opened) package->loaded = device_load_manifest(storage, manifest_path);
    // The files beside it, named as the worker names them.
    ToviString* folder = tovi_string_alloc();
    path_extract_dirname(manifest_path.c_str(), folder);
    // The folder is copied into the lambda as a std::string, so it stays valid after `folder` is
    // freed below and for as long as the callbacks exist.
    auto path_of = [dir = std::string(tovi_string_get_cstr(folder))](const std::string& name) {
        ToviString* full = tovi_string_alloc_set_str(dir.c_str());
        path_append(full, name.c_str());
        std::string path = tovi_string_get_cstr(full);
        tovi_string_free(full);
        return path;
    };
    tovi_string_free(folder);
    package->read = [storage, path_of](const std::string& name, std::vector<uint8_t>* out) {
        const std::string path = path_of(name);
        // A missing file returns false and leaves `out` untouched.
        if(!device_file_exists(storage, path)) return false;
        *out = device_read_file(storage, path).bytes;
        return true;
    };
    package->read_stop = [storage, path_of](const std::string& name) -> std::optional<ReadStop> {
        const std::string path = path_of(name);
        const DeviceFile file = device_read_file(storage, path);
        // No value means that the file was read to its end; otherwise the result says whether it
        // opened, its size and how many bytes could be read.
        if(file.whole) return std::nullopt;
        ReadStop stop;
        stop.opens = file.opened;
        stop.size = file.size;
        stop.readable = file.bytes.size();
        if(file.opened) stop.crc_progress = device_crc_progress(storage, path);
        return stop;
    };
}

} // namespace vantrel_pkg
