// vantrel-sim as a subprocess: console, stop conditions, report, state directory and the
// handling of bad command lines and bad state files.
#include <algorithm>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

struct Result {
    int status = -1;
    std::string out; // standard output (the console)
    std::string err;
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_bytes(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A 32-bit ARM executable with one load segment: `bytes` at `address`, `memory` bytes in RAM.
std::string arm_elf(uint32_t address, const std::vector<uint32_t>& words, uint32_t memory = 0) {
    Elf32_Ehdr eh{};
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS32;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_type = ET_EXEC;
    eh.e_machine = EM_ARM;
    eh.e_version = EV_CURRENT;
    eh.e_entry = words.size() > 1 ? words[1] : 0;
    eh.e_phoff = sizeof eh;
    eh.e_ehsize = sizeof eh;
    eh.e_phentsize = sizeof(Elf32_Phdr);
    eh.e_phnum = 1;
    Elf32_Phdr ph{};
    ph.p_type = PT_LOAD;
    ph.p_offset = sizeof eh + sizeof ph;
    ph.p_vaddr = ph.p_paddr = address;
    ph.p_filesz = static_cast<uint32_t>(words.size() * 4);
    ph.p_memsz = std::max(ph.p_filesz, memory);
    ph.p_flags = PF_R | PF_W | PF_X;
    std::string out(reinterpret_cast<const char*>(&eh), sizeof eh);
    out.append(reinterpret_cast<const char*>(&ph), sizeof ph);
    out.append(reinterpret_cast<const char*>(words.data()), words.size() * 4);
    return out;
}

class VantrelSim : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / ("vantrel-sim-test-" + std::string(info->name()) + "-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    Result run(const std::string& args) {
        fs::path out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
        std::string command = std::string(VANTREL_SIM) + " " + args + " >" + out.string() + " 2>" + err.string();
        int raw = std::system(command.c_str());
        Result r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }

    // Runs vantrel-sim with its console on a pipe of one page and calls `act` once `marker`
    // is on it. The simulator blocks on a full pipe, so it is never more than three pages
    // (ours, the pipe's and its own buffer) ahead of the marker when `act` runs.
    Result run_acting_on_console(const std::string& args, const std::string& marker,
                                 const std::function<void()>& act, size_t& after_marker) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        EXPECT_GE(fcntl(fds[0], F_SETPIPE_SZ, 4096), 4096);
        fs::path err = dir_ / "stderr.txt";
        const std::string command = "exec " + std::string(VANTREL_SIM) + " " + args + " 2>" + err.string();
        pid_t pid = fork();
        if(pid == 0) {
            setpgid(0, 0); // a group of its own, as a shell's job: its boots are in it too
            dup2(fds[1], STDOUT_FILENO);
            ::close(fds[0]);
            ::close(fds[1]);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(fds[1]);
        acting_pid_ = pid;
        Result r;
        size_t marker_end = std::string::npos;
        char buffer[4096];
        ssize_t n;
        while((n = ::read(fds[0], buffer, sizeof buffer)) > 0) {
            r.out.append(buffer, static_cast<size_t>(n));
            if(marker_end == std::string::npos && r.out.find(marker) != std::string::npos) {
                marker_end = r.out.find(marker) + marker.size();
                act();
            }
        }
        ::close(fds[0]);
        int raw = 0;
        waitpid(pid, &raw, 0);
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.err = slurp(err);
        after_marker = marker_end == std::string::npos ? 0 : r.out.size() - marker_end;
        return r;
    }

    fs::path dir_;
    pid_t acting_pid_ = 0; // the simulator run_acting_on_console runs, its process group's id
};

// Three pages: what the simulator may have written past the marker when the action runs.
constexpr size_t kConsoleLead = 3 * 4096;

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

uint32_t reg(const std::string& rtc, int index) {
    uint32_t v = 0;
    for(int i = 0; i < 4; i++) v |= static_cast<uint32_t>(static_cast<uint8_t>(rtc[index * 4 + i])) << (8 * i);
    return v;
}

// No backup supply: registers cleared, crystal stopped, no RTC clock.
void lose_backup_domain(const fs::path& state) {
    write_bytes(state / "rtc.bin", std::string(80, '\0'));
    write_bytes(state / "rtc_clock.txt", "lse=off\nrtc_clock=none\nrtc_enabled=no\ncalendar=2000-01-01 00:00:00\n");
}

using Json = nlohmann::json;

Json read_report(const fs::path& p) {
    std::ifstream in(p);
    return Json::parse(in, nullptr, false);
}

// The first boot's, -1 when it never completed start-up.
double startup_complete_s(const Json& report) {
    const Json& at = report["boots"][0]["startup_complete_s"];
    return at.is_number() ? at.get<double>() : -1;
}

std::string with_reg(std::string rtc, int index, uint32_t value) {
    for(int i = 0; i < 4; i++) rtc[index * 4 + i] = static_cast<char>(value >> (8 * i));
    return rtc;
}

} // namespace

TEST_F(VantrelSim, StartUpOnTheConsole) {
    Result r = run("--until 10s");
    ASSERT_EQ(r.status, 0) << r.err;
    size_t rtc = r.out.find("[I][ToviHalRtc] \x1b[0mInit OK\r\n");
    size_t banner = r.out.find("\tFirmware version:\tunknown (RAM)\r\n");
    size_t mode = r.out.find("[I][Vantrel] \x1b[0mBoot mode 3, starting services\r\n");
    size_t done = r.out.find("[I][Vantrel] \x1b[0mStartup complete\r\n");
    ASSERT_NE(rtc, std::string::npos) << r.out;
    ASSERT_NE(banner, std::string::npos) << r.out;
    ASSERT_NE(mode, std::string::npos) << r.out;
    ASSERT_NE(done, std::string::npos) << r.out;
    EXPECT_LT(rtc, banner);
    EXPECT_LT(banner, mode);
    EXPECT_LT(mode, done);
    EXPECT_TRUE(has(r.err, "stop-condition (time)")) << r.err;
}

TEST_F(VantrelSim, HelpDocumentsTheOptions) {
    Result r = run("--help");
    EXPECT_EQ(r.status, 0);
    for(const char* option : {"--state", "--until", "--max-time", "--realtime", "--report", "--log", "--otp-target",
                              "--display-type", "--boot-mode", "--stall-limit", "--radio-flash-hold", "flash.bin", "option_bytes.bin", "otp.bin", "rtc.bin",
                              "Exit status", "--version"})
        EXPECT_TRUE(has(r.out, option)) << option;
    Result v = run("--version");
    EXPECT_EQ(v.status, 0);
    EXPECT_TRUE(std::regex_match(v.out, std::regex("vantrel-sim [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << v.out;
}

TEST_F(VantrelSim, FactoryStateFiles) {
    fs::path state = dir_ / "device";
    Result r = run("--state " + state.string() + " --until 1s --otp-target 9 --display-type mgg --boot-mode 2");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fs::file_size(state / "flash.bin"), 1024u * 1024u);
    EXPECT_EQ(fs::file_size(state / "option_bytes.bin"), 128u);
    EXPECT_EQ(fs::file_size(state / "rtc.bin"), 80u);
    // Erased up to the factory stack (1.17.3, 151,732 bytes at 0x080CE000), which ends in the
    // vendor's trailer magic.
    std::string flash = slurp(state / "flash.bin");
    EXPECT_EQ(flash.find_first_not_of('\xFF'), 0xCE000u);
    EXPECT_EQ(reg(flash, (0xCE000u + 151732u) / 4 - 1), 0xD3A12C5Eu);
    std::string ob = slurp(state / "option_bytes.bin");
    for(int i = 0; i < 16; i++) EXPECT_EQ(reg(ob, 2 * i) ^ reg(ob, 2 * i + 1), 0xFFFFFFFFu) << i;
    std::string otp = slurp(state / "otp.bin");
    ASSERT_EQ(otp.size(), 1024u);
    EXPECT_EQ(static_cast<uint8_t>(otp[0]), 0xBE);
    EXPECT_EQ(static_cast<uint8_t>(otp[1]), 0xBA);
    EXPECT_EQ(otp[2], 2);
    EXPECT_EQ(otp[9], 9);  // target
    EXPECT_EQ(otp[12], 2); // display Mgg
    std::string rtc = slurp(state / "rtc.bin");
    EXPECT_EQ(reg(rtc, 0), 0x10F1u);
    EXPECT_EQ((reg(rtc, 1) >> 16) & 0xF, 2u);
    EXPECT_NE(reg(rtc, 2), 0u); // the firmware version record's address, written at start-up
    EXPECT_TRUE(has(r.out, "Boot mode 2, starting services")) << r.out;
    EXPECT_TRUE(has(slurp(state / "radio.json"), "\"mode\""));
    EXPECT_TRUE(has(slurp(state / "rtc_clock.txt"), "calendar=2026-01-01 12:00:00"));
}

TEST_F(VantrelSim, SecondBootKeepsRegistersAndBootMode) {
    fs::path state = dir_ / "device";
    ASSERT_EQ(run("--state " + state.string() + " --until 1s").status, 0);
    std::string rtc = slurp(state / "rtc.bin");
    rtc = with_reg(rtc, 6, 42);
    rtc = with_reg(rtc, 1, (reg(rtc, 1) & ~(0xFu << 16)) | (4u << 16) | (1u << 12)); // post-update, hand flag
    write_bytes(state / "rtc.bin", rtc);
    fs::path report = dir_ / "report.json";
    Result r = run("--state " + state.string() + " --until 3s --boot-mode 1 --report " + report.string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "Boot mode 4, starting services")) << r.out; // --boot-mode only for new files
    std::string after = slurp(state / "rtc.bin");
    EXPECT_EQ(reg(after, 6), 42u);
    EXPECT_EQ((reg(after, 1) >> 16) & 0xF, 4u);
    const Json json = read_report(report);
    EXPECT_EQ(json["final_boot_mode"], 4) << json;
    EXPECT_EQ(json["rtc"]["flags"]["hand_orient"], true) << json;
    EXPECT_EQ(json["rtc"]["update_folder_index"], 42) << json;
    // The calendar went on from where the first run left it (each start-up restarts the
    // calendar's prescaler, so a second is counted only after a whole second of it).
    EXPECT_TRUE(has(slurp(state / "rtc_clock.txt"), "calendar=2026-01-01 12:00:02"));
}

TEST_F(VantrelSim, DeviceWhoseBackupDomainLostPowerStartsWithACrystalThatTakesItsTime) {
    fs::path state = dir_ / "device";
    ASSERT_EQ(run("--state " + state.string() + " --until 1s").status, 0);
    lose_backup_domain(state);
    fs::path report = dir_ / "report.json";
    Result r = run("--state " + state.string() + " --until 5s --report " + report.string());
    ASSERT_EQ(r.status, 0) << r.err;
    const Json json = read_report(report);
    EXPECT_EQ(json["boot_count"], 1) << json;
    EXPECT_EQ(json["boots"][0]["light_sequences"], Json::array()) << json;
    // The crystal's 2 s start-up comes before everything else.
    EXPECT_GT(startup_complete_s(json), 2.0) << json;
    EXPECT_LT(startup_complete_s(json), 2.5) << json;
    EXPECT_TRUE(has(r.out, "Boot mode 0, starting services")) << r.out;
    EXPECT_TRUE(has(slurp(state / "rtc_clock.txt"), "lse=on")) << slurp(state / "rtc_clock.txt");
}

TEST_F(VantrelSim, CrystalStillStartingWhenTheDeviceStopsGoesOnStartingInTheNextBoot) {
    fs::path state = dir_ / "device";
    ASSERT_EQ(run("--state " + state.string() + " --until 1s").status, 0);
    lose_backup_domain(state);
    // Stopped 1 s into the crystal's start-up, which began a little after the boot did.
    ASSERT_EQ(run("--state " + state.string() + " --until 1s").status, 0);
    std::smatch left;
    const std::string clock = slurp(state / "rtc_clock.txt");
    ASSERT_TRUE(std::regex_search(clock, left, std::regex("lse_startup_left_us=(\\d+)\n"))) << clock;
    EXPECT_GE(std::stoul(left[1]), 1'000'000u) << clock;
    EXPECT_LT(std::stoul(left[1]), 1'100'000u) << clock;
    // The next boot waits only for the rest (and the start-up does not begin again).
    fs::path report = dir_ / "report.json";
    Result r = run("--state " + state.string() + " --until 5s --report " + report.string());
    ASSERT_EQ(r.status, 0) << r.err;
    const Json json = read_report(report);
    const double rest_s = std::stoul(left[1]) / 1e6;
    EXPECT_GT(startup_complete_s(json), rest_s) << json;
    EXPECT_LT(startup_complete_s(json), rest_s + 0.5) << json;
    EXPECT_EQ(json["boots"][0]["light_sequences"], Json::array()) << json;
    EXPECT_FALSE(has(slurp(state / "rtc_clock.txt"), "lse_startup_left_us")) << slurp(state / "rtc_clock.txt");
}

TEST_F(VantrelSim, ReportShowsTheReadOutProtectionLevel) {
    fs::path state = dir_ / "device";
    ASSERT_EQ(run("--state " + state.string() + " --until 1s").status, 0);
    for(auto [rdp, level] : {std::pair{0xCCu, 2}, std::pair{0x55u, 1}}) {
        std::string ob = slurp(state / "option_bytes.bin");
        uint32_t user = (reg(ob, 0) & ~0xFFu) | rdp;
        write_bytes(state / "option_bytes.bin", with_reg(with_reg(ob, 0, user), 1, ~user));
        fs::path report = dir_ / "report.json";
        ASSERT_EQ(run("--state " + state.string() + " --until 1s --report " + report.string()).status, 0);
        const Json json = read_report(report);
        EXPECT_EQ(json["read_protection"], (Json{{"rdp", rdp}, {"level", level}})) << json;
    }
}

TEST_F(VantrelSim, UntilResetAndTheReport) {
    fs::path report = dir_ / "report.json";
    Result r = run("--until reset --lse-fault dead --report " + report.string());
    ASSERT_EQ(r.status, 0) << r.err;
    const Json json = read_report(report);
    EXPECT_EQ(json["outcome"], "stop-condition") << json;
    EXPECT_EQ(json["reset_count"], 1) << json;
    const Json& boot = json["boots"][0];
    EXPECT_EQ(boot["reset_cause"], "software") << json;
    EXPECT_EQ(boot["light_sequences"], (Json{"rgb R", "rgb R.r.R.r.R.r"})) << json;
    EXPECT_EQ(boot["heap_total_bytes"], 75760) << json;
    EXPECT_TRUE(boot["heap_min_free_bytes"].is_number_unsigned()) << json;
    EXPECT_TRUE(json["crash_message"].is_null()) << json;
    EXPECT_EQ(json["read_protection"], (Json{{"rdp", 170}, {"level", 0}})) << json;
    // The backup domain was reset twice: no valid header is left for the next boot.
    EXPECT_EQ(json["rtc"]["header_valid"], false) << json;
}

TEST_F(VantrelSim, ResetBootsAgainInACleanImage) {
    fs::path report = dir_ / "report.json";
    // The first boot resets after the fast red blink (two times 5 s of polls); the second
    // finds a cleared backup domain (boot mode Normal) and a cold crystal, and starts up.
    Result r = run("--until 15s --lse-fault dead --report " + report.string());
    ASSERT_EQ(r.status, 0) << r.err;
    const Json json = read_report(report);
    EXPECT_EQ(json["boot_count"], 2) << json;
    EXPECT_TRUE(has(r.out, "Boot mode 0, starting services")) << r.out;
    // The services ran in the second boot only; their stacks are measured there.
    auto gui = [](const Json& stacks) {
        return std::count_if(stacks.begin(), stacks.end(),
                             [](const Json& s) { return s["thread"] == "GuiSrv" && s["size_bytes"] == 2048; });
    };
    EXPECT_EQ(gui(json["boots"][0]["stacks"]), 0) << json;
    EXPECT_EQ(gui(json["boots"][1]["stacks"]), 1) << json;
    EXPECT_EQ(gui(json["stacks"]), 1) << json;
    Result normal = run("--until normal-boot --lse-fault dead");
    EXPECT_EQ(normal.status, 0) << normal.err;
    EXPECT_TRUE(has(normal.err, "stop-condition (normal-boot) after 1 boot(s)")) << normal.err;
}

TEST_F(VantrelSim, TimeLimitHasItsOwnStatus) {
    // The LSE polls take 2 x 5 s before the reset comes.
    Result limit = run("--until reset --lse-fault dead --max-time 250ms");
    EXPECT_EQ(limit.status, 5) << limit.err;
    // A started image that never resets runs into the limit.
    Result idle = run("--until reset --max-time 2s");
    EXPECT_EQ(idle.status, 5) << idle.err;
    EXPECT_TRUE(has(idle.err, "time-limit")) << idle.err;
}

TEST_F(VantrelSim, LogFile) {
    fs::path log = dir_ / "console.log";
    Result r = run("--until 2s --log " + log.string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    // Text without the console's colour codes, unless asked; the same lines either way.
    const std::string plain = slurp(log);
    EXPECT_TRUE(has(plain, "[I][Vantrel] Startup complete\r\n")) << plain;
    EXPECT_FALSE(has(plain, "\x1b")) << plain;
    ASSERT_EQ(run("--until 2s --log-colour --log " + log.string()).status, 0);
    const std::string coloured = slurp(log);
    EXPECT_TRUE(has(coloured, "[I][Vantrel] \x1b[0mStartup complete\r\n")) << coloured;
    EXPECT_EQ(std::regex_replace(coloured, std::regex("\x1b\\[[0-9;]*m"), ""), plain);
    EXPECT_TRUE(has(r.err + run("--help").out, "--log-colour"));
}

TEST_F(VantrelSim, BadCommandLines) {
    write_bytes(dir_ / "empty.img", "");
    const std::string folder = dir_.string();
    // Images that cannot boot from SRAM1; a loop at 0x20000008 is the reset handler.
    const uint32_t ram = 0x20000000u, loop = 0xE7FEE7FEu;
    struct Image {
        const char* name;
        std::string bytes;
    };
    const Image images[] = {
        {"flash-segment.elf", arm_elf(0x08000000u, {0x20001000u, 0x08000009u, loop})},
        {"beyond-ram.elf", arm_elf(ram, {0x20001000u, ram + 9, loop}, 0x40001u)},
        {"no-vectors.elf", arm_elf(ram + 0x100, {0x20001000u, ram + 0x109, loop})},
        {"zero-vectors.elf", arm_elf(ram, {0, 0, loop})},
        {"stack-outside.elf", arm_elf(ram, {0x10000000u, ram + 9, loop})},
        {"reset-outside.elf", arm_elf(ram, {0x20001000u, 0x50000001u, loop})},
        {"reset-arm.elf", arm_elf(ram, {0x20001000u, ram + 8, loop})},
    };
    std::vector<std::string> image_cases;
    for(const Image& i : images) {
        write_bytes(dir_ / i.name, i.bytes);
        image_cases.push_back("--image " + (dir_ / i.name).string());
    }
    const std::string cases[] = {
        "--bogus", "--until", "--until tomorrow", "--boot-mode 5", "--otp-target 256", "--display-type lcd",
        "--max-time 0", "--until 2h --max-time 1h", "--state", "--realtime=yes", "--lse-fault maybe",
        "--stall-limit soon", "--stall-limit -1", "--radio-flash-hold", "--radio-flash-hold long",
        "--radio-flash-hold :suspend", "--radio-flash-hold 2s:pes",
        // Plain decimal times only: no space, sign, hexadecimal or exponent.
        "--radio-flash-hold ' 2s'", "--radio-flash-hold 0x10", "--radio-flash-hold 1e1s", "--max-time +5s",
        "--until infs", "--stall-limit ' 3'", "--stall-limit 0x10",
        // A folder is not an image.
        "--image " + folder,
        // The radio core knows stack types 1 to 7; no field wraps into a smaller one.
        "--factory-radio 1.17.3.0.0:9", "--factory-radio 1.17.3.0.0:0", "--factory-radio 4294967297.17.3.0.0:1",
        "--factory-radio 1.17.3.0.0:4294967297",
        // A folder is neither a card nor a script; nor is an empty file a card.
        "--sd " + folder, "--script " + folder, "--sd " + (dir_ / "empty.img").string(),
        "--sd " + (dir_ / "missing.img").string(),
        // Output files that cannot be written: refused before the run, not after it.
        "--screenshot " + folder, "--screenshot " + (dir_ / "empty.img" / "x.png").string(),
        "--report " + (dir_ / "no" / "such" / "report.json").string(), "--report " + folder,
    };
    std::vector<std::string> all(std::begin(cases), std::end(cases));
    all.insert(all.end(), image_cases.begin(), image_cases.end());
    for(const std::string& args : all)
        for(const char* quiet : {"", " --quiet"}) {
            Result r = run(std::string(quiet) + " " + args);
            EXPECT_EQ(r.status, 2) << args << quiet;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << quiet << ": " << r.err;
            EXPECT_TRUE(has(r.err, "vantrel-sim: ")) << r.err;
        }
}

TEST_F(VantrelSim, BadStateFilesAreRefusedAndNothingIsWritten) {
    fs::path state = dir_ / "device";
    ASSERT_EQ(run("--state " + state.string() + " --until 1s").status, 0);
    const std::string calendar = "calendar=2026-01-01 12:00:00\n";
    struct Case {
        const char* file;
        std::string contents;
    };
    const Case cases[] = {
        {"rtc.bin", std::string(79, '\0')},
        {"otp.bin", std::string(1025, '\xFF')},
        {"option_bytes.bin", ""},
        {"flash.bin", std::string(4096, '\xFF')},
        {"rtc_clock.txt", "calendar=yesterday\n"},
        // 2^32 + 1 and 2^32 + 4 would wrap into fields that hold them as 1 and 4.
        {"rtc_clock.txt", calendar + "prescalers=127,4294967297\n"},
        {"rtc_clock.txt", calendar + "weekday=4294967300\n"},
        {"rtc_clock.txt", calendar + "prescalers=-1,255\n"},
        {"rtc_clock.txt", calendar + "lse_startup_left_us=2000001\n"},
        {"radio.json", "not json"},
        {"radio.json", "{\"mode\": \"banana\"}"},
        {"radio.json", "{\"mode\": \"wireless-stack\", \"stack_version\": \"1.17.3\", \"stack_type\": \"42\"}"},
        {"radio.json", "{\"mode\": \"wireless-stack\", \"stack_version\": \"1.17.3\", \"stack_type\": \"9\"}"},
        {"radio.json", "{\"mode\": \"fus\", \"stack_version\": \"4294967297.17.3\", \"stack_type\": \"full\"}"},
        {"radio.json", "{\"mode\": \"fus\", \"stack_version\": \"none\", \"pending\": \"install:0x100000000\"}"},
        {"radio.json", "{\"mode\": \"fus\", \"stack_version\": \"none\", \"pending\": \"install:\"}"},
        {"radio.json", "{\"mode\": \"fus\", \"stack_version\": \"1.17.3\", \"stack_type\": \"full\", \"stack_pages\": \"\"}"},
    };
    for(const Case& c : cases)
        for(const char* quiet : {"", " --quiet"}) {
            SCOPED_TRACE(std::string(c.file) + quiet + ": " + c.contents.substr(0, 80));
            fs::path file = state / c.file;
            const std::string original = slurp(file);
            write_bytes(file, c.contents);
            // A missing file would be created with factory contents; a bad one stops that too.
            const char* missing = std::string(c.file) == "flash.bin" ? "otp.bin" : "flash.bin";
            const std::string kept = slurp(state / missing);
            fs::remove(state / missing);
            Result r = run("--state " + state.string() + " --until 1s" + quiet);
            EXPECT_EQ(r.status, 7) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_TRUE(has(r.err, c.file)) << r.err;
            EXPECT_EQ(slurp(file), c.contents);
            EXPECT_FALSE(fs::exists(state / missing));
            write_bytes(state / missing, kept);
            write_bytes(file, original);
        }
    // A state file that cannot be read as a file.
    fs::remove(state / "rtc.bin");
    fs::create_directory(state / "rtc.bin");
    EXPECT_EQ(run("--state " + state.string() + " --until 1s").status, 7);
    fs::remove(state / "rtc.bin");
    // A link to a missing file is not a missing file to replace with a factory one.
    fs::create_symlink(dir_ / "nowhere.bin", state / "rtc.bin");
    Result dangling = run("--state " + state.string() + " --until 1s");
    EXPECT_EQ(dangling.status, 7) << dangling.err;
    EXPECT_EQ(std::count(dangling.err.begin(), dangling.err.end(), '\n'), 1) << dangling.err;
    EXPECT_TRUE(has(dangling.err, "rtc.bin: a symbolic link to a missing file")) << dangling.err;
    EXPECT_TRUE(fs::is_symlink(state / "rtc.bin"));
    EXPECT_FALSE(fs::exists(dir_ / "nowhere.bin"));
}

// What a run that died during a save leaves: its temporary files, with or without the
// commit record naming them, and some of them already renamed. The next run takes the
// saved contents whole once the record exists, and the old ones whole before that.
TEST_F(VantrelSim, SaveCutShortIsCompletedOrUndoneWhole) {
    fs::path state = dir_ / "device";
    struct Case {
        const char* what;
        bool record;
        bool rtc_renamed;
        uint32_t register6; // in rtc.bin after the next run
    };
    const Case cases[] = {
        {"temporary files only", false, false, 7},
        {"the commit record", true, false, 42},
        {"the record and rtc.bin renamed", true, true, 42},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(state);
        ASSERT_EQ(run("--state " + state.string() + " --until 1s").status, 0);
        const std::string rtc = slurp(state / "rtc.bin");
        write_bytes(state / "rtc.bin", with_reg(rtc, 6, 7));
        const std::string saved_rtc = with_reg(rtc, 6, 42);
        std::string saved_otp = slurp(state / "otp.bin");
        saved_otp[9] = 3; // the hardware target
        if(c.rtc_renamed) write_bytes(state / "rtc.bin", saved_rtc);
        else write_bytes(state / "rtc.bin.tmp4242", saved_rtc);
        write_bytes(state / "otp.bin.tmp4242", saved_otp);
        if(c.record) write_bytes(state / ".commit", "rtc.bin.tmp4242 rtc.bin\notp.bin.tmp4242 otp.bin\n");
        Result r = run("--state " + state.string() + " --until 1s");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(reg(slurp(state / "rtc.bin"), 6), c.register6);
        EXPECT_EQ(slurp(state / "otp.bin")[9], c.record ? 3 : 7);
        for(const char* left : {".commit", "rtc.bin.tmp4242", "otp.bin.tmp4242"}) EXPECT_FALSE(fs::exists(state / left)) << left;
    }
}

TEST_F(VantrelSim, UnusableStateDirectory) {
    write_bytes(dir_ / "plain-file", "x");
    Result r = run("--state " + (dir_ / "plain-file").string() + " --until 1s");
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    Result nested = run("--state " + (dir_ / "plain-file" / "below").string() + " --until 1s");
    EXPECT_EQ(nested.status, 7) << nested.err;
    EXPECT_EQ(slurp(dir_ / "plain-file"), "x");
}

// The first boot resets on a long Back at 1 s; the second would follow. The screen drawn on
// the console keeps the first boot running well past the marker.
constexpr const char* kTwoBoots = " --until 5s --display ascii --script ";
constexpr const char* kLongBack = "1s long back\n";

TEST_F(VantrelSim, StateFolderGoneDuringARunIsAnErrorAndIsNotMadeAgain) {
    fs::path state = dir_ / "device";
    write_bytes(dir_ / "script.txt", kLongBack);
    for(const char* quiet : {"", " --quiet"}) {
        SCOPED_TRACE(quiet);
        ASSERT_EQ(run("--state " + state.string() + " --until 1s").status, 0);
        size_t after = 0;
        Result r = run_acting_on_console("--state " + state.string() + quiet + kTwoBoots + (dir_ / "script.txt").string(),
                                         "Startup complete", [&] { fs::remove_all(state); }, after);
        ASSERT_GT(after, kConsoleLead) << "the first boot ended before the folder went";
        EXPECT_EQ(r.status, 7) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(has(r.err, state.string())) << r.err;
        // Neither the next boot nor the summary made a factory device in its place.
        EXPECT_FALSE(fs::exists(state));
    }
}

TEST_F(VantrelSim, SdImageGoneBeforeALaterBootIsAnInputErrorAndThatBootNeverRuns) {
    fs::path state = dir_ / "device", image = dir_ / "card.img", report = dir_ / "report.json";
    write_bytes(dir_ / "script.txt", kLongBack);
    for(const char* quiet : {"", " --quiet"}) {
        SCOPED_TRACE(quiet);
        fs::remove_all(state);
        write_bytes(image, std::string(64 * 1024, '\0'));
        size_t after = 0;
        Result r = run_acting_on_console("--state " + state.string() + " --sd " + image.string() + " --report " +
                                             report.string() + quiet + kTwoBoots + (dir_ / "script.txt").string(),
                                         "Startup complete", [&] { fs::remove(image); }, after);
        ASSERT_GT(after, kConsoleLead) << "the first boot ended before the image went";
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(has(r.err, "cannot read SD image " + image.string())) << r.err;
        const Json json = read_report(report);
        EXPECT_EQ(json["outcome"], "usage-error") << json;
        EXPECT_EQ(json["boot_count"], 1) << json;
        // One start-up on the console: the second boot was refused before the image ran.
        const std::string rtc_up = "[ToviHalRtc] \x1b[0mInit OK";
        EXPECT_EQ(r.out.find(rtc_up), r.out.rfind(rtc_up));
    }
}

// Ctrl-C (SIGINT to the job's process group, as the terminal sends it) during a run paced to
// the wall clock: the boot stops as the device would, and the summary and report are still
// written, saying the run was interrupted.
TEST_F(VantrelSim, InterruptedRunStillWritesItsSummaryAndReport) {
    const fs::path state = dir_ / "device", report = dir_ / "report.json";
    size_t after = 0;
    Result r = run_acting_on_console("--state " + state.string() + " --realtime --until 1h --display none --report " +
                                         report.string(),
                                     "Startup complete", [this] { ::kill(-acting_pid_, SIGINT); }, after);
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_TRUE(has(r.err, "vantrel-sim: interrupted (time) after 1 boot(s)")) << r.err;
    const Json json = read_report(report);
    EXPECT_EQ(json["outcome"], "interrupted") << json;
    EXPECT_EQ(json["exit_status"], 130) << json;
    EXPECT_EQ(json["boots"][0]["end"], "interrupted") << json;
    EXPECT_GE(startup_complete_s(json), 0) << json;
    // The state was saved at the stop: the device boots from it again.
    EXPECT_EQ(run("--state " + state.string() + " --until 1s --display none --quiet").status, 0);
}
