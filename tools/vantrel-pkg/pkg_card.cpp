// The package on a mounted card image as the device finds it.
#include "pkg_card.h"

#include <string>

#include "pkg_formats.h"
#include "sd_image.h"

namespace vantrel_pkg {

bool read_image_file(const std::string& path, std::vector<uint8_t>* out) {
    FIL file;
    if(f_open(&file, path.c_str(), FA_READ) != FR_OK) return false;
    out->resize(f_size(&file));
    uint32_t got = 0;
    FRESULT r = out->empty() ? FR_OK : f_read(&file, out->data(), static_cast<uint32_t>(out->size()), &got);
    f_close(&file);
    return r == FR_OK && got == out->size();
}

bool image_exists(const std::string& path, bool* dir) {
    static FILINFO info;
    if(path == "/") {
        *dir = true;
        return true;
    }
    if(f_stat(path.c_str(), &info) != FR_OK) return false;
    *dir = (info.fattrib & AM_DIR) != 0;
    return true;
}

namespace {

// The card's "/ext" prefix on the device; "" for a path that is not on the card.
std::string card_path(const std::string& device_path) {
    if(device_path == "/ext") return "/";
    return device_path.rfind("/ext/", 0) == 0 ? device_path.substr(4) : "";
}

} // namespace

void resolve_manifest(const DeviceState& device, Package* package) {
    std::vector<uint8_t> pointer;
    bool dir = false;
    if(image_exists("/.vupdate", &dir)) {
        if(dir || !read_image_file("/.vupdate", &pointer) || pointer.empty() || pointer.size() > 255) {
            package->pointer_error = "/ext/.vupdate must hold 1 to 255 bytes, the manifest's path";
            return;
        }
        std::string text(pointer.begin(), pointer.end());
        text = text.substr(0, text.find('\0'));
        const std::string path = card_path(text);
        if(path.empty() || !image_exists(path, &dir)) {
            package->pointer_error = "/ext/.vupdate names '" + text + "', which is not on the card";
            return;
        }
        package->manifest_path = path;
        return;
    }
    std::string folder = "/update";
    if(device.update_index != 0) {
        FATDIR d;
        static FILINFO info;
        uint32_t seen = 0;
        if(f_opendir(&d, folder.c_str()) == FR_OK) {
            while(seen < device.update_index && f_readdir(&d, &info) == FR_OK && info.fname[0]) seen++;
            f_closedir(&d);
        }
        if(seen < device.update_index) {
            package->pointer_error = "no /ext/.vupdate, and /ext/update has no entry " +
                                     std::to_string(device.update_index) + " (the RTC's package folder index)";
            return;
        }
        folder += "/" + std::string(info.fname);
    }
    package->manifest_path = folder + "/" + kManifestName;
}

} // namespace vantrel_pkg
