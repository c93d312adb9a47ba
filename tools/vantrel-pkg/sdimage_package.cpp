/*
 * Builds a directory under /tmp laid out like the card: the source tree first, then the package
 * over it, then the optional pointer file. The manifest and the pointer length are checked before
 * the directory exists, so those failures leave nothing behind; a failed copy removes it. One
 * error_code carries through the copy steps, and the first error stops the rest.
 */
#include "sdimage_package.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "pkg_formats.h"
#include "update_check.h"

namespace fs = std::filesystem;

namespace vantrel_pkg {

std::string stage_sd_package(const std::string& src, const std::string& package, const std::string& name,
                             bool pointer, std::string* error) {
    std::error_code ec;
    if(!fs::is_regular_file(fs::path(package) / kManifestName, ec)) {
        *error = package + ": no " + kManifestName;
        return "";
    }
    // A path ending in a slash has no last component, so "out/pkg/" is staged as "package" unless
    // a name is given.
    std::string pkg_name = name.empty() ? fs::path(package).lexically_normal().filename().string() : name;
    if(pkg_name.empty() || pkg_name == "." || pkg_name.find('/') != std::string::npos) pkg_name = "package";
    const std::string pointer_text = "/ext/update/" + pkg_name + "/" + kManifestName;
    if(pointer && pointer_text.size() > size_t{UPDATE_POINTER_MAX_PATH}) {
        *error = "--name " + pkg_name.substr(0, 16) + "... makes the pointer " + std::to_string(pointer_text.size()) +
                 " bytes long; the device takes at most " + std::to_string(size_t{UPDATE_POINTER_MAX_PATH}) + " (a name of at most " +
                 std::to_string(size_t{UPDATE_POINTER_MAX_PATH} - (pointer_text.size() - pkg_name.size())) + " characters)";
        return "";
    }
    char tmpl[] = "/tmp/vantrel-sdpkg-XXXXXX";
    if(!mkdtemp(tmpl)) {
        *error = "cannot make a staging directory";
        return "";
    }
    fs::path stage = tmpl;
    if(!src.empty()) fs::copy(src, stage, fs::copy_options::recursive, ec);
    if(!ec) {
        fs::create_directories(stage / "update" / pkg_name, ec);
        // overwrite_existing lets the package win over files the source tree already has in the
        // same place.
        if(!ec) fs::copy(package, stage / "update" / pkg_name, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    }
    if(!ec && pointer) {
        // The whole content is the manifest's path: no newline.
        std::ofstream(stage / ".vupdate", std::ios::binary) << pointer_text;
    }
    if(ec) {
        *error = "staging the package: " + ec.message();
        // The message is built first because remove_all overwrites ec.
        fs::remove_all(stage, ec);
        return "";
    }
    return stage.string();
}

} // namespace vantrel_pkg
