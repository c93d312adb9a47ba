// vantrel-pkg check: what the device does with a package, boot by boot, and how the update
// ends - the device's own status text and checkpoint for a failure.
#include <cstdio>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "pkg_card.h"
#include "pkg_command.h"
#include "pkg_device.h"
#include "pkg_explain.h"
#include "pkg_formats.h"
#include "pkg_predict.h"
#include "pkg_storage.h"
#include "sd_image.h"
#include "storage.h"

namespace fs = std::filesystem;

namespace vantrel_pkg {
namespace {

// The answer for a script: what the text says, as fields.
nlohmann::json prediction_json(const std::string& where, const Package& package, const DeviceState& device,
                               const Prediction& p, bool force, int status) {
    nlohmann::json j;
    j["package"] = where;
    j["device"] = device.description;
    j["manifest"] = package.manifest_path.empty() ? nlohmann::json() : nlohmann::json(package.manifest_path);
    j["lines"] = p.lines;
    j["warnings"] = p.warnings;
    j["dangers"] = p.dangers;
    j["accepted"] = p.accepted;
    j["boot"] = p.boot;
    j["status"] = p.status;
    if(p.accepted) {
        j["checkpoint"] = nullptr;
        j["reason"] = nullptr;
    } else {
        j["checkpoint"] = {{"stage", p.stage}, {"progress", p.progress},
                           {"text", "#[" + std::to_string(p.stage) + "-" + std::to_string(p.progress) + "]"}};
        j["reason"] = p.reason;
    }
    j["verdict"] = p.verdict();
    j["refused"] = p.accepted && !p.dangers.empty() && !force ? nlohmann::json(p.dangers[0]) : nlohmann::json();
    j["exit_status"] = status;
    return j;
}

int run(const Args& args) {
    if(args.positional.size() != 1) return usage_error(command_check(), "one package: DIR or IMAGE[:PATH]");
    const std::string where = args.positional[0];
    const bool force = args.has("--force"), json = args.has("--json");
    DeviceState device;
    std::string error;
    if(!load_device(device_options_of(args), &device, &error)) return fail(error);

    Package package;
    DeviceStorage card;
    std::error_code ec;
    if(fs::is_directory(where, ec)) {
        // The folder stands in for the package's folder on a card.
        card.open_folder(where);
        read_package(card.storage(), std::string("/ext/") + kManifestName, &package);
        package.manifest_path = (fs::path(where) / kManifestName).string();
    } else {
        ImagePath ip = split_image_path(where);
        if(!card.open_image(ip.image, &error)) return fail(error);
        FileInfo info = {};
        const std::string path = "/ext" + ip.path;
        if(ip.path == "/") {
            resolve_manifest(card.storage(), device, &package);
        } else if(storage_common_stat(card.storage(), path.c_str(), &info) == FSE_OK && file_info_is_dir(&info)) {
            package.manifest_path = path + "/" + kManifestName;
        } else {
            package.manifest_path = path;
        }
        if(package.pointer_error.empty()) read_package(card.storage(), package.manifest_path, &package);
    }

    const Prediction prediction = predict_update(package, device);
    // A firmware file the device refuses as a DfuSe file: what is wrong and what makes one.
    std::string hint;
    if(!prediction.accepted && prediction.stage == 9) {
        const Manifest m =
            package.loaded ? *package.loaded : load_manifest(std::string(package.manifest.begin(), package.manifest.end()));
        std::vector<uint8_t> dfu;
        const bool read_whole = !package.read_stop || !package.read_stop(m.firmware);
        if(read_whole && package.read && package.read(m.firmware, &dfu)) hint = dfu_hint(dfu);
    }
    const int status = !prediction.accepted ? ExitRefused : prediction.dangers.empty() || force ? ExitOk : ExitRefused;
    if(json) {
        nlohmann::json j = prediction_json(where, package, device, prediction, force, status);
        j["hint"] = hint.empty() ? nlohmann::json() : nlohmann::json(hint);
        std::printf("%s\n", j.dump(2).c_str());
        return status;
    }
    for(const std::string& line : prediction.lines) std::printf("%s\n", line.c_str());
    for(const std::string& w : prediction.warnings) std::printf("warning: %s\n", w.c_str());
    std::printf("verdict: %s\n", prediction.verdict().c_str());
    if(!hint.empty()) std::printf("why: %s\n", hint.c_str());
    if(prediction.accepted && !prediction.dangers.empty()) {
        if(force) std::printf("accepted with --force: %s\n", prediction.dangers[0].c_str());
        else std::printf("refused: %s (--force accepts it)\n", prediction.dangers[0].c_str());
    }
    return status;
}

const Command kCommand{"check", "[OPTIONS] DIR | IMAGE[:PATH]",
                       "Say what the device does with a package (a factory device unless --state or the options say "
                       "otherwise): the elements written and skipped, the radio stack deleted and installed (a stack image is "
                       "checked as the device and its FUS check it: its footer, its version, and the address FUS finds "
                       "it at once the old stack is deleted; a stack FUS would refuse never costs the installed one), the option "
                       "words changed (with a warning when they change the read-out protection), and the verdict with "
                       "the device's status text; exit 0 only if it is accepted. A package that sets read-out "
                       "protection level 2 (option bytes frozen for good) is refused unless --force. On a card image "
                       "the device's own way to the manifest is taken (the pointer file /.vupdate, else the package "
                       "folder the RTC names); IMAGE:PATH names a package folder or manifest on the card instead, "
                       "with or without the device's /ext prefix.",
                       with_options({
                                        {"--json", nullptr, "print the answer as one JSON object (package, device, manifest, lines, warnings, dangers, accepted, boot, status, checkpoint, reason, verdict, refused, exit_status, hint)"},
                                        {"--force", nullptr, "accept a package that does what cannot be undone (read-out protection level 2)"},
                                    },
                                    device_option_decls()),
                       "--state mydevice --json card.img", run};

} // namespace

// Gives run, defined above the constant, a way to reach the usage text.
const Command& command_check() { return kCommand; }

} // namespace vantrel_pkg
