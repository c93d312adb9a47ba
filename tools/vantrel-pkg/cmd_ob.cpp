// vantrel-pkg ob: option data as named fields - the option bytes of a device (a simulator
// state folder or its option_bytes.bin) or what a package's manifest asks of them.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "pkg_command.h"
#include "pkg_formats.h"
#include "pkg_option_bytes.h"
#include "pkg_storage.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace vantrel_pkg {
namespace {

uint32_t word_at(const uint8_t* block, unsigned index) {
    uint32_t v;
    std::memcpy(&v, block + index * 4, 4);
    return v;
}

Json fields_of(unsigned word, uint32_t value, uint32_t mask) {
    Json fields = Json::object();
    for(const auto& [field, v] : ob_decode(word, value, mask)) {
        const std::string meaning = ob_meaning(*field, v);
        fields[field->name] = meaning.empty() ? Json(v) : Json({{"value", v}, {"meaning", meaning}});
    }
    return fields;
}

std::string fields_text(const Json& fields) {
    std::string out;
    for(auto it = fields.begin(); it != fields.end(); ++it) {
        const Json& v = it.value();
        const uint32_t n = v.is_object() ? v["value"].get<uint32_t>() : v.get<uint32_t>();
        out += (out.empty() ? "" : ", ") + it.key() + " " + (n > 9 ? hex_number(n, 2) : std::to_string(n));
        if(v.is_object()) out += " (" + v["meaning"].get<std::string>() + ")";
    }
    return out;
}

int run(const Args& args) {
    if(args.positional.size() != 1) return usage_error(command_ob(), "one STATE_DIR, option_bytes.bin, manifest or package folder");
    std::string path = args.positional[0];
    std::error_code ec;
    if(fs::is_directory(path, ec)) {
        if(fs::exists(fs::path(path) / "option_bytes.bin", ec)) path = (fs::path(path) / "option_bytes.bin").string();
        else if(fs::exists(fs::path(path) / kManifestName, ec)) path = (fs::path(path) / kManifestName).string();
        else return fail(path + ": neither a state folder (option_bytes.bin) nor a package folder (" + kManifestName + ")");
    }
    std::vector<uint8_t> data;
    if(!read_file(path, &data)) return fail("cannot read " + path + ": " + std::strerror(errno));
    Json out = {{"file", path}};
    Json words = Json::array();
    std::vector<std::string> lines;
    const bool manifest = data.size() != 128;
    if(!manifest) {
        out["source"] = "device";
        for(unsigned w = 0; w < 16; w++) {
            const uint32_t value = word_at(data.data(), 2 * w), complement = word_at(data.data(), 2 * w + 1);
            Json fields = fields_of(w, value, 0xFFFFFFFFu);
            words.push_back({{"word", w}, {"register", ob_register(w)}, {"value", hex_number(value)},
                             {"complement_ok", complement == ~value}, {"fields", fields}});
            lines.push_back("  word " + std::to_string(w) + (*ob_register(w) ? std::string(" ") + ob_register(w) : "") + ": " +
                            hex_number(value) + (complement == ~value ? "" : " (its complement " + hex_number(complement) + " does not match)") +
                            (fields.empty() ? "" : ": " + fields_text(fields)));
        }
    } else {
        const std::string text(data.begin(), data.end());
        std::string filetype;
        uint32_t version = 0;
        if(!read_manifest_header(text, &filetype, &version)) {
            return fail(path + ": neither 128 bytes of option bytes nor a manifest");
        }
        const Manifest m = load_manifest(text);
        out["source"] = "manifest";
        out["used"] = m.has_obdata();
        for(unsigned w = 0; w < 16; w++) {
            const uint32_t ref = word_at(m.ob_reference.data(), 2 * w), mask = word_at(m.ob_mask.data(), 2 * w),
                           write = word_at(m.ob_write_mask.data(), 2 * w);
            if(!mask && !write && !ref) continue;
            Json fields = fields_of(w, ref, mask);
            words.push_back({{"word", w}, {"register", ob_register(w)}, {"reference", hex_number(ref)}, {"compare_mask", hex_number(mask)},
                             {"write_mask", hex_number(write)}, {"fields", fields}});
            lines.push_back("  word " + std::to_string(w) + (*ob_register(w) ? std::string(" ") + ob_register(w) : "") +
                            ": wants " + hex_number(ref) + " under mask " + hex_number(mask) +
                            (write ? ", writes the bits of " + hex_number(write) : ", compares only") +
                            (fields.empty() ? "" : ": " + fields_text(fields)));
        }
    }
    out["words"] = words;
    if(args.has("--json")) {
        std::printf("%s\n", out.dump(2).c_str());
        return ExitOk;
    }
    if(!manifest) std::printf("%s: the option bytes of a device\n", path.c_str());
    else if(words.empty()) std::printf("%s: the manifest asks nothing of the option bytes\n", path.c_str());
    else std::printf("%s: what the manifest asks of the option bytes%s\n", path.c_str(),
                     out["used"].get<bool>() ? "" : " (the device ignores it: masks not self-complementary or the "
                                                    "reference outside the compare mask)");
    for(const std::string& line : lines) std::printf("%s\n", line.c_str());
    return ExitOk;
}

const Command kCommand{"ob", "[--json] STATE_DIR | option_bytes.bin | MANIFEST | PACKAGE_DIR",
                       std::string("Show option data as the reference manual's fields: a device's option bytes (a "
                                   "simulator state folder or its option_bytes.bin) or what a package's manifest "
                                   "asks of them. ") +
                           kObLayoutHelp,
                       {{"--json", nullptr, "print it as one JSON object: file, source, words with their fields"}},
                       "mydevice", run};

} // namespace

const Command& command_ob() { return kCommand; }

} // namespace vantrel_pkg
