// Broken and awkward update packages, made with vantrel-pkg (DfuSe files checked by
// dfu-suffix, cards by mkfs.fat and mtools) and run on the simulated device: each ends as the
// device should (no success without an update, no reset loop, no stack deleted for a package
// that cannot install), and `vantrel-pkg check` predicts that end - the status text, its
// checkpoint and the boot - before the device runs. The building commands refuse what the
// device would refuse.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "crc32_calc.h"

namespace fs = std::filesystem;

namespace {

struct Result {
    int status;
    std::string out;
};

Result sh(const std::string& cmd) {
    FILE* p = popen(("MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 " + cmd + " 2>&1").c_str(), "r");
    std::string out;
    char buffer[4096];
    for(size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    int rc = pclose(p);
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, out};
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for(size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_bytes(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

std::string pattern(size_t size, uint32_t seed) {
    std::string s(size, '\0');
    for(auto& c : s) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return s;
}

// 128 bytes of option-byte image in hex: entry `word` holds `first` and `second`, the others 0.
std::string ob_hex(int word, uint32_t first, uint32_t second) {
    std::string hex;
    char b[4];
    for(int w = 0; w < 16; w++) {
        for(uint32_t v : {w == word ? first : 0u, w == word ? second : 0u}) {
            for(int i = 0; i < 4; i++) {
                std::snprintf(b, sizeof b, "%02X", (v >> (8 * i)) & 0xFF);
                hex += b;
            }
        }
    }
    return hex;
}

// Option word `word` must read `reference`, compared and written whole (the masks, as the
// manifest holds them, repeat themselves in place of a complement).
std::string ob_args(int word, uint32_t reference) {
    const std::string mask = ob_hex(word, 0xFFFFFFFF, 0xFFFFFFFF);
    return " --ob-reference " + ob_hex(word, reference, ~reference) + " --ob-mask " + mask + " --ob-write-mask " + mask;
}

std::string quote(const std::string& s) {
    std::string q = "'";
    for(char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The DfuSe file's first element header claims `size` bytes; the file's CRC is made good again.
void claim_element_size(const fs::path& file, uint32_t size) {
    std::string bytes = slurp(file);
    std::memcpy(bytes.data() + 11 + 274 + 4, &size, 4);
    const uint32_t crc = ~crc32_calc_buffer(0, bytes.data(), bytes.size() - 4);
    std::memcpy(bytes.data() + bytes.size() - 4, &crc, 4);
    write_bytes(file, bytes);
}

const fs::path& inputs() {
    static const fs::path dir = fs::temp_directory_path() / ("update-safety-" + std::to_string(getpid()));
    return dir;
}

const size_t kOldFirmware = 256 * 1024; // bytes of "old firmware" in flash before each run

// The shared inputs: firmware binaries, stack images and DfuSe files, some made with --force
// because the device refuses them.
class UpdateSafety : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const fs::path& d = inputs();
        fs::create_directories(d);
        write_bytes(d / "fw.bin", pattern(320 * 1024, 1));
        write_bytes(d / "page.bin", pattern(16 * 1024, 2));
        write_bytes(d / "big.bin", pattern(1024 * 1024, 3));
        write_bytes(d / "small.bin", pattern(6000, 4));
        write_bytes(d / "junk.bin", pattern(40000, 5));
        write_bytes(d / "old.bin", pattern(kOldFirmware, 6));
        write_bytes(d / "fw800.bin", pattern(800 * 1024, 7));
        for(const char* cmd : {
                // The vendor's full BLE stack 1.24.0 as its file is: new format, 129,460 bytes.
                "radio --out stack.bin --version 1.24.0.0.3 --size 129460",
                // 49 pages and 4 for its data: staged, and installed, at page 0xC3.
                "radio --out bigstack.bin --version 1.24.0.0.3 --size 200000",
                "radio --out old_format.bin --version 1.23.0.0.2 --size 151732 --format old",
                "dfu --out fw.dfu fw.bin@08000000",
                // The last 16 KiB below a factory device's secure start (0x080CE000).
                "dfu --out edge.dfu page.bin@080CA000",
                "dfu --force --out big.dfu big.bin@08000000",
                "dfu --force --out secure.dfu page.bin@080CE000 small.bin@080F0000",
                "dfu --force --out fw_and_secure.dfu fw.bin@08000000 page.bin@080D0000",
                "dfu --out fw_and_outside.dfu fw.bin@08000000 small.bin@08100000",
                "dfu --force --out overlap.dfu small.bin@08000000 page.bin@08001000",
                "dfu --force --out unaligned.dfu fw.bin@08000000 small.bin@08060100",
                "dfu --force --out huge.dfu small.bin@08000000",
                "dfu --force --out other.dfu --product DF12 fw.bin@08000000",
            }) {
            Result r = pkg(std::string(cmd) + " 2>/dev/null");
            ASSERT_EQ(r.status, 0) << cmd << ": " << r.out;
        }
        claim_element_size(d / "huge.dfu", 0xFFFFF000u);
        for(const auto& e : fs::directory_iterator(d)) {
            const std::string dfu_suffix = DFU_SUFFIX;
            if(e.path().extension() != ".dfu" || dfu_suffix.empty() || dfu_suffix.find("NOTFOUND") != std::string::npos) {
                continue;
            }
            Result r = sh(std::string(DFU_SUFFIX) + " -c " + e.path().string());
            EXPECT_EQ(r.status, 0) << e.path() << ": " << r.out;
        }
    }
    static void TearDownTestSuite() { fs::remove_all(inputs()); }

    static Result pkg(const std::string& args) { return sh("cd " + inputs().string() + " && " + VANTREL_PKG + " " + args); }
};

struct Case {
    const char* name;
    std::string build; // vantrel-pkg build arguments (files from the inputs)
    const char* device; // the device: vantrel-sim factory option, and the same for check
    const char* check_device;
    std::string outcome; // "accepted" or "TEXT #[S-P]"
    int boots; // the boot the update ends in
    bool keeps_old_firmware;
    const char* stack_after; // radio.json's stack_version afterwards
    void (*damage)(const fs::path& package) = nullptr; // applied to the built package
    void (*prepare)(const fs::path& device) = nullptr;  // the device's life before the update
    void (*damage_card)(const fs::path& run) = nullptr; // applied to the run's card.img
};

std::ostream& operator<<(std::ostream& o, const Case& c) {
    return o << c.name;
}

const std::string kRadio = " --radio stack.bin --radio-type full";
const char* const kFactoryStack = "1.17.3.0.2";
const char* const kNewStack = "1.24.0.0.3";

void stop_crystal(const fs::path& device) {
    write_bytes(device / "rtc_clock.txt", "lse=off\nrtc_clock=none\nrtc_enabled=no\ncalendar=2000-01-01 00:00:00\n");
}

// No backup supply: registers cleared, the crystal stopped, no RTC clock selected.
void lose_backup_domain(const fs::path& device) {
    write_bytes(device / "rtc.bin", std::string(80, '\0'));
    stop_crystal(device);
}

// The backup domain lost power; the device then starts with a cold crystal (boot mode Normal,
// its registers cleared) and later, as the firmware does before an update, is set to boot mode
// Update.
void cold_start_then_update(const fs::path& device) {
    lose_backup_domain(device);
    Result boot = sh(std::string(VANTREL_SIM) + " --state " + device.string() + " --until 5s --display none --quiet");
    ASSERT_EQ(boot.status, 0) << boot.out;
    ASSERT_NE(slurp(device / "rtc_clock.txt").find("lse=on"), std::string::npos) << slurp(device / "rtc_clock.txt");
    std::string rtc = slurp(device / "rtc.bin");
    ASSERT_EQ(rtc.size(), 80u);
    ASSERT_EQ(rtc.substr(0, 4), std::string("\xF1\x10\0\0", 4)); // the header written again
    rtc[6] = static_cast<char>((rtc[6] & 0xF0) | 3);                  // boot mode 3 (bits 16-19)
    write_bytes(device / "rtc.bin", rtc);
}

// The device's option words: the factory's with `changes`, each word with its complement.
void set_option_words(const fs::path& device, std::initializer_list<std::pair<int, uint32_t>> changes) {
    uint32_t words[16] = {0x0F8F71AAu, 0x1FFu, 0, 0xFFu, 0xFFu, 0x1FFu, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                          0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0x10CBu, 0x90508000u};
    for(auto [word, value] : changes) words[word] = value;
    std::string bytes;
    for(uint32_t w : words) {
        for(uint32_t v : {w, ~w}) bytes.append(reinterpret_cast<const char*>(&v), 4);
    }
    write_bytes(device / "option_bytes.bin", bytes);
}

// Where the FATs and the data area of a FAT12/16/32 card image (as mkfs.fat makes it) lie.
struct FatLayout {
    size_t fat_offset, fat_bytes, fats, data_offset, cluster_bytes;
    bool fat32;
};

FatLayout fat_layout(const std::string& image) {
    auto u16 = [&](size_t at) { return size_t(uint8_t(image[at])) | size_t(uint8_t(image[at + 1])) << 8; };
    const size_t sector = u16(11), reserved = u16(14), root_entries = u16(17);
    size_t fat_sectors = u16(22);
    const bool fat32 = fat_sectors == 0;
    if(fat32) fat_sectors = u16(36) | u16(38) << 16;
    const size_t fats = uint8_t(image[16]);
    const size_t root_bytes = (root_entries * 32 + sector - 1) / sector * sector;
    return {reserved * sector, fat_sectors * sector, fats, (reserved + fats * fat_sectors) * sector + root_bytes,
            size_t(uint8_t(image[13])) * sector, fat32};
}

// Sets FAT entry `cluster` in every copy of the FAT.
void set_fat_entry(std::string& image, const FatLayout& f, size_t cluster, uint32_t value) {
    const size_t width = f.fat32 ? 4 : 2;
    for(size_t copy = 0; copy < f.fats; copy++) {
        std::memcpy(image.data() + f.fat_offset + copy * f.fat_bytes + cluster * width, &value, width);
    }
}

// Every cluster chain of the card cut after its first cluster (the FATs wiped): the
// directories and the files' first clusters still read.
void wipe_fat_chains(const fs::path& run) {
    std::string image = slurp(run / "card.img");
    const FatLayout f = fat_layout(image);
    ASSERT_FALSE(f.fat32) << "the wiped root directory of FAT32 would leave nothing to read";
    for(size_t cluster = 2; cluster < f.fat_bytes / 2; cluster++) set_fat_entry(image, f, cluster, 0);
    write_bytes(run / "card.img", image);
}

// The radio image's chain cut in the cluster that holds its byte 65536: the file reads up to
// there and fails after.
void cut_radio_chain(const fs::path& run) {
    std::string image = slurp(run / "card.img");
    const std::string stack = slurp(run / "package" / "stack.bin");
    ASSERT_GT(stack.size(), 65536u + 64);
    const size_t at = image.find(stack.substr(65536, 64));
    ASSERT_NE(at, std::string::npos);
    const FatLayout f = fat_layout(image);
    ASSERT_EQ((at - f.data_offset) % f.cluster_bytes, 0u);
    set_fat_entry(image, f, (at - f.data_offset) / f.cluster_bytes + 2, 0);
    write_bytes(run / "card.img", image);
}

// The factory data in the OTP area, layout 2, naming hardware target `target`.
void set_otp_target(const fs::path& device, uint8_t target) {
    std::string otp(1024, '\xFF');
    const char head[] = {'\xBE', '\xBA', 2, 0, 0, 0, 0, 0, 12, static_cast<char>(target), 0, 0, 1, 0, 0, 0, 1, 2};
    otp.replace(0, sizeof head, head, sizeof head);
    write_bytes(device / "otp.bin", otp);
}

// Check judges these on the prepared device (--state).
const char* const kPrepared = "--state";

const Case kCases[] = {
    // Firmware that does not fit: nothing is written, nothing reported as success.
    {"a 1 MiB image on a factory device", "--firmware big.dfu", "", "", "Flash write error #[10-0]", 1, true,
     kFactoryStack},
    {"an element with a size near 4 GiB", "--firmware huge.dfu", "", "", "Flash write error #[10-0]", 1, true,
     kFactoryStack},
    {"every element in the radio core's secure area", "--firmware secure.dfu", "", "", "Flash write error #[10-0]", 1,
     true, kFactoryStack},
    {"an element that is not page-aligned, after a good one", "--firmware unaligned.dfu", "", "",
     "Flash write error #[10-0]", 1, true, kFactoryStack},
    {"an element ending exactly at the free end is written", "--firmware edge.dfu", "", "", "accepted", 1, true,
     kFactoryStack},
    {"an element in the secure area fails the write before anything is written", "--firmware fw_and_secure.dfu", "",
     "", "Flash write error #[10-0]", 1, true, kFactoryStack},
    {"an element outside the internal flash is skipped, the rest written", "--firmware fw_and_outside.dfu", "", "",
     "accepted", 1, false, kFactoryStack},
    {"overlapping elements", "--firmware overlap.dfu", "", "", "Flash compare error #[11-68]", 1, false, kFactoryStack},
    // The firmware is judged on the flash the stack update leaves (the new stack starts where
    // it is staged) before the stack is touched: a refused image costs nothing.
    {"the largest image with a stack update", "--firmware big.bin@08000000" + kRadio, "", "",
     "Flash write error #[10-0]", 1, true, kFactoryStack},
    {"an image that fits today's free flash but runs into a larger new stack",
     "--firmware fw800.bin@08000000 --radio bigstack.bin --radio-type full", "", "", "Flash write error #[10-0]", 1,
     true, kFactoryStack},
    {"a firmware file that does not match its CRC, with a stack update", "--firmware fw.dfu" + kRadio, "", "",
     "DFU file CRC mismatch #[9-99]", 1, true, kFactoryStack,
     [](const fs::path& p) {
         std::string s = slurp(p / "fw.dfu");
         s[5000] ^= 1;
         write_bytes(p / "fw.dfu", s);
     }},
    {"firmware headers for another device, with option bytes to repair",
     "--firmware other.dfu" + ob_args(2, 0x10), "", "", "DFU file CRC mismatch #[9-99]", 1, true, kFactoryStack},
    // Option bytes: a refused write does not reload for ever.
    {"a write mask on the read-only option word 14", "--firmware fw.dfu" + ob_args(14, 0xC0), "", "",
     "Uncorr. value mismatch #[8-93]", 1, true, kFactoryStack},
    {"a correctable option word", "--firmware fw.dfu" + ob_args(2, 0x10), "", "", "accepted", 2, false,
     kFactoryStack},
    // The manifest's text as the device's own key-value reader takes it: a vertical tab is no
    // separator between hex bytes, and a NUL after a key before its colon is passed over.
    {"a vertical tab between the manifest's hex bytes", "--firmware fw.dfu", "", "", "Manifest load error #[1-30]", 1,
     true, kFactoryStack,
     [](const fs::path& p) {
         std::string s = slurp(p / "update.vuf");
         const size_t at = s.find("Loader CRC: 00 ");
         s[at + 14] = '\v';
         write_bytes(p / "update.vuf", s);
     }},
    {"a NUL between a key and its colon", "--firmware fw.dfu", "", "", "accepted", 1, false, kFactoryStack,
     [](const fs::path& p) {
         std::string s = slurp(p / "update.vuf");
         s.insert(s.find("Info: ") + 4, 1, '\0');
         write_bytes(p / "update.vuf", s);
     }},
    // Radio images checked before the installed stack is touched: FUS finds a stack by its
    // footer right below itself once the old one is deleted, nowhere else.
    {"a radio image that does not match its CRC", "--firmware fw.dfu" + kRadio, "", "", "CRC mismatch #[3-99]", 1,
     true, kFactoryStack,
     [](const fs::path& p) {
         std::string s = slurp(p / "stack.bin");
         s[1000] ^= 1;
         write_bytes(p / "stack.bin", s);
     }},
    {"a radio address that is not page-aligned", "--firmware fw.dfu" + kRadio + " --radio-address 080D0100", "", "",
     "CRC mismatch #[3-99]", 1, true, kFactoryStack},
    {"a radio address one page above where FUS looks", "--firmware fw.dfu" + kRadio + " --radio-address 080D1000", "",
     "", "CRC mismatch #[3-99]", 1, true, kFactoryStack},
    {"a radio address below where FUS looks", "--firmware fw.dfu" + kRadio + " --radio-address 08080000", "", "",
     "CRC mismatch #[3-99]", 1, true, kFactoryStack},
    // The address today's free flash would take: inside the installed stack's area.
    {"a radio address below the installed stack's secure start",
     "--firmware fw.dfu" + kRadio + " --radio-address 080CA000", "", "", "CRC mismatch #[3-99]", 1, true,
     kFactoryStack},
    {"a stack whose footer version is not the manifest's", "--firmware fw.dfu" + kRadio + " --radio-version 1.24.0.0.4",
     "", "", "CRC mismatch #[3-99]", 1, true, kFactoryStack},
    {"a radio file that is no stack image",
     "--firmware fw.dfu --radio junk.bin --radio-type full --radio-version 1.24.0.0.3", "", "", "CRC mismatch #[3-99]",
     1, true, kFactoryStack},
    // A stack reports its own type only once it runs: a wrong one stops after one install.
    {"a stack whose own type is not the manifest's", "--firmware fw.dfu --radio stack.bin --radio-type hci", "", "",
     "Stack install: wait failed #[6-100]", 5, true, kNewStack},
    // Packages that install.
    // The factory part's FUS was never used: its first answer costs one restart.
    {"a full package", "--firmware fw.dfu" + kRadio + ob_args(2, 0x10), "", "", "accepted", 6, false, kNewStack},
    {"an old-format stack", "--firmware fw.dfu --radio old_format.bin --radio-type full", "", "", "accepted", 5, false,
     "1.23.0.0.2"},
    {"a device with FUS alone", "--firmware fw.dfu" + kRadio, "--factory-radio none", "--radio-stack none",
     "accepted", 3, false, kNewStack},
    {"the package's version installed with another type", "--firmware fw.dfu" + kRadio,
     "--factory-radio 1.24.0.0.3:2", "--radio-stack 1.24.0.0.3:hci", "accepted", 5, false, kNewStack},
    // A crystal that must start again (about 2 s) delays the boots, nothing else.
    {"a full package on a device whose crystal stopped", "--firmware fw.dfu" + kRadio + ob_args(2, 0x10), "", "",
     "accepted", 6, false, kNewStack, nullptr, stop_crystal},
    {"a full package after the backup domain lost power", "--firmware fw.dfu" + kRadio + ob_args(2, 0x10), "", "",
     "accepted", 6, false, kNewStack, nullptr, cold_start_then_update},
    // Flash this core may not write, known before anything is changed: refused up front.
    {"write-protected pages under the radio staging area", "--firmware fw.dfu" + kRadio, "", kPrepared,
     "CRC mismatch #[3-99]", 1, true, kFactoryStack, nullptr,
     [](const fs::path& d) { set_option_words(d, {{3, 0x00D100D0u}}); }}, // WRP A: pages 0xD0-0xD1
    {"write-protected pages under the firmware", "--firmware fw.dfu", "", kPrepared, "Flash write error #[10-0]", 1,
     true, kFactoryStack, nullptr, [](const fs::path& d) { set_option_words(d, {{4, 0x00110010u}}); }},
    {"a PCROP area under the firmware", "--firmware fw.dfu", "", kPrepared, "Flash write error #[10-0]", 1, true,
     kFactoryStack, nullptr, [](const fs::path& d) { set_option_words(d, {{5, 0x41u}, {6, 0x41u}}); }},
    {"the package's own option data write-protects its firmware", "--firmware fw.dfu" + ob_args(3, 0x00110010u), "",
     "", "Flash write error #[10-0]", 1, true, kFactoryStack},
    {"read-out protection level 2 and an option word to repair", "--firmware fw.dfu" + kRadio + ob_args(2, 0x10), "",
     kPrepared, "Uncorr. value mismatch #[8-93]", 1, true, kFactoryStack, nullptr,
     [](const fs::path& d) { set_option_words(d, {{0, 0x0F8F71CCu}}); }},
    {"a read-only option word to repair, with a stack update", "--firmware fw.dfu" + kRadio + ob_args(14, 0xC0), "",
     "", "Uncorr. value mismatch #[8-93]", 1, true, kFactoryStack},
    // A device of another board, by its OTP as the device decodes it.
    {"a device whose OTP names another hardware target", "--firmware fw.dfu", "", kPrepared,
     "Wrong Updater HW #[1-13]", 1, true, kFactoryStack, nullptr, [](const fs::path& d) { set_otp_target(d, 8); }},
    // A damaged card, read as the device reads it: the manifest's first cluster still holds
    // the keys the device needs, and a file fails where its reads stop.
    {"a card whose FAT chains are wiped", "--firmware fw.dfu" + kRadio, "", "", "Failed to open DFU file #[9-0]", 1, true, kFactoryStack,
     nullptr, nullptr, wipe_fat_chains},
    {"a card whose radio image chain is cut halfway", "--firmware fw.dfu" + kRadio, "", "", "FS Read error #[3-51]", 1, true,
     kFactoryStack, nullptr, nullptr, cut_radio_chain},
};

class UpdateSafetyMatrix : public UpdateSafety, public ::testing::WithParamInterface<Case> {
protected:
    // Builds the case's package on a card, asks check for its end, and runs it on a device
    // with the old firmware in flash: on the host build, or with `image` on the
    // microcontroller image.
    static void run_case(const Case& c, const std::string& image);
};

// "TEXT #[S-P]" or "accepted", and the boot, from check's verdict line.
std::pair<std::string, int> predicted(const std::string& out) {
    std::smatch m;
    if(std::regex_search(out, m, std::regex("verdict: the device accepts this package: \"Restarting...\" in boot (\\d+)"))) {
        return {"accepted", std::stoi(m[1])};
    }
    if(std::regex_search(out, m, std::regex("verdict: the device fails in boot (\\d+): \"([^\"]*)\" (#\\[\\d+-\\d+\\])"))) {
        return {m[2].str() + " " + m[3].str(), std::stoi(m[1])};
    }
    return {"no verdict in: " + out, 0};
}

// A run's report; null when it wrote none.
nlohmann::json read_report(const fs::path& run) {
    return nlohmann::json::parse(slurp(run / "report.json"), nullptr, false);
}

// The device's end from its console and report.
std::pair<std::string, int> observed(const fs::path& run) {
    const nlohmann::json report = read_report(run);
    const int boots = report.value("boot_count", 0);
    if(report["final_boot_mode"] == 4 && report["outcome"] == "stop-condition") return {"accepted", boots};
    const std::string console = slurp(run / "console.log");
    std::string last = "no failure on the console";
    const std::regex failure("Update failed: ([^\r\n]*)");
    for(auto it = std::sregex_iterator(console.begin(), console.end(), failure); it != std::sregex_iterator(); ++it) {
        last = (*it)[1];
    }
    return {last, boots};
}

// A run's folder with the package built from `build` on a card.
void build_card(const fs::path& run, const std::string& build, const std::string& info,
                void (*damage)(const fs::path& package) = nullptr, void (*damage_card)(const fs::path& run) = nullptr) {
    fs::remove_all(run);
    fs::create_directories(run / "device");
    Result built = sh("cd " + inputs().string() + " && " + VANTREL_PKG + " build --force --out " +
                      (run / "package").string() + " --target 7 --info " + quote(info) + " " + build + " 2>/dev/null");
    ASSERT_EQ(built.status, 0) << built.out;
    if(damage) damage(run / "package");
    Result card = sh(std::string(VANTREL_PKG) + " sdimage --out " + (run / "card.img").string() + " --size 8M --package " +
                     (run / "package").string() + " --name p --pointer");
    ASSERT_EQ(card.status, 0) << card.out;
    if(damage_card) damage_card(run);
}

// A new device: the old firmware in flash, erased flash above it.
void put_old_firmware(const fs::path& run) {
    fs::remove_all(run / "device");
    fs::create_directories(run / "device");
    write_bytes(run / "device" / "flash.bin", slurp(inputs() / "old.bin") + std::string(1024 * 1024 - kOldFirmware, '\xFF'));
}

// The device runs the card's update (the console log of this run alone).
Result run_device(const fs::path& run, const std::string& device) {
    fs::remove(run / "console.log");
    return sh(std::string(VANTREL_SIM) + " --state " + (run / "device").string() + " --sd " + (run / "card.img").string() +
              " --until post-update --max-time 60s --display none --quiet --log " + (run / "console.log").string() +
              " --report " + (run / "report.json").string() + " " + device);
}



void UpdateSafetyMatrix::run_case(const Case& c, const std::string& image) {
    const fs::path run = inputs() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    build_card(run, c.build, c.name, c.damage, c.damage_card);
    if(HasFatalFailure()) return;

    put_old_firmware(run);
    if(c.prepare) {
        c.prepare(run / "device");
        if(HasFatalFailure()) return;
    }
    const std::pair<std::string, int> expected{c.outcome, c.boots};
    const std::string check_device =
        c.check_device == kPrepared ? "--state " + (run / "device").string() : std::string(c.check_device);
    Result check = pkg("check " + check_device + " " + (run / "card.img").string());
    EXPECT_EQ(predicted(check.out), expected) << "check:\n" << check.out;
    EXPECT_EQ(check.status, c.outcome == "accepted" ? 0 : 1);
    const nlohmann::json said =
        nlohmann::json::parse(pkg("check --json " + check_device + " " + (run / "card.img").string()).out);

    Result sim = run_device(run, c.device + (image.empty() ? "" : " --image " + image));
    EXPECT_EQ(observed(run), expected) << sim.out << "\ncheck said:\n" << check.out;
    // The report's account of the update is check's answer: success, or the same status and checkpoint.
    const nlohmann::json updater = read_report(run)["updater"];
    EXPECT_EQ(updater["result"], said["accepted"].get<bool>() ? "success" : "failure") << updater;
    EXPECT_EQ(updater["status"], said["status"]) << updater;
    EXPECT_EQ(updater["checkpoint"], said["accepted"].get<bool>() ? nlohmann::json() : said["checkpoint"]["text"]) << updater;

    const std::string after = slurp(run / "device" / "flash.bin");
    EXPECT_EQ(after.compare(0, kOldFirmware, slurp(inputs() / "old.bin")) == 0, c.keeps_old_firmware);
    EXPECT_NE(slurp(run / "device" / "radio.json").find(std::string("\"stack_version\": \"") + c.stack_after + "\""),
              std::string::npos)
        << slurp(run / "device" / "radio.json");
    if(!HasFailure()) fs::remove_all(run);
}

// The flash driver against the radio core model: after each erase announcement the running
// stack holds this core's flash requests back, and the erase waits for it; a hold of more
// than the driver's 3 s fails the write stage, before anything is erased.
TEST_F(UpdateSafety, ErasesWaitWhileTheRadioStackHoldsThemBackAndFailTheStageAfter3s) {
    const fs::path run = inputs() / "hold";
    build_card(run, "--firmware edge.dfu", "under a radio hold");
    ASSERT_FALSE(HasFatalFailure());
    const double slot = 0.00125; // the stack's own hold
    put_old_firmware(run);
    run_device(run, "");
    ASSERT_EQ(observed(run), (std::pair<std::string, int>{"accepted", 1}));
    const double base_s = read_report(run)["virtual_time_s"], erases = read_report(run)["flash_operations"]["erases"];
    ASSERT_GE(erases, 4); // the image's four pages
    // Held by semaphore 6, or by suspending this core's flash operations (PESD).
    const struct {
        double hold_s;
        const char* how;
        bool accepted;
    } cases[] = {{0.5, "", true}, {2.9, "", true}, {3.1, "", false}, {0.5, ":suspend", true}, {3.1, ":suspend", false}};
    for(const auto& c : cases) {
        const std::string hold = std::to_string(int(c.hold_s * 1000)) + "ms" + c.how;
        SCOPED_TRACE(hold);
        put_old_firmware(run);
        Result sim = run_device(run, "--radio-flash-hold " + hold);
        const nlohmann::json report = read_report(run);
        const std::string console = slurp(run / "console.log");
        if(c.accepted) {
            EXPECT_EQ(observed(run), (std::pair<std::string, int>{"accepted", 1})) << sim.out;
            // Each erase waited for the hold, and no longer than a tick more.
            const double waited = report["virtual_time_s"].get<double>() - base_s;
            EXPECT_GE(waited, erases * (c.hold_s - slot) - 0.001);
            EXPECT_LE(waited, erases * (c.hold_s - slot + 0.001) + 0.001);
            EXPECT_EQ(console.find("Copro"), std::string::npos);
        } else {
            // The write stage fails on its screen, before anything is erased; no crash.
            EXPECT_EQ(observed(run), (std::pair<std::string, int>{"Flash write error #[10-0]", 1})) << sim.out;
            EXPECT_NE(report["outcome"], "crash") << report;
            EXPECT_NE(console.find("core 2 held the flash back for 3 s"), std::string::npos) << console;
            EXPECT_EQ(report["flash_operations"]["erases"], 0);
        }
    }
}

TEST_P(UpdateSafetyMatrix, DeviceEndsAsCheckPredicts) {
    run_case(GetParam(), "");
}

template <class C>
std::string test_name(const ::testing::TestParamInfo<C>& info) {
    std::string name;
    for(char ch : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Packages, UpdateSafetyMatrix, ::testing::ValuesIn(kCases), test_name<Case>);

// A flash operation the device refuses ends on the failing stage's screen, not in a halt: a
// short OK retries from the manifest and fails at the same checkpoint, a long Back disarms
// the update and restarts into the normal firmware, whose pages the update left alone.
struct RefusedCase {
    const char* name;
    std::string build;
    std::string device; // vantrel-sim options
    const char* failure;
    const char* stack_after;
    void (*prepare)(const fs::path& device) = nullptr;
};

const RefusedCase kRefused[] = {
    {"the stack holds the flash back over 3 s after it was replaced", "--firmware fw.dfu" + kRadio,
     "--radio-flash-hold 3100ms", "Flash write error #[10-0]", kNewStack},
    {"write-protected pages under the firmware", "--firmware fw.dfu", "", "Flash write error #[10-0]", kFactoryStack,
     [](const fs::path& d) { set_option_words(d, {{3, 0x00300030u}}); }},
};

class RefusedFlash : public UpdateSafety, public ::testing::WithParamInterface<RefusedCase> {
protected:
    static void run_refused(const RefusedCase& c, const std::string& image) {
        const fs::path run = inputs() / ("refused-" + std::to_string(&c - kRefused));
        build_card(run, c.build, c.name);
        ASSERT_FALSE(HasFatalFailure());
        put_old_firmware(run);
        if(c.prepare) c.prepare(run / "device");
        // The update has failed long before 40 s; the retry fails again within 15 s.
        write_bytes(run / "script.txt", "40s short ok\n+15s long back\n");
        Result sim = sh(std::string(VANTREL_SIM) + " --state " + (run / "device").string() + " --sd " +
                        (run / "card.img").string() + " --until normal-boot --max-time 90s --display none --quiet --log " +
                        (run / "console.log").string() + " --report " + (run / "report.json").string() + " --script " +
                        (run / "script.txt").string() + " " + c.device + (image.empty() ? "" : " --image " + image));
        const nlohmann::json report = read_report(run);
        const std::string console = slurp(run / "console.log");
        EXPECT_EQ(report["stop_condition"], "normal-boot") << sim.out << report;
        EXPECT_EQ(report["final_boot_mode"], 0) << report;
        EXPECT_NE(report["outcome"], "crash") << report;
        EXPECT_EQ(count_of(console, "Update failed: "), 2u) << console;
        EXPECT_EQ(count_of(console, std::string("Update failed: ") + c.failure), 2u) << console;
        EXPECT_EQ(count_of(console, "Update disarmed, restarting into the normal firmware"), 1u) << console;
        EXPECT_EQ(slurp(run / "device" / "flash.bin").compare(0, kOldFirmware, slurp(inputs() / "old.bin")), 0);
        EXPECT_NE(slurp(run / "device" / "radio.json").find(std::string("\"stack_version\": \"") + c.stack_after),
                  std::string::npos);
        if(!HasFailure()) fs::remove_all(run);
    }
};

TEST_P(RefusedFlash, FailsOnTheStageScreenThenRetriesAndAborts) {
    run_refused(GetParam(), "");
}

INSTANTIATE_TEST_SUITE_P(Refused, RefusedFlash, ::testing::ValuesIn(kRefused),
                         test_name<RefusedCase>);

class RefusedFlashOnImage : public RefusedFlash {};

TEST_P(RefusedFlashOnImage, FailsOnTheStageScreenThenRetriesAndAborts) {
    const std::string image = VANTREL_MCU_IMAGE;
    if(!fs::exists(image)) GTEST_SKIP() << "no microcontroller image at " << image << " (build the mcu preset first)";
    run_refused(GetParam(), image);
}

INSTANTIATE_TEST_SUITE_P(ImageRefused, RefusedFlashOnImage, ::testing::ValuesIn(kRefused),
                         test_name<RefusedCase>);


// The same packages on the microcontroller image (the emulated processor), one per end the
// device can reach: each failure's checkpoint, and a package it accepts. A run of the image
// takes seconds where the host build takes a fraction of one, so not the whole table.
const char* const kNotInTable = "not in the table of cases";

std::vector<Case> image_cases() {
    const char* const names[] = {
        "a 1 MiB image on a factory device",                        // Flash write error #[10-0]
        "an element in the secure area fails the write before anything is written", // the same, in the radio's area
        "overlapping elements",                                     // Flash compare error #[11-68]
        "a write mask on the read-only option word 14",             // Uncorr. value mismatch #[8-93]
        "a radio image that does not match its CRC",                // CRC mismatch #[3-99]
        "a stack whose own type is not the manifest's",             // Stack install: wait failed #[6-100]
        "a radio address one page above where FUS looks",           // CRC mismatch #[3-99], stack kept
        "a radio file that is no stack image",                      // CRC mismatch #[3-99], stack kept
        "a full package",                                           // accepted
        "an element ending exactly at the free end is written",     // accepted
        // Protected flash and frozen option bytes, refused before anything changes.
        "write-protected pages under the radio staging area",
        "the package's own option data write-protects its firmware",
        "read-out protection level 2 and an option word to repair",
        // A bad firmware file refused before the stack is touched.
        "a firmware file that does not match its CRC, with a stack update",
        // A damaged card: the reads stop in the firmware file, in the radio image.
        "a card whose FAT chains are wiped",
        "a card whose radio image chain is cut halfway",
    };
    std::vector<Case> picked;
    for(const char* name : names) {
        const Case* found = nullptr;
        for(const Case& c : kCases)
            if(std::strcmp(c.name, name) == 0) found = &c;
        // A name the table lost stays a case of its own and fails.
        picked.push_back(found ? *found : Case{name, "", "", "", kNotInTable, 0, false, ""});
    }
    return picked;
}

class UpdateSafetyOnImage : public UpdateSafetyMatrix {};

TEST_P(UpdateSafetyOnImage, DeviceEndsAsCheckPredicts) {
    const std::string image = VANTREL_MCU_IMAGE;
    ASSERT_NE(GetParam().outcome, kNotInTable);
    if(!fs::exists(image)) GTEST_SKIP() << "no microcontroller image at " << image << " (build the mcu preset first)";
    run_case(GetParam(), image);
}

INSTANTIATE_TEST_SUITE_P(ImagePackages, UpdateSafetyOnImage, ::testing::ValuesIn(image_cases()), test_name<Case>);

// The commands that make packages and images refuse what the device would refuse: one line,
// status 1, nothing written; --force makes it anyway.
TEST_F(UpdateSafety, BuildingCommandsRefuseWhatTheDeviceRefuses) {
    const fs::path out = inputs() / "refused";
    const struct {
        std::string args;
        const char* reason;
    } cases[] = {
        {"dfu --out OUT fw.bin@08000000 small.bin@08060100", "not on a page boundary"},
        {"dfu --out OUT small.bin@08000000 page.bin@08001000", "elements overlap"},
        {"dfu --out OUT page.bin@080CE000", "lies in the radio core's secure area (from 0x080CE000)"},
        {"dfu --out OUT fw.bin@08000000 page.bin@080D0000", "which this core cannot write"},
        {"dfu --out OUT small.bin@20000000", "no element writes into the flash"},
        {"dfu --out OUT big.bin@08000000", "does not fit the writable flash 0x08000000..0x080CE000"},
        {"build --out OUT --target 7 --info x --firmware big.bin@08000000", "does not fit the writable flash"},
        {"build --out OUT --target 7 --info x --firmware fw.dfu --radio stack.bin --radio-type full "
         "--radio-address 080CE000",
         "the Radio address is not where FUS looks for it (FUS 2.x below 0x080F4000 looks at 0x080D0000)"},
        {"build --out OUT --target 7 --info x --firmware fw.dfu --radio stack.bin --radio-type full "
         "--radio-version 1.24.0",
         "its footer's version is not the manifest's Radio version"},
        {"build --out OUT --target 7 --info x --firmware fw.dfu --radio stack.bin --radio-type full --fus-version 1.2.0",
         "a new-format stack, which FUS 1.x refuses"},
        {"build --out OUT --target 7 --info x --firmware fw.dfu --radio junk.bin --radio-type full "
         "--radio-version 1.24.0.0.3",
         "junk.bin is no wireless-stack image (not a radio-core image)"},
        {"build --out OUT --target 7 --info x --firmware fw.dfu" + ob_args(14, 0xC0), "option word 14"},
        {"build --out OUT --target 3 --info x --firmware fw.dfu", "Target 3 is not the device's 7"},
        {"build --out OUT --target 7 --info x --firmware fw.dfu" + ob_args(3, 0x00110010u),
         "lies on write-protected (WRP) pages"},
    };
    for(const auto& c : cases) {
        fs::remove_all(out);
        std::string args = std::regex_replace(c.args, std::regex("OUT"), out.string());
        Result r = pkg(args);
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_NE(r.out.find(c.reason), std::string::npos) << args << ": " << r.out;
        // One line says why, after warnings for what the device would skip.
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n') - count_of(r.out, "vantrel-pkg: warning: "), 1) << r.out;
        EXPECT_FALSE(fs::exists(out)) << args;
        EXPECT_EQ(pkg(args + " --force").status, 0) << args;
        EXPECT_TRUE(fs::exists(out)) << args;
    }
    // Described devices: the same image fits where the secure area starts higher.
    EXPECT_EQ(pkg("dfu --out " + (inputs() / "high.dfu").string() + " page.bin@080CE000 --flash-end 080D2000").status, 0);

    // A package name that makes the pointer longer than the device reads.
    Result pointer = pkg("sdimage --out " + (inputs() / "long.img").string() + " --size 8M --package " +
                         (inputs() / "refused").string() + " --pointer --name " + std::string(240, 'n'));
    EXPECT_EQ(pointer.status, 1);
    EXPECT_NE(pointer.out.find("at most 232 characters"), std::string::npos) << pointer.out;
    EXPECT_FALSE(fs::exists(inputs() / "long.img"));
    EXPECT_EQ(pkg("sdimage --out " + (inputs() / "long.img").string() + " --size 8M --package " +
                  (inputs() / "refused").string() + " --pointer --name " + std::string(232, 'n'))
                  .status,
              0);
}

// The measurement script says why it cannot measure an image the device refuses.
TEST_F(UpdateSafety, MeasureUpdateRefusesA1MiBImageWithTheReason) {
    Result r = sh(std::string(MEASURE_UPDATE) + " " + BUILD_DIR + " " + (inputs() / "measure").string() + " 1048576");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("does not fit the writable flash 0x08000000..0x080D0000"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("no measurement"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("outside the writable flash 0x08000000..0x08100000"), std::string::npos) << r.out;
}

} // namespace
