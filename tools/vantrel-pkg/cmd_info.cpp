// vantrel-pkg info FILE: what one file of a package holds - a DfuSe file, a manifest, a radio
// stack file, a pointer file or a card image - and the device's checks of it, in words or JSON.
#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <cstring>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "dfu_format.h"
#include "pkg_card.h"
#include "pkg_command.h"
#include "pkg_device.h"
#include "pkg_explain.h"
#include "pkg_formats.h"
#include "pkg_predict.h"
#include "pkg_stack.h"
#include "pkg_storage.h"
#include "sd_image.h"
#include "update_check.h"
#include "update_operation.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace vantrel_pkg {
namespace {

// A file's description: its fields and the checks, each passed or not.
struct Info {
    Json fields = Json::object();
    Json checks = Json::array();
    void check(const std::string& what, bool ok, const std::string& detail) {
        checks.push_back({{"check", what}, {"ok", ok}, {"detail", detail}});
    }
};

// The device's verdict on the firmware stage, as one check.
void check_firmware(Info& info, const std::vector<uint8_t>& dfu, const DeviceState& device) {
    const Prediction p = predict_firmware(dfu, device.layout());
    std::string detail = p.accepted ? "written and verified on " + device.description
                                    : p.reason + ": \"" + p.status + "\" #[" + std::to_string(p.stage) + "-" +
                                          std::to_string(p.progress) + "]";
    for(const std::string& w : p.warnings) detail += "; " + w;
    info.check("the device's firmware stage", p.accepted, detail);
}

void describe_dfu(Info& info, const std::vector<uint8_t>& dfu, const DeviceState& device) {
    DfuPrefix prefix;
    std::memcpy(&prefix, dfu.data(), sizeof(prefix));
    info.fields["prefix"] = {{"version", prefix.bVersion}, {"image_size", static_cast<uint32_t>(prefix.DFUImageSize)}, {"targets", prefix.bTargets}};
    Json targets = Json::array();
    size_t at = DFU_PREFIX_SIZE;
    const size_t end = dfu.size() >= DFU_SUFFIX_SIZE ? dfu.size() - DFU_SUFFIX_SIZE : 0;
    bool walked = true;
    for(unsigned t = 0; t < prefix.bTargets && walked; t++) {
        TargetPrefix target;
        if(at + sizeof(target) > end) {
            walked = false;
            break;
        }
        std::memcpy(&target, dfu.data() + at, sizeof(target));
        at += sizeof(target);
        Json elements = Json::array();
        for(uint32_t e = 0; e < target.dwNbElements; e++) {
            ImageElementHeader element;
            if(at + sizeof(element) > end) {
                walked = false;
                break;
            }
            std::memcpy(&element, dfu.data() + at, sizeof(element));
            at += sizeof(element);
            elements.push_back({{"address", hex_number(element.dwElementAddress)}, {"size", static_cast<uint32_t>(element.dwElementSize)},
                                {"end", hex_number(uint64_t{element.dwElementAddress} + element.dwElementSize)}});
            if(element.dwElementSize > end - at) {
                walked = false;
                break;
            }
            at += element.dwElementSize;
        }
        const std::string name(target.szTargetName, strnlen(target.szTargetName, sizeof(target.szTargetName)));
        targets.push_back({{"alternate_setting", target.bAlternateSetting},
                           {"name", target.bTargetNamed ? Json(name) : Json()},
                           {"size", static_cast<uint32_t>(target.dwTargetSize)},
                           {"elements", elements}});
    }
    info.fields["targets"] = targets;
    info.check("targets and elements lie inside the file", walked,
               walked ? std::to_string(targets.size()) + " target(s)" : "a header or element runs past the suffix");
    if(dfu.size() >= DFU_PREFIX_SIZE + DFU_SUFFIX_SIZE) {
        DfuSuffix suffix;
        std::memcpy(&suffix, dfu.data() + dfu.size() - sizeof(suffix), sizeof(suffix));
        info.fields["suffix"] = {{"device", hex_number(suffix.bcdDevice, 4)}, {"product", hex_number(suffix.idProduct, 4)},
                                 {"vendor", hex_number(suffix.idVendor, 4)}, {"dfu_version", hex_number(suffix.bcdDFU, 4)},
                                 {"length", suffix.bLength}, {"crc", hex_number(suffix.dwCRC)}};
        static const DfuValidationParams kIds = {0x0483, 0xDF11, 0xFFFF};
        const DfuHeaderVerdict v = dfu_check_suffix(&suffix, &kIds);
        info.check("suffix (length, DFU version, ids 0483:DF11 device FFFF)", v == DfuHeaderOk,
                   v == DfuHeaderOk ? "as the device wants it" : dfu_header_text(v));
    }
    const std::string hint = dfu_hint(dfu);
    info.check("prefix and image size", hint.empty(), hint.empty() ? "the file's size without its suffix" : hint);
    info.check("whole-file CRC-32", crc32(dfu) == 0xFFFFFFFFu,
               crc32(dfu) == 0xFFFFFFFFu ? "matches the suffix's" : "does not match the suffix's dwCRC");
    check_firmware(info, dfu, device);
}

Json ob_words(const Manifest& m) {
    Json words = Json::array();
    for(size_t i = 0; i < 16; i++) {
        uint32_t ref, mask, wmask;
        std::memcpy(&ref, m.ob_reference.data() + i * 8, 4);
        std::memcpy(&mask, m.ob_mask.data() + i * 8, 4);
        std::memcpy(&wmask, m.ob_write_mask.data() + i * 8, 4);
        if(!mask && !wmask && !ref) continue;
        words.push_back({{"word", i}, {"reference", hex_number(ref)}, {"mask", hex_number(mask)}, {"write_mask", hex_number(wmask)}});
    }
    return words;
}

void describe_manifest(Info& info, const std::string& path, const std::vector<uint8_t>& bytes) {
    const std::string text(bytes.begin(), bytes.end());
    const Manifest m = load_manifest(text);
    std::string filetype;
    uint32_t version = 0;
    const bool header_ok = read_manifest_header(text, &filetype, &version);
    info.fields["filetype"] = filetype;
    info.fields["version"] = m.manifest_version;
    info.fields["info"] = m.info;
    info.fields["target"] = m.target;
    info.fields["loader"] = {{"file", m.loader}, {"crc", hex_number(m.loader_crc)}};
    info.fields["firmware"] = m.firmware;
    info.fields["radio"] = {{"file", m.radio}, {"address", hex_number(m.radio_address)},
                            {"version", m.radio.empty() ? Json() : Json(radio_version_text(
                                                               {m.radio_version[0], m.radio_version[1], m.radio_version[2],
                                                                m.radio_version[3], m.radio_version[4], m.radio_version[5]}))},
                            {"crc", hex_number(m.radio_crc)}};
    info.fields["resources"] = m.resources;
    info.fields["option_bytes"] = {{"used", m.has_obdata()}, {"words", ob_words(m)}};
    info.check("header (Filetype, Version)", header_ok && filetype == kManifestFiletype,
               header_ok ? (filetype == kManifestFiletype ? "a package manifest" : "wrong Filetype '" + filetype + "'")
                         : "missing");
    info.check("Version 2 or later", m.manifest_version >= 2, "Version " + std::to_string(m.manifest_version));
    info.check("Info, Target, Loader and one of Firmware, Radio, Resources", m.valid,
               m.valid ? "all there" : "a key is missing or empty");
    info.check("Target is this board's", m.target == 0 || m.target == VANTREL_HW_TARGET,
               "Target " + std::to_string(m.target) + ", the board " + std::to_string(VANTREL_HW_TARGET));
    // The files it names, next to it.
    const fs::path folder = fs::path(path).parent_path();
    auto named = [&](const std::string& what, const std::string& name, const uint32_t* crc) {
        if(name.empty() || name == "none") return;
        std::vector<uint8_t> data;
        std::error_code ec;
        const fs::path file = folder / name;
        if(!fs::is_regular_file(file, ec) || !read_file(file.string(), &data)) {
            info.check(what + " " + name + " is beside the manifest", false, "no " + file.string());
            return;
        }
        if(crc) {
            info.check(what + " " + name + " matches its CRC", crc32(data) == *crc,
                       "CRC-32 " + hex_number(crc32(data)) + ", the manifest says " + hex_number(*crc));
        } else {
            info.check(what + " " + name + " is beside the manifest", true, std::to_string(data.size()) + " bytes");
        }
    };
    named("the loader", m.loader, &m.loader_crc);
    named("the firmware", m.firmware, nullptr);
    named("the radio image", m.radio, &m.radio_crc);
    if(!m.has_obdata() && std::any_of(m.ob_reference.begin(), m.ob_reference.end(), [](uint8_t b) { return b != 0; }))
        info.check("option-byte data is usable", false,
                   "masks not self-complementary or reference outside the compare mask: the device ignores it");
}

// A radio-core file by its footer, as the device and FUS read it; where FUS would find a
// stack on `device` once its old stack is deleted.
void describe_radio(Info& info, const std::vector<uint8_t>& data, const DeviceState& device) {
    const StackFooter footer = read_stack_footer(data);
    info.fields["kind"] = stack_footer_kind_text(footer.kind);
    info.fields["version"] = stack_version_text(footer.version);
    info.fields["image_size"] = footer.size;
    info.fields["pages"] = footer.pages;
    info.fields["memory"] = hex_number(footer.memory);
    info.check("a wireless stack (footer, kind, page count)", stack_footer_is_stack(&footer),
               stack_footer_is_stack(&footer) ? std::string(stack_footer_kind_text(footer.kind)) + " " +
                                                    stack_version_text(footer.version)
                                              : std::string(stack_footer_kind_text(footer.kind)) + ": FUS does not install it");
    if(!stack_footer_is_stack(&footer)) return;
    const UpdateRadioTarget target = device.radio_target();
    if(footer.kind == StackImageKindStackNvm && target.fus_major < 2) {
        info.check("FUS installs its format", false, "a new-format stack needs FUS 2.x; " + device.description + " has " +
                                                         std::to_string(target.fus_major) + ".x");
        return;
    }
    const uint32_t address = update_check_radio_address(&target, &footer);
    info.fields["radio_address"] = address ? Json(hex_number(address)) : Json();
    info.check("fits below FUS", address != 0,
               address ? "FUS finds it at " + hex_number(address) + " on " + device.description + " once its old stack is deleted"
                       : "it needs more flash than lies below FUS");
}

void describe_pointer(Info& info, const std::vector<uint8_t>& data) {
    std::string text(data.begin(), data.end());
    text = text.substr(0, text.find('\0'));
    info.fields["path"] = text;
    info.fields["length"] = data.size();
    info.check("1 to 255 bytes", !data.empty() && data.size() <= 255, std::to_string(data.size()) + " bytes");
    info.check("names a file on the card (/ext/...)", text.rfind("/ext/", 0) == 0,
               text.rfind("/ext/", 0) == 0 ? "the card's " + text.substr(4) : "not under /ext/: the device finds no manifest");
    if(text.find('\n') != std::string::npos || text.find('\r') != std::string::npos)
        info.check("no line end", false, "the path holds a line end, which the device takes as part of the name");
}

const char* fs_name(uint8_t type) {
    switch(type) {
    case FS_FAT12: return "FAT12";
    case FS_FAT16: return "FAT16";
    case FS_FAT32: return "FAT32";
    case FS_EXFAT: return "exFAT";
    default: return "none";
    }
}

void describe_card(Info& info, SdImage& image, uint64_t size, const DeviceState& device) {
    FATFS* v = image.volume();
    info.fields["file_system"] = fs_name(v->fs_type);
    info.fields["size"] = size;
    info.fields["cluster_bytes"] = uint64_t{v->csize} * 512;
    info.fields["clusters"] = v->n_fatent - 2;
    DeviceStorage card;
    card.open_mounted();
    const DeviceFile pointer = device_read_file(card.storage(), UPDATE_POINTER_FILE_PATH);
    const bool has_pointer = pointer.opened;
    info.fields["pointer"] = has_pointer ? Json(std::string(pointer.bytes.begin(), pointer.bytes.end()).substr(0, 255)) : Json();
    Json packages = Json::array();
    FATDIR d;
    static FILINFO entry;
    if(f_opendir(&d, "/update") == FR_OK) {
        while(f_readdir(&d, &entry) == FR_OK && entry.fname[0]) {
            const std::string manifest = std::string(UPDATE_PACKAGE_ROOT_DIR) + "/" + entry.fname + "/" + kManifestName;
            if((entry.fattrib & AM_DIR) && device_file_exists(card.storage(), manifest)) packages.push_back(manifest);
        }
        f_closedir(&d);
    }
    info.fields["packages"] = packages;
    Package package;
    resolve_manifest(card.storage(), device, &package);
    const bool found = package.pointer_error.empty() && device_file_exists(card.storage(), package.manifest_path);
    info.fields["manifest"] = found ? Json(package.manifest_path) : Json();
    info.check("the device finds a manifest", found,
               !package.pointer_error.empty() ? package.pointer_error
               : found ? package.manifest_path + " (vantrel-pkg check says what the device does with it)"
                       : std::string(has_pointer ? "" : "no /ext/.vupdate, and ") + package.manifest_path +
                             " is not on the card");
}

int run(const Args& args) {
    if(args.positional.size() != 1) return usage_error(command_info(), "one FILE");
    const std::string path = args.positional[0];
    DeviceState device;
    std::string error;
    if(!load_device(device_options_of(args), &device, &error)) return fail(error);
    std::error_code ec;
    if(fs::is_directory(path, ec)) return fail(path + " is a folder; give one file of it (check takes a package folder)");
    std::vector<uint8_t> data;
    SdImage image;
    Info info;
    std::string type;
    const std::string name = fs::path(path).filename().string();
    auto starts = [&](const char* text) {
        return data.size() >= std::strlen(text) && std::memcmp(data.data(), text, std::strlen(text)) == 0;
    };
    if(!read_file(path, &data)) return fail("cannot read " + path + ": " + std::strerror(errno));
    if(starts("DfuSe")) {
        type = "DfuSe file";
        describe_dfu(info, data, device);
    } else if(starts("Filetype:") || name == kManifestName) {
        type = "manifest";
        describe_manifest(info, path, data);
    } else if(read_stack_footer(data).kind != StackImageKindNone) {
        type = "radio stack file";
        describe_radio(info, data, device);
    } else if(name == ".vupdate" || (data.size() <= 255 && starts("/ext/"))) {
        type = "pointer file";
        describe_pointer(info, data);
    } else if(data.size() >= 512 && image.open(path, &error)) {
        type = "card image";
        describe_card(info, image, data.size(), device);
    } else {
        type = "unknown";
        info.check("a file of a package", false,
                   "not a DfuSe file, manifest, radio stack file, pointer file or card image: " + file_kind(data) +
                       " of " + std::to_string(data.size()) + " bytes");
    }
    bool ok = true;
    for(const Json& c : info.checks) ok = ok && c["ok"].get<bool>();
    if(args.has("--json")) {
        Json j = {{"file", path}, {"type", type}, {"size", data.size()}};
        j.update(info.fields);
        j["checks"] = info.checks;
        j["ok"] = ok;
        std::printf("%s\n", j.dump(2).c_str());
        return ok ? ExitOk : ExitRefused;
    }
    std::printf("%s: %s, %zu bytes\n", path.c_str(), type.c_str(), data.size());
    // Fields one per line; objects and lists of objects as "key: value, ..." parts.
    std::function<std::string(const Json&)> text = [&](const Json& v) -> std::string {
        if(v.is_null()) return "none";
        if(v.is_string()) return v.get<std::string>().empty() ? "(empty)" : v.get<std::string>();
        if(v.is_object()) {
            std::string out;
            for(auto it = v.begin(); it != v.end(); ++it) {
                if(it.value().is_array() && !it.value().empty() && it.value()[0].is_object()) continue;
                out += (out.empty() ? "" : ", ") + it.key() + " " + text(it.value());
            }
            return out;
        }
        if(v.is_array()) {
            std::string out;
            for(const Json& e : v) out += (out.empty() ? "" : "; ") + text(e);
            return out.empty() ? "none" : out;
        }
        return v.dump();
    };
    std::function<void(const std::string&, const Json&, int)> show = [&](const std::string& key, const Json& v, int indent) {
        const std::string pad(static_cast<size_t>(indent), ' ');
        if(v.is_array() && !v.empty() && v[0].is_object()) {
            std::printf("%s%s:\n", pad.c_str(), key.c_str());
            for(const Json& e : v) {
                std::printf("%s  - %s\n", pad.c_str(), text(e).c_str());
                for(auto it = e.begin(); it != e.end(); ++it)
                    if(it.value().is_array() && !it.value().empty() && it.value()[0].is_object()) show(it.key(), it.value(), indent + 4);
            }
            return;
        }
        std::printf("%s%s: %s\n", pad.c_str(), key.c_str(), text(v).c_str());
        if(v.is_object())
            for(auto it = v.begin(); it != v.end(); ++it)
                if(it.value().is_array() && !it.value().empty() && it.value()[0].is_object()) show(it.key(), it.value(), indent + 2);
    };
    for(auto it = info.fields.begin(); it != info.fields.end(); ++it) show(it.key(), it.value(), 2);
    for(const Json& c : info.checks)
        std::printf("  %s: %s (%s)\n", c["ok"].get<bool>() ? "ok" : "FAILS", c["check"].get<std::string>().c_str(),
                    c["detail"].get<std::string>().c_str());
    return ok ? ExitOk : ExitRefused;
}

const Command kCommand{"info", "[OPTIONS] FILE",
                       "Say what one file holds and whether the device takes it: a DfuSe file (prefix, targets, "
                       "elements, suffix, CRC and the device's firmware stage), a manifest (its keys, the option-byte "
                       "words and the files it names beside it), a radio stack file (its footer: kind, version, size, pages, and where FUS finds it on the device), a pointer "
                       "file (the manifest's path) or a card image (file system, pointer, packages and the manifest "
                       "the device finds). Exit 0 when every check passes, 1 when one fails.",
                       with_options({{"--json", nullptr, "print it as one JSON object: file, type, size, the fields, checks and ok"}},
                                    device_option_decls()),
                       "--json pkg/firmware.dfu", run};

} // namespace

const Command& command_info() { return kCommand; }

} // namespace vantrel_pkg
