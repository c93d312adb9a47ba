// vantrel-pkg build: an update package directory with its manifest and images.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <tuple>

#include "pkg_card.h"
#include "pkg_command.h"
#include "pkg_device.h"
#include "pkg_explain.h"
#include "pkg_formats.h"
#include "pkg_inputs.h"
#include "pkg_option_bytes.h"
#include "pkg_predict.h"
#include "pkg_stack.h"
#include "pkg_storage.h"
#include "strint.h"
#include "tovi_hal_flash.h"

namespace fs = std::filesystem;

namespace vantrel_pkg {
namespace {

// Gathers the hex digits first and converts them afterwards, so separators may stand anywhere,
// even inside a byte. Any other character fails, including the x of a "0x" prefix. The output is
// not touched unless there are exactly 256 digits.
bool parse_ob(const std::string& text, std::array<uint8_t, 128>* out) {
    std::string digits;
    for(char c : text) {
        // The cast matters: isxdigit is undefined for negative values, which a plain char can hold
        // for non-ASCII input.
        if(std::isxdigit(static_cast<unsigned char>(c))) {
            digits.push_back(c);
        } else if(c != ' ' && c != ':' && c != '\t') {
            return false;
        }
    }
    if(digits.size() != 256) return false;
    // Byte i comes from digits 2i and 2i + 1, so "FF7F..." gives 0xFF for byte 0 and 0x7F for byte
    // 1.
    for(size_t i = 0; i < 128; i++) (*out)[i] = static_cast<uint8_t>(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
    return true;
}

// Dumps the value in memory order, not as a written number: on a little-endian host 0x08000000
// comes out as the bytes 00, 00, 00, 08.
std::string u32_hex(uint32_t v) {
    return hex_bytes(reinterpret_cast<const uint8_t*>(&v), 4);
}

// The updater image runs from SRAM1: it must fit its place there and start with its own
// vector table. "" when it does.
std::string loader_fit_problem(const ImageInput& loader) {
    if(loader.elements.empty() || loader.elements.front().address < kSramBase)
        return "it is not linked to run from SRAM1 at 0x20000000";
    const uint64_t size = loader.memory_end - kSramBase;
    if(size > kLoaderPlace) {
        return "it takes " + std::to_string(size) + " bytes of SRAM1, more than the image's place there: " +
               std::to_string(kLoaderPlace) + " bytes (192 KiB less the 1.5 KiB start-up stack and the 75,760 bytes "
               "the heap needs)";
    }
    return vector_table_problem(loader);
}

// A stack older than the one the device runs is installed all the same: said, since it is
// seldom meant.
void warn_of_downgrade(const UpdateRadioVersion& package, const DeviceState& device) {
    if(!device.stack_installed) return;
    const auto key = [](const UpdateRadioVersion& v) { return std::tuple{v.major, v.minor, v.sub, v.branch, v.release}; };
    if(key(package) >= key(device.stack)) return;
    std::fprintf(stderr, "vantrel-pkg: warning: the package's stack %s is older than the installed %s: %s deletes "
                         "it and installs the older one\n",
                 radio_version_text(package).c_str(), radio_version_text(device.stack).c_str(),
                 device.description.c_str());
}

int run(const Args& command_line) {
    const std::vector<std::string>& args = command_line.raw;
    std::string out, target_text, info, firmware, radio, radio_type, radio_version, radio_address, ob_ref, ob_mask, ob_wmask, loader;
    bool target_set = false, force = false;
    DeviceOptions device_options;
    for(size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::string error;
        if(take_device_option(args, i, &device_options, &error)) {
            if(!error.empty()) return fail(error);
            continue;
        }
        if(a == "--force") {
            force = true;
            continue;
        }
        if(a == "--option-word" || a == "--option") { // repeatable: taken from the checked command line
            ++i;
            continue;
        }
        std::string* field = a == "--out"             ? &out
                           : a == "--target"          ? &target_text
                           : a == "--info"            ? &info
                           : a == "--firmware"        ? &firmware
                           : a == "--radio"           ? &radio
                           : a == "--radio-type"      ? &radio_type
                           : a == "--radio-version"   ? &radio_version
                           : a == "--radio-address"   ? &radio_address
                           : a == "--ob-reference"    ? &ob_ref
                           : a == "--ob-mask"         ? &ob_mask
                           : a == "--ob-write-mask"   ? &ob_wmask
                           : a == "--loader"          ? &loader
                                                      : nullptr;
        if(!field) return fail("unknown argument " + a);
        if(i + 1 >= args.size()) return fail(a + " needs a value");
        *field = args[++i];
        if(field == &target_text) target_set = true;
    }
    if(out.empty() || !target_set || info.empty()) {
        return usage_error(command_build(), "--out, --target and --info are needed");
    }
    if(info.find('\n') != std::string::npos) return fail("--info is one line");
    uint32_t target = 0;
    char* end = nullptr;
    if(strint_to_uint32(target_text.c_str(), &end, &target, 10) != StrintParseNoError || *end || target > 255) {
        return fail("--target is a number 0..255");
    }
    if(firmware.empty() && radio.empty()) return fail("a package needs --firmware or --radio");
    bool any_ob = !ob_ref.empty() || !ob_mask.empty() || !ob_wmask.empty();
    std::vector<ObSetting> ob_settings;
    for(const char* option : {"--option-word", "--option"}) {
        if(!command_line.has(option)) continue;
        for(const std::string& text : command_line.values.at(option)) {
            ObSetting s;
            std::string why;
            if(!parse_ob_setting(text, std::string(option) == "--option", &s, &why)) return usage_error(command_build(), why);
            ob_settings.push_back(s);
        }
    }
    if(any_ob && !ob_settings.empty()) {
        return usage_error(command_build(), "--option-word and --option replace --ob-reference, --ob-mask and --ob-write-mask");
    }
    if(any_ob && (ob_ref.empty() || ob_mask.empty() || ob_wmask.empty())) {
        return fail("--ob-reference, --ob-mask and --ob-write-mask go together");
    }
    if(!radio.empty() && radio_type.empty()) {
        return fail("--radio needs --radio-type TYPE (a code or one of " + stack_type_names() + ")");
    }
    DeviceState device;
    std::string error;
    if(!load_device(device_options, &device, &error)) return fail(error);

    // The package in memory first: nothing is written unless the device would take it.
    std::map<std::string, std::vector<uint8_t>> files;
    std::string manifest = std::string("Filetype: ") + kManifestFiletype + "\nVersion: 2\n";
    manifest += "Info: " + info + "\n";
    manifest += "Target: " + std::to_string(target) + "\n";

    std::string loader_name = "none", loader_problem;
    uint32_t loader_crc = 0;
    if(!loader.empty()) {
        std::vector<uint8_t> data;
        if(!read_file(loader, &data)) return fail("cannot read " + loader + ": " + std::strerror(errno));
        loader_name = fs::path(loader).filename().string();
        ImageInput input{file_kind(data), {{kSramBase, data}}, uint64_t{kSramBase} + data.size()};
        if(input.kind == "an ELF file") {
            // The raw image the device copies to SRAM1, made from the ELF's load segments.
            std::string why;
            if(!read_image_input(loader, &input, &why)) return fail(why);
            data = flat_image(input, kSramBase);
            loader_name = fs::path(loader).stem().string() + ".bin";
        }
        loader_problem = loader_fit_problem(input);
        loader_crc = crc32(data);
        files[loader_name] = std::move(data);
    }
    manifest += "Loader: " + loader_name + "\n";
    manifest += "Loader CRC: " + u32_hex(loader_crc) + "\n";

    std::string firmware_name, firmware_problem;
    if(!firmware.empty()) {
        std::vector<uint8_t> dfu;
        std::string file;
        uint32_t address = 0;
        if(!parse_bin_at(firmware, &file, &address) && read_file(firmware, &dfu) && file_kind(dfu) == "a DfuSe file") {
            firmware_name = fs::path(firmware).filename().string();
            firmware_problem = dfu_hint(dfu); // e.g. dfuse-pack's image size
            if(!firmware_problem.empty() && !force) return fail("--firmware " + firmware + ": " + firmware_problem);
        } else {
            // A build output: ELF, Intel HEX or a raw binary with its address.
            ImageInput input;
            std::string why;
            if(!read_image_input(firmware, &input, &why)) return fail(why);
            firmware_problem = vector_table_problem(input);
            dfu = make_dfu(input.elements, DfuIds{});
            firmware_name = "firmware.dfu";
        }
        files[firmware_name] = std::move(dfu);
    }
    manifest += "Firmware: " + firmware_name + "\n";

    std::string radio_name;
    uint32_t radio_crc = 0, radio_addr = 0;
    std::array<uint8_t, 6> version{};
    if(!radio.empty()) {
        std::vector<uint8_t> data;
        if(!read_file(radio, &data)) return fail("cannot read " + radio + ": " + std::strerror(errno));
        const auto type = parse_stack_type(radio_type);
        if(!type) return fail("--radio-type is a code 1..255 or one of " + stack_type_names());
        // Version and size come from the file's own footer, as FUS takes them.
        const StackFooter footer = read_stack_footer(data);
        UpdateRadioVersion v = stack_radio_version(footer.version, *type);
        if(!stack_footer_is_stack(&footer)) {
            const std::string why = radio + " is no wireless-stack image (" + stack_footer_kind_text(footer.kind) + ")";
            if(!force || radio_version.empty()) return fail(why + " (--force with --radio-version makes it anyway)");
            std::fprintf(stderr, "vantrel-pkg: warning: %s\n", why.c_str());
        }
        if(!radio_version.empty()) {
            const auto given = parse_stack_version(radio_version);
            if(!given) return fail("--radio-version is MAJOR.MINOR.SUB[.BRANCH.RELEASE]");
            v = stack_radio_version(*given, *type);
        }
        const UpdateRadioTarget target = device.radio_target();
        radio_addr = update_check_radio_address(&target, &footer);
        if(!radio_address.empty()) {
            auto addr = parse_hex_u32(radio_address);
            if(!addr) return fail("--radio-address is a hex address");
            radio_addr = *addr;
        }
        version = {v.major, v.minor, v.sub, v.branch, v.release, v.type};
        radio_name = fs::path(radio).filename().string();
        warn_of_downgrade(v, device);
        radio_crc = crc32(data);
        files[radio_name] = std::move(data);
    }
    manifest += "Radio: " + radio_name + "\n";
    manifest += "Radio address: " + u32_hex(radio_addr) + "\n";
    manifest += "Radio version: " + hex_bytes(version.data(), 6) + "\n";
    manifest += "Radio CRC: " + u32_hex(radio_crc) + "\n";
    manifest += "Resources: \n";

    std::array<uint8_t, 128> ref{}, mask{}, wmask{};
    if(!ob_settings.empty()) {
        std::string why;
        if(!ob_blocks(ob_settings, &ref, &mask, &wmask, &why)) return usage_error(command_build(), why);
    }
    if(any_ob) {
        if(!parse_ob(ob_ref, &ref) || !parse_ob(ob_mask, &mask) || !parse_ob(ob_wmask, &wmask)) {
            return fail("option-byte data is 128 bytes in hex (256 digits, spaces allowed)");
        }
        for(size_t word = 0; word < 16; word++) {
            uint32_t bits;
            std::memcpy(&bits, wmask.data() + word * 8, 4);
            if(!bits || ((TOVI_HAL_FLASH_OB_WRITABLE_WORDS >> word) & 1)) continue;
            const std::string why = "--ob-write-mask covers option word " + std::to_string(word) +
                                    ", which is read-only: the device can never write it";
            if(!force) return fail(why + " (--force makes it anyway)");
            std::fprintf(stderr, "vantrel-pkg: warning: %s\n", why.c_str());
        }
    }
    manifest += "OB reference: " + hex_bytes(ref.data(), 128) + "\n";
    manifest += "OB mask: " + hex_bytes(mask.data(), 128) + "\n";
    manifest += "OB write mask: " + hex_bytes(wmask.data(), 128) + "\n";
    manifest += "Splashscreen: \n";
    files[kManifestName] = std::vector<uint8_t>(manifest.begin(), manifest.end());

    // The package as the device reads it from its folder.
    DeviceStorage card;
    card.open_files([&files](const std::string& path, bool* dir, std::vector<uint8_t>* data) {
        *dir = false;
        auto it = files.find(path.substr(1));
        if(it == files.end()) return false;
        *data = it->second;
        return true;
    });
    Package package;
    read_package(card.storage(), std::string("/ext/") + kManifestName, &package);
    package.manifest_path = (fs::path(out) / kManifestName).string();
    if(!refuse_or_warn(predict_update(package, device), device, force)) return ExitRefused;
    for(const auto& [what, problem] : {std::pair{"--firmware " + firmware, firmware_problem}, std::pair{"--loader " + loader, loader_problem}}) {
        if(problem.empty()) continue;
        if(!force) return fail(what + ": " + problem + " (--force makes it anyway)");
        std::fprintf(stderr, "vantrel-pkg: warning: %s: %s (made anyway, --force)\n", what.c_str(), problem.c_str());
    }

    std::error_code ec;
    fs::create_directories(out, ec);
    if(!fs::is_directory(out, ec)) return fail("cannot create " + out);
    for(const auto& [name, data] : files) {
        if(!write_file((fs::path(out) / name).string(), data)) return fail("cannot write " + (fs::path(out) / name).string());
    }
    return ExitOk;
}

const Command kCommand{"build",
                       "--out DIR --target N --info TEXT [--firmware FILE] [--radio FILE --radio-type TYPE] [OPTIONS]",
                       std::string("Write an update package directory: update.vuf with its CRCs, and the images. A radio "
                                   "FILE is a wireless stack in the chip vendor's format: the manifest takes its version "
                                   "from the file's footer, the stack type from --radio-type, and the address FUS finds "
                                   "it at on the device once the old stack is deleted (--radio-version and "
                                   "--radio-address override them, for test packages). Refused when the device (a "
                                   "factory one unless --state or the options say otherwise) would refuse the package; "
                                   "--force writes it anyway. ") +
                           kObLayoutHelp,
                       with_options({
                                        {"--out", "DIR", "the package folder to write (created if missing)"},
                                        {"--target", "N", "the hardware target the package is for (0-255; 7: this board)"},
                                        {"--info", "TEXT", "the manifest's one-line description"},
                                        {"--firmware", "FILE", "the firmware: a DfuSe file; an ELF file (its load segments give the addresses) or Intel HEX file, made into a DfuSe file; or a raw binary with its hex flash address, BIN@ADDR. A build output must start with a vector table whose stack pointer lies in SRAM and whose reset address in the image"},
                                        {"--radio", "FILE", "a wireless stack file in the chip vendor's format: version and size from its footer (a warning when it is older than the device's)"},
                                        {"--radio-type", "TYPE", "the stack's type, which the file does not carry: a vendor code (0x01 full ... 0x90) or a name such as full, hci, light, beacon, basic, full-ext, hci-ext, thread-ftd, zigbee-ffd, mac"},
                                        {"--radio-version", "V", "override the footer's version, MAJOR.MINOR.SUB[.BRANCH.RELEASE] (test packages)"},
                                        {"--radio-address", "ADDR", "override where the stack is staged, in hex (default: where FUS finds it once the old stack is deleted)"},
                                        {"--option-word", "N=VALUE[/MASK]", "option word N (0-15) must read VALUE (under MASK; default all bits): the manifest's masks are derived, writing it when the device can (repeatable)"},
                                        {"--option", "FIELD=VALUE", "an option field by the reference manual's name must read VALUE, e.g. nBOOT0=1, BOR_LEV=4, RDP=0xAA; only its bits are compared and written (repeatable; vantrel-pkg ob --help lists the fields)"},
                                        {"--ob-reference", "HEX", "option-byte data: the 128-byte reference (256 hex digits)"},
                                        {"--ob-mask", "HEX", "option-byte data: the compare mask"},
                                        {"--ob-write-mask", "HEX", "option-byte data: the bits the device may write"},
                                        {"--loader", "FILE", "the updater image the package carries, run from SRAM1: the raw image (build/mcu/vantrel-image.bin) or its ELF; it must fit the image's place in SRAM1"},
                                        {"--force", nullptr, "write a package the device would refuse"},
                                    },
                                    device_option_decls()),
                       "--out pkg --target 7 --info release --firmware firmware.dfu --radio stack.bin --radio-type full",
                       run};

} // namespace

// The run function sits above kCommand, so it gets its usage text through this accessor.
const Command& command_build() { return kCommand; }

} // namespace vantrel_pkg
