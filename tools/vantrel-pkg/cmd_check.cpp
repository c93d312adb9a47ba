// vantrel-pkg check: reads a package as the device will and lists every problem it would hit.
#include <cstdio>
#include <filesystem>
#include <functional>

#include "pkg_command.h"
#include "pkg_formats.h"
#include "radio_image.h"
#include "sd_image.h"
#include "strint.h"

namespace fs = std::filesystem;

namespace vantrel_pkg {
namespace {

using Reader = std::function<bool(const std::string& path, std::vector<uint8_t>* out)>;

bool read_image_file(const std::string& path, std::vector<uint8_t>* out) {
    FIL file;
    if(f_open(&file, path.c_str(), FA_READ) != FR_OK) return false;
    out->resize(f_size(&file));
    uint32_t got = 0;
    FRESULT r = out->empty() ? FR_OK : f_read(&file, out->data(), static_cast<uint32_t>(out->size()), &got);
    f_close(&file);
    return r == FR_OK && got == out->size();
}

bool image_is_dir(const std::string& path) {
    if(path == "/") return true;
    static FILINFO info;
    return f_stat(path.c_str(), &info) == FR_OK && (info.fattrib & AM_DIR);
}

int check_package(const Reader& read, const std::string& manifest_path, uint32_t device_target, uint32_t flash_end) {
    std::vector<std::string> problems;
    auto dir = fs::path(manifest_path).parent_path().string();
    auto join = [&](const std::string& name) { return (fs::path(dir) / name).string(); };

    std::vector<uint8_t> bytes;
    if(!read(manifest_path, &bytes)) {
        std::printf("%s: cannot be read: Manifest load error #[1-30]\n", manifest_path.c_str());
        return 1;
    }
    Manifest m = parse_manifest(std::string(bytes.begin(), bytes.end()));
    if(!m.header_ok) problems.push_back("manifest header (Filetype, Version) missing: Manifest load error #[1-30]");
    else if(m.filetype != kManifestFiletype) problems.push_back("wrong Filetype '" + m.filetype + "': Manifest load error #[1-30]");
    else if(!m.valid && m.info.empty()) problems.push_back("Info, Target, Loader or Loader CRC missing or empty (in this order): Manifest load error #[1-30]");
    else if(!m.valid) problems.push_back("no Firmware, Radio or Resources named: Manifest load error #[1-30]");
    if(!m.valid) {
        for(auto& p : problems) std::printf("problem: %s\n", p.c_str());
        return 1;
    }
    if(m.manifest_version < 2) problems.push_back("manifest Version " + std::to_string(m.manifest_version) + " below 2: Wrong package version #[1-40]");
    if(device_target != 0 && m.target != device_target) {
        problems.push_back("Target " + std::to_string(m.target) + " is not the device's " + std::to_string(device_target) +
                           ": HW Target mismatch #[1-50]");
    }
    if(!m.firmware.empty()) {
        std::vector<uint8_t> dfu;
        if(!read(join(m.firmware), &dfu)) {
            problems.push_back("firmware " + m.firmware + " missing: No DFU file #[1-60]");
        } else {
            std::vector<DfuWalkElement> elements;
            for(auto& p : check_dfu(dfu, flash_end, &elements)) problems.push_back(m.firmware + ": " + p);
            for(auto& e : elements) {
                std::printf("firmware element 0x%08X, %u bytes%s\n", e.address, e.size, e.skipped ? " (skipped)" : "");
            }
        }
    }
    if(!m.radio.empty()) {
        std::vector<uint8_t> radio;
        if(!read(join(m.radio), &radio)) problems.push_back("radio image " + m.radio + " missing: No Radio file #[1-80]");
        if(m.radio_version[5] == 0) problems.push_back("Radio version has stack type 0: No Radio file #[1-80]");
        if(!radio.empty()) {
            if(crc32(radio) != m.radio_crc) problems.push_back("Radio CRC does not match " + m.radio + ": CRC mismatch #[3-99]");
            uint64_t end = static_cast<uint64_t>(m.radio_address) + radio.size();
            if(m.radio_address < kFlashBase || m.radio_address >= flash_end || end >= flash_end) {
                char t[128];
                std::snprintf(t, sizeof(t), "radio image at 0x%08X..0x%08llX leaves the writable flash (end 0x%08X)",
                              m.radio_address, static_cast<unsigned long long>(end), flash_end);
                problems.push_back(t);
            }
            sim::radio::StackImageInfo info;
            if(sim::radio::check_stack_image(radio, &info) != sim::radio::ImageError::None) {
                problems.push_back(m.radio + " is not a valid stack image: the radio core will refuse to install it");
            } else if(info.version.major != m.radio_version[0] || info.version.minor != m.radio_version[1] ||
                      info.version.sub != m.radio_version[2] || info.version.branch != m.radio_version[3] ||
                      info.version.release != m.radio_version[4] || info.type != m.radio_version[5]) {
                problems.push_back("Radio version differs from the stack image's own: the update never settles");
            }
        }
    }
    bool any_ref = false;
    for(uint8_t b : m.ob_reference) any_ref |= b != 0;
    if(any_ref && !m.has_obdata()) problems.push_back("option-byte data will be ignored (masks not self-complementary or reference outside the compare mask)");

    for(auto& p : problems) std::printf("problem: %s\n", p.c_str());
    if(problems.empty()) std::printf("%s: the device accepts this package\n", manifest_path.c_str());
    return problems.empty() ? 0 : 1;
}

int run(const std::vector<std::string>& args) {
    std::string where;
    uint32_t device_target = 7;
    uint32_t flash_end = kFlashBase + kFlashSize;
    for(size_t i = 0; i < args.size(); ++i) {
        if(args[i] == "--device-target" && i + 1 < args.size()) {
            char* end = nullptr;
            if(strint_to_uint32(args[++i].c_str(), &end, &device_target, 10) != StrintParseNoError || *end)
                return fail("--device-target is a number");
        } else if(args[i] == "--flash-end" && i + 1 < args.size()) {
            auto v = parse_hex_u32(args[++i]);
            if(!v) return fail("--flash-end is a hex address");
            flash_end = *v;
        } else if(!args[i].empty() && args[i][0] == '-') {
            return fail("unknown option " + args[i]);
        } else if(where.empty()) {
            where = args[i];
        } else {
            return fail("one package only");
        }
    }
    if(where.empty()) return fail("usage: vantrel-pkg check " + std::string(command_check().usage));

    std::error_code ec;
    if(fs::is_directory(where, ec)) {
        Reader reader = [](const std::string& p, std::vector<uint8_t>* out) { return read_file(p, out) && fs::is_regular_file(p); };
        return check_package(reader, (fs::path(where) / kManifestName).string(), device_target, flash_end);
    }
    ImagePath ip = split_image_path(where);
    SdImage image;
    std::string error;
    if(!image.open(ip.image, &error)) return fail(error);
    std::string manifest = ip.path;
    if(ip.path == "/") {
        // As the device: the pointer file, else the package root (RTC index 0).
        std::vector<uint8_t> pointer;
        if(read_image_file("/.vupdate", &pointer)) {
            std::string text(pointer.begin(), pointer.end());
            if(pointer.empty() || pointer.size() > 255) return fail("/ext/.vupdate: Manifest pointer error #[1-20]");
            if(text.rfind("/ext/", 0) != 0) return fail("/ext/.vupdate names '" + text + "', not on the card: Manifest pointer error #[1-20]");
            manifest = text.substr(4);
            static FILINFO info;
            if(f_stat(manifest.c_str(), &info) != FR_OK) return fail("/ext/.vupdate names a missing file: Manifest pointer error #[1-20]");
        } else {
            manifest = "/update/update.vuf";
        }
    } else if(image_is_dir(ip.path)) {
        manifest = (fs::path(ip.path) / kManifestName).string();
    }
    return check_package(read_image_file, manifest, device_target, flash_end);
}

const Command kCommand{"check", "[--device-target N] [--flash-end ADDR] DIR | IMAGE[:PATH]",
                       "Read a package as the device will and list every problem; exit 0 only if it would be accepted.",
                       run};

} // namespace

const Command& command_check() { return kCommand; }

} // namespace vantrel_pkg
