// vantrel-sim as a subprocess: console, stop conditions, report, state directory and the
// handling of bad command lines and bad state files.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <gtest/gtest.h>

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

    fs::path dir_;
};

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

uint32_t reg(const std::string& rtc, int index) {
    uint32_t v = 0;
    for(int i = 0; i < 4; i++) v |= static_cast<uint32_t>(static_cast<uint8_t>(rtc[index * 4 + i])) << (8 * i);
    return v;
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
                              "--display-type", "--boot-mode", "flash.bin", "option_bytes.bin", "otp.bin", "rtc.bin",
                              "Exit status"})
        EXPECT_TRUE(has(r.out, option)) << option;
}

TEST_F(VantrelSim, FactoryStateFiles) {
    fs::path state = dir_ / "device";
    Result r = run("--state " + state.string() + " --until 1s --otp-target 9 --display-type mgg --boot-mode 2");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fs::file_size(state / "flash.bin"), 1024u * 1024u);
    EXPECT_EQ(fs::file_size(state / "option_bytes.bin"), 128u);
    EXPECT_EQ(fs::file_size(state / "rtc.bin"), 80u);
    std::string flash = slurp(state / "flash.bin");
    EXPECT_EQ(flash.find_first_not_of('\xFF'), std::string::npos);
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
    std::string json = slurp(report);
    EXPECT_TRUE(has(json, "\"final_boot_mode\": 4")) << json;
    EXPECT_TRUE(has(json, "\"hand_orient\": true")) << json;
    EXPECT_TRUE(has(json, "\"update_folder_index\": 42")) << json;
    // The calendar went on from where the first run left it (each start-up restarts the
    // calendar's prescaler, so a second is counted only after a whole second of it).
    EXPECT_TRUE(has(slurp(state / "rtc_clock.txt"), "calendar=2026-01-01 12:00:02"));
}

TEST_F(VantrelSim, UntilResetAndTheReport) {
    fs::path report = dir_ / "report.json";
    Result r = run("--until reset --lse-fault dead --report " + report.string());
    ASSERT_EQ(r.status, 0) << r.err;
    std::string json = slurp(report);
    EXPECT_TRUE(has(json, "\"outcome\": \"stop-condition\"")) << json;
    EXPECT_TRUE(has(json, "\"reset_count\": 1")) << json;
    EXPECT_TRUE(has(json, "\"reset_cause\": \"software\"")) << json;
    EXPECT_TRUE(has(json, "\"light_sequences\": [\"rgb R\", \"rgb R.r.R.r.R.r\"]")) << json;
    EXPECT_TRUE(has(json, "\"heap_total_bytes\": 75760")) << json;
    EXPECT_TRUE(has(json, "\"heap_min_free_bytes\": ")) << json;
    EXPECT_TRUE(has(json, "\"crash_message\": null")) << json;
    // The backup domain was reset twice: no valid header is left for the next boot.
    EXPECT_TRUE(has(json, "\"header_valid\": false")) << json;
}

TEST_F(VantrelSim, ResetBootsAgainInACleanImage) {
    fs::path report = dir_ / "report.json";
    // The first boot resets after the fast red blink; the second finds a cleared backup domain
    // (boot mode Normal) and starts up.
    Result r = run("--until 5s --lse-fault dead --report " + report.string());
    ASSERT_EQ(r.status, 0) << r.err;
    std::string json = slurp(report);
    EXPECT_TRUE(has(json, "\"boot_count\": 2")) << json;
    EXPECT_TRUE(has(r.out, "Boot mode 0, starting services")) << r.out;
    Result normal = run("--until normal-boot --lse-fault dead");
    EXPECT_EQ(normal.status, 0) << normal.err;
    EXPECT_TRUE(has(normal.err, "stop-condition (normal-boot) after 1 boot(s)")) << normal.err;
}

TEST_F(VantrelSim, TimeLimitHasItsOwnStatus) {
    // The LSE polls take 300 ms before the reset comes.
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
    EXPECT_TRUE(has(slurp(log), "Startup complete"));
}

TEST_F(VantrelSim, BadCommandLines) {
    for(const char* args : {"--bogus", "--until", "--until tomorrow", "--boot-mode 5", "--otp-target 256",
                            "--display-type lcd", "--max-time 0", "--until 2h --max-time 1h", "--state",
                            "--realtime=yes", "--lse-fault maybe"}) {
        Result r = run(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << ": " << r.err;
        EXPECT_TRUE(has(r.err, "vantrel-sim: ")) << r.err;
    }
}

TEST_F(VantrelSim, BadStateFilesAreRefusedAndLeftAlone) {
    fs::path state = dir_ / "device";
    ASSERT_EQ(run("--state " + state.string() + " --until 1s").status, 0);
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
        {"radio.json", "not json"},
    };
    for(const Case& c : cases) {
        fs::path file = state / c.file;
        std::string original = slurp(file);
        write_bytes(file, c.contents);
        Result r = run("--state " + state.string() + " --until 1s");
        EXPECT_EQ(r.status, 7) << c.file << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(has(r.err, c.file)) << r.err;
        EXPECT_EQ(slurp(file), c.contents) << c.file;
        for(const Case& other : cases)
            if(std::string(other.file) != c.file) EXPECT_TRUE(fs::exists(state / other.file));
        write_bytes(file, original);
    }
    // A state file that cannot be read as a file.
    fs::remove(state / "rtc.bin");
    fs::create_directory(state / "rtc.bin");
    EXPECT_EQ(run("--state " + state.string() + " --until 1s").status, 7);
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
