// Package formats: manifest keys, order and validity; DfuSe checks and the page walk;
// resolution of the manifest path from the pointer file or the RTC folder index.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/record.h"
#include "dfu_file.h"
#include "pkg_formats.h"
#include "storage_test_support.h"
#include "tovi_hal_rtc.h"
#include "update_manifest.h"
#include "update_operation.h"

using namespace storage_test;
using test::run_runtime;

namespace {

// Builds n hex bytes separated by single spaces with none in front: zeros(3) is "00 00 00".
std::string zeros(size_t n) {
    std::string s;
    for(size_t i = 0; i < n; i++) s += i ? " 00" : "00";
    return s;
}

// The defaults describe an acceptable manifest with firmware only. A case overrides just the
// fields it is about, so a changed verdict can be traced to them.
struct ManifestParts {
    std::string filetype = vantrel_pkg::kManifestFiletype;
    std::string firmware = "fw.dfu", radio = "", resources = "";
    bool with_radio_address = true;
    std::string ob_reference = zeros(128);
};

// The keys are written in one fixed order, which matters because the reader goes through them in
// sequence: once a key is missing, the ones after it are lost as well.
std::string manifest_text(const ManifestParts& p) {
    std::string t = "Filetype: " + p.filetype + "\nVersion: 2\nInfo: 1.0\nTarget: 7\nLoader: l\nLoader CRC: 01 02 03 04\n";
    t += "Firmware: " + p.firmware + "\nRadio: " + p.radio + "\n";
    // Leaving the line out removes the key entirely, which is different from a key with an empty
    // value such as the default "Radio: ". The bytes are little-endian, so they read as
    // 0x080D0000.
    if(p.with_radio_address) t += "Radio address: 00 00 0D 08\n";
    t += "Radio version: 01 11 03 00 04 01\nRadio CRC: AA BB CC DD\nResources: " + p.resources + "\n";
    t += "OB reference: " + p.ob_reference + "\nOB mask: " + zeros(128) + "\nOB write mask: " + zeros(128) +
         "\nSplashscreen: s.bin\n";
    return t;
}

// The path is relative to the card, without the "/ext" prefix that the storage service uses:
// "/m.vuf" here is opened as "/ext/m.vuf". The text is stored without a terminating zero.
void put(const std::string& path, const std::string& text) {
    card().files[path] = std::vector<uint8_t>(text.begin(), text.end());
}

struct Loaded {
    bool valid;
    std::string firmware, resources, splash;
    uint32_t radio_address, loader_crc;
};

// A manifest is valid when the file type matches exactly, including case, and at least one of
// firmware, radio and resources is named. A missing key in the middle does not make it invalid;
// the later fields merely stay empty.
TEST(UpdateManifest, KeysOrderAndValidity) {
    struct Case {
        const char* name;
        ManifestParts parts;
        bool valid;
        const char* splash; // lost with every key after a missing one
    } cases[] = {
        {"complete", {}, true, "s.bin"},
        {"file type in other case", {.filetype = "vantrel firmware upgrade configuration"}, false, ""},
        {"no part at all", {.firmware = ""}, false, ""},
        {"only resources", {.firmware = "", .resources = "r.tar"}, true, "s.bin"},
        {"only radio", {.firmware = "", .radio = "r.bin"}, true, "s.bin"},
        {"missing radio address", {.with_radio_address = false}, true, ""},
    };
    for(auto& c : cases) {
        card() = Card{};
        put("/m.vuf", manifest_text(c.parts));
        static Case* cur;
        cur = &c;
        auto run = run_runtime([] {
            start_storage();
            UpdateManifest* m = update_manifest_alloc();
            EXPECT_EQ(update_manifest_init(m, "/ext/m.vuf"), cur->valid);
            // For a rejected manifest the field is compared with itself, so the splash name is
            // pinned down only for accepted ones.
            EXPECT_STREQ(tovi_string_get_cstr(m->splash_file), cur->valid ? cur->splash : tovi_string_get_cstr(m->splash_file));
            if(cur->valid) {
                // The loader CRC comes before the radio address in the text, so it must be read
                // even in the case where that key is missing.
                EXPECT_EQ(m->staged_loader_crc, 0x04030201u) << "hex is little-endian";
                // A key that was not found leaves its number at 0.
                EXPECT_EQ(m->radio_address, cur->parts.with_radio_address ? 0x080D0000u : 0u);
            }
            update_manifest_free(m);
        });
        EXPECT_RUN_OK(run) << c.name;
    }
}

// Starting from a usable set, each further case breaks one rule: the reference may not be all
// zero, both words of a mask must agree, and the reference may not have bits outside the compare
// mask. For the last one, 0x110 has bit 0x100 outside 0xFF.
TEST(UpdateManifest, OptionByteRules) {
    // Packs two words into the eight bytes of one option entry, the first word at the lower
    // address.
    auto entry = [](uint32_t a, uint32_t b) {
        std::vector<uint8_t> v(8);
        std::memcpy(v.data(), &a, 4);
        std::memcpy(v.data() + 4, &b, 4);
        return v;
    };
    struct Case {
        const char* name;
        uint32_t ref0, mask0, mask1, wmask0, wmask1;
        bool usable;
    } cases[] = {
        {"usable", 0x10, 0xFF, 0xFF, 0x0F, 0x0F, true},
        {"zero reference", 0, 0xFF, 0xFF, 0x0F, 0x0F, false},
        {"write mask words differ", 0x10, 0xFF, 0xFF, 0x0F, 0x0E, false},
        {"compare mask words differ", 0x10, 0xFF, 0xFE, 0x0F, 0x0F, false},
        {"reference outside compare mask", 0x110, 0xFF, 0xFF, 0x0F, 0x0F, false},
    };
    for(auto& c : cases) {
        static Case* cur;
        cur = &c;
        auto run = run_runtime([&entry] {
            UpdateManifest* m = update_manifest_alloc();
            // The second reference word is 0 in every case, the usable one included. The two
            // reference words therefore need not match, in contrast to the words of the masks.
            auto r = entry(cur->ref0, 0), k = entry(cur->mask0, cur->mask1), w = entry(cur->wmask0, cur->wmask1);
            std::memcpy(m->ob_reference.bytes, r.data(), 8);
            std::memcpy(m->ob_compare_mask.bytes, k.data(), 8);
            std::memcpy(m->ob_write_mask.bytes, w.data(), 8);
            // The manifest is filled by hand and never loaded from a file, so the verdict depends
            // only on these fields.
            EXPECT_EQ(update_manifest_has_obdata(m), cur->usable);
            update_manifest_free(m);
        });
        EXPECT_RUN_OK(run) << c.name;
    }
}

// The default ids are the ones the header check below expects (0x0483 and 0xDF11); a case passes
// its own only to be refused.
std::vector<uint8_t> dfu_of(const std::vector<vantrel_pkg::DfuElement>& elements, vantrel_pkg::DfuIds ids = {}) {
    return vantrel_pkg::make_dfu(elements, ids);
}

// Recomputes the checksum over everything except its own four bytes at the end. The DFU suffix
// stores the CRC without the usual final inversion, hence the complement. Calling it after an edit
// makes sure that a refusal comes from the header check and not from the checksum.
void fix_crc(std::vector<uint8_t>& f) {
    uint32_t crc = ~vantrel_pkg::crc32(std::vector<uint8_t>(f.begin(), f.end() - 4));
    std::memcpy(f.data() + f.size() - 4, &crc, 4);
}

TEST(DfuFile, OurFilesPassDfuSuffix) {
    // DFU_SUFFIX is defined by the build as the path of the dfu-suffix tool. CMake marks a program
    // it could not find with NOTFOUND, and the test is then skipped rather than failed.
    if(std::string(DFU_SUFFIX).find("NOTFOUND") != std::string::npos || std::string(DFU_SUFFIX).empty()) {
        GTEST_SKIP() << "dfu-suffix not installed";
    }
    auto f = dfu_of({{0x08000000, std::vector<uint8_t>(5000, 0xA5)}, {0x08010000, std::vector<uint8_t>(7, 1)}});
    std::string path = testing::TempDir() + "/ours.dfu";
    ASSERT_TRUE(vantrel_pkg::write_file(path, f));
    // Output and error text both go into a file next to the image, since std::system returns only
    // the exit status.
    std::string cmd = std::string(DFU_SUFFIX) + " -c " + path + " > " + path + ".txt 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::vector<uint8_t> out;
    // The exit status says nothing about the ids, so they are looked up in the captured text.
    vantrel_pkg::read_file(path + ".txt", &out);
    std::string text(out.begin(), out.end());
    EXPECT_NE(text.find("Vendor ID:\t0x0483"), std::string::npos) << text;
    EXPECT_NE(text.find("Product ID:\t0xDF11"), std::string::npos) << text;
}

// The checksum and the headers are judged separately, and both checks run on every file. The
// header check returns the number of targets, with 0 meaning refused, so a file can pass one check
// and fail the other.
TEST(DfuFile, CrcAndHeaderChecks) {
    using vantrel_pkg::DfuElement;
    auto good = dfu_of({{0x08000000, std::vector<uint8_t>(100, 7)}});
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        bool crc_ok;
        uint8_t targets;
    };
    auto size_off = good;
    // Byte 6 is the low byte of the image size in the 11-byte DfuSe prefix, which starts with a
    // five-byte signature and a version byte. Byte 10, used further down, is the target count.
    size_off[6]++;
    fix_crc(size_off);
    auto bcd = good;
    // The suffix is the last 16 bytes, and bcdDFU sits at its offset 6, low byte first. This makes
    // it 0x0110, where DfuSe files carry 0x011A.
    bcd[bcd.size() - 16 + 6] = 0x10;
    bcd[bcd.size() - 16 + 7] = 0x01;
    fix_crc(bcd);
    auto no_targets = good;
    no_targets[10] = 0;
    fix_crc(no_targets);
    auto letters = good;
    // Offset 8 of the suffix is where its signature letters begin. The header check still accepts
    // the file, so it does not look at them.
    letters[letters.size() - 16 + 8] = 'X';
    fix_crc(letters);
    auto flipped = good;
    // The checksum is deliberately not repaired here. The header check does not depend on the
    // changed byte and still counts one target, so only the checksum notices the flip.
    flipped[200] ^= 1;
    vantrel_pkg::DfuIds other;
    // make_dfu computes the checksum with this vendor already in place, so the file is intact and
    // only the id is refused.
    other.vendor = 0x1234;
    std::vector<Case> cases = {
        {"valid", good, true, 1},
        {"image size off by one", size_off, true, 0},
        {"bcdDFU 0x0110", bcd, true, 0},
        {"no targets", no_targets, true, 0},
        {"suffix letters not inspected", letters, true, 1},
        {"flipped data bit", flipped, false, 1},
        {"other vendor", dfu_of({{0x08000000, std::vector<uint8_t>(100, 7)}}, other), true, 0},
        {"short file", std::vector<uint8_t>(good.begin(), good.begin() + 12), false, 0},
    };
    for(auto& c : cases) {
        card() = Card{};
        card().files["/f.dfu"] = c.file;
        static Case* cur;
        cur = &c;
        auto run = run_runtime([] {
            Storage* storage = start_storage();
            File* f = storage_file_alloc(storage);
            ASSERT_TRUE(storage_file_open(f, "/ext/f.dfu", FSAM_READ, FSOM_OPEN_EXISTING));
            EXPECT_EQ(dfu_file_validate_crc(f, nullptr, nullptr), cur->crc_ok);
            DfuValidationParams params{0x0483, 0xDF11, 0xFFFF};
            EXPECT_EQ(dfu_file_validate_headers(f, &params), cur->targets);
            storage_file_free(f);
        });
        EXPECT_RUN_OK(run) << c.name;
    }
}

// What the walk handed over: "page:length" per call, and the progress values.
std::vector<std::string> g_calls;
std::vector<int> g_progress;
// Accepts every page so that the walk goes on; a false verdict therefore always comes from the
// walk itself. The page data is ignored, only number and length are kept.
bool record_page(uint8_t page, const uint8_t*, uint16_t length) {
    g_calls.push_back(std::to_string(page) + ":" + std::to_string(length));
    return true;
}
void record_progress(uint8_t p, void*) {
    g_progress.push_back(p);
}
// A DfuSe file whose first element header claims `size` bytes (its data stays as made).
std::vector<uint8_t> with_claimed_size(std::vector<uint8_t> file, uint32_t size) {
    // The size follows the 11-byte prefix, the 274-byte target prefix and the element's 4-byte
    // address, which puts it at offset 289. The checksum no longer fits afterwards, but the page
    // walk is called without checking it.
    std::memcpy(file.data() + 11 + 274 + 4, &size, 4);
    return file;
}

TEST(DfuFile, PageWalk) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        bool ok;
        std::string calls;
        std::string progress;
    } cases[] = {
        {"5000 bytes in two pieces", dfu_of({{0x08002000, std::vector<uint8_t>(5000, 1)}}), true, "2:4096 3:904 ",
         "0 81 100 "},
        {"unaligned element fails", dfu_of({{0x08000100, std::vector<uint8_t>(10, 1)}}), false, "", "0 "},
        {"ends exactly at the writable end: written",
         dfu_of({{0x0807F000, std::vector<uint8_t>(4096, 1)}, {0x08000000, std::vector<uint8_t>(1, 1)}}), true,
         "127:4096 0:1 ", "0 100 0 100 "},
        {"runs one byte past the writable end: fails, nothing handed over",
         dfu_of({{0x08000000, std::vector<uint8_t>(1, 1)}, {0x0807F000, std::vector<uint8_t>(4097, 1)}}), false,
         "0:1 ", "0 100 0 "},
        {"starts below the flash and runs into it: fails", dfu_of({{0x07FFF000, std::vector<uint8_t>(8192, 1)}}),
         false, "", "0 "},
        {"a size near 4 GiB: fails", with_claimed_size(dfu_of({{0x08000000, std::vector<uint8_t>(8, 1)}}), 0xFFFFF000u),
         false, "", "0 "},
        {"data claimed past the image: fails before reading",
         with_claimed_size(dfu_of({{0x08000000, std::vector<uint8_t>(8, 1)}}), 24), false, "", "0 "},
        {"radio core's area: fails", dfu_of({{0x08080000, std::vector<uint8_t>(8, 1)}}), false, "", "0 "},
        {"radio core's area after a good element: fails, the good one handed over",
         dfu_of({{0x08000000, std::vector<uint8_t>(8, 1)}, {0x080FF000, std::vector<uint8_t>(8, 1)}}), false, "0:8 ",
         "0 100 0 "},
        {"outside: skipped", dfu_of({{0x20000000, std::vector<uint8_t>(8, 1)}}), true, "", "0 100 "},
        {"empty element", dfu_of({{0x08001000, {}}}), true, "", "0 "},
    };
    for(auto& c : cases) {
        card() = Card{};
        card().files["/f.dfu"] = c.file;
        static Case* cur;
        cur = &c;
        auto run = run_runtime([] {
            g_calls.clear();
            g_progress.clear();
            Storage* storage = start_storage();
            File* f = storage_file_alloc(storage);
            ASSERT_TRUE(storage_file_open(f, "/ext/f.dfu", FSAM_READ, FSOM_OPEN_EXISTING));
            DfuUpdateTask task{record_page, record_progress, {0x08000000, 4096, 0x08080000, nullptr}, nullptr};
            // The plan over the headers alone ends as the walk does, and hands nothing over.
            DfuWalkSummary plan;
            const bool planned = dfu_file_plan_targets(&task, f, 1, nullptr, &plan) == DfuWalkOk;
            EXPECT_TRUE(g_calls.empty() && g_progress.empty());
            EXPECT_EQ(dfu_file_process_targets(&task, f, 1), cur->ok);
            EXPECT_EQ(planned, cur->ok);
            std::string calls, progress;
            for(auto& s : g_calls) calls += s + " ";
            for(int p : g_progress) progress += std::to_string(p) + " ";
            EXPECT_EQ(calls, cur->calls);
            EXPECT_EQ(progress, cur->progress);
            storage_file_free(f);
        });
        EXPECT_RUN_OK(run) << c.name;
    }
}

// A pointer file takes precedence over the index: the first case succeeds with index 5 although
// there is only one package. Once the pointer file exists, a bad one fails the lookup instead of
// falling back to the index.
TEST(UpdateOperation, ManifestPath) {
    struct Case {
        const char* name;
        const char* pointer; // null: no pointer file
        // Index 0 means the update folder itself, and packages count from 1, so 2 selects "b". For
        // index 0 the path is returned although no manifest was put there, so success does not
        // prove that the file exists.
        uint32_t index;
        std::vector<std::string> packages;
        const char* expected; // "" fails
    } cases[] = {
        {"pointer to a file", "/ext/update/a/update.vuf", 5, {"a"}, "/ext/update/a/update.vuf"},
        {"pointer with a newline", "/ext/update/a/update.vuf\n", 0, {"a"}, ""},
        {"pointer to a missing file: no fallback", "/ext/update/zz/update.vuf", 0, {"a"}, ""},
        {"empty pointer", "", 0, {"a"}, ""},
        {"index 0", nullptr, 0, {"a"}, "/ext/update/update.vuf"},
        {"index 2", nullptr, 2, {"a", "b"}, "/ext/update/b/update.vuf"},
        {"index past the entries", nullptr, 3, {"a", "b"}, ""},
        {"disarmed index", nullptr, 0x7FFFFFFF, {"a"}, ""},
    };
    for(auto& c : cases) {
        card() = Card{};
        card().dirs.insert("/update");
        for(auto& p : c.packages) {
            card().dirs.insert("/update/" + p);
            put("/update/" + p + "/update.vuf", "x");
        }
        // An empty string still creates the file, with no content; only null leaves it out. The
        // two cases take different routes through the lookup.
        if(c.pointer) put("/.vupdate", c.pointer);
        static Case* cur;
        cur = &c;
        auto run = run_runtime([] {
            Storage* storage = start_storage();
            tovi_hal_rtc_set_register(ToviHalRtcRegisterUpdateFolderFSIndex, cur->index);
            // The old content makes it visible that the path is replaced even on failure, where it
            // must come back empty.
            ToviString* path = tovi_string_alloc_set_str("junk");
            EXPECT_EQ(update_operation_get_current_package_manifest_path(storage, path), cur->expected[0] != 0);
            EXPECT_STREQ(tovi_string_get_cstr(path), cur->expected);
            tovi_string_free(path);
        });
        EXPECT_RUN_OK(run) << c.name;
    }
}

TEST(UpdateOperation, PointerLengthLimit) {
    for(size_t length : {255u, 256u, 300u}) {
        card() = Card{};
        // "/ext/" accounts for five characters, so the whole path is exactly the given length.
        std::string name = "/ext/" + std::string(length - 5, 'p');
        // Dropping "/ext" gives the path on the card. The target exists for every length, so a
        // refusal can only come from the length: 255 characters pass, 256 and 300 do not.
        put(name.substr(4), "x");
        put("/.vupdate", name);
        static size_t len;
        len = length;
        auto run = run_runtime([] {
            Storage* storage = start_storage();
            ToviString* path = tovi_string_alloc();
            EXPECT_EQ(update_operation_get_current_package_manifest_path(storage, path), len == 255);
            tovi_string_free(path);
        });
        EXPECT_RUN_OK(run) << length;
    }
}

// Disarming must reset both settings. 0x7FFFFFFF is the index that the path lookup above refuses,
// so a leftover package folder is not picked up again by its index.
TEST(UpdateOperation, DisarmSetsNormalBootAndClearsIndex) {
    card() = Card{};
    put("/.vupdate", "/ext/update/update.vuf");
    auto run = run_runtime([] {
        start_storage();
        tovi_hal_rtc_set_boot_mode(ToviHalRtcBootModeUpdate);
        update_operation_disarm();
        EXPECT_EQ(tovi_hal_rtc_get_boot_mode(), ToviHalRtcBootModeNormal);
        EXPECT_EQ(tovi_hal_rtc_get_register(ToviHalRtcRegisterUpdateFolderFSIndex), 0x7FFFFFFFu);
    });
    EXPECT_RUN_OK(run);
}

} // namespace
