// vantrel-sim's scripts, power cuts and factory radio core, run as a subprocess.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

// `status` stays -1 unless the command exited normally, a value no test expects.
struct Result {
    int status = -1;
    std::string err;
};

using Json = nlohmann::json;

Json read_report(const fs::path& p) {
    std::ifstream in(p);
    return Json::parse(in, nullptr, false);
}

// A file that cannot be opened reads as an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Gives each test an empty directory of its own and runs the simulator from inside it, so scripts,
// reports and state can go by relative names.
class VantrelSimScript : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Test name and process id together keep tests that run at the same time out of each
        // other's files.
        dir_ = fs::temp_directory_path() /
               ("vantrel-sim-script-" + std::string(info->name()) + "-" + std::to_string(getpid()));
        // Clears what an earlier process with the same id may have left.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    Result run(const std::string& args) {
        fs::path err = dir_ / "stderr.txt";
        // The simulator starts only if the change of directory succeeds. Its standard output is
        // dropped, and its error output goes to a file that is read after it ends.
        std::string command = "cd " + dir_.string() + " && " + std::string(VANTREL_SIM) +
                              " --display none --log console.log " + args + " >/dev/null 2>" + err.string();
        int raw = std::system(command.c_str());
        Result r;
        // std::system returns a wait status, not an exit code, so it has to be unpacked first.
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.err = slurp(err);
        return r;
    }
    // Keys reach the firmware: holding Back in the updater restarts the device, a short
    // press does not. `extra` picks the build that runs.
    void keys_reach_the_firmware(const std::string& extra);

    fs::path dir_;
};

} // namespace

TEST_F(VantrelSimScript, BadLinesAreRefusedWithTheirLineNumber) {
    const struct {
        const char* script;
        const char* message;
    } cases[] = {
        {"# fine\n\n1s short ok\nbogus\n", "line 4: "},
        {"1s press\n", "line 1: press needs one key"},
        {"1s press ok up\n", "line 1: press needs one key"},
        {"1s long middle\n", "line 1: long needs one key"},
        {"x1s release back\n", "line 1: 'x1s' is not a time"},
        {"+ power-cut\n", "line 1: '+' is not a time"},
        {"1s power-cut now\n", "line 1: power-cut takes no arguments"},
        {"1s screenshot\n", "line 1: screenshot needs one file name"},
        {"1s\n", "line 1: expected AT ACTION"},
        {"1s jump\n", "line 1: unknown action 'jump'"},
        {"  # comment\n2s sd-insert\n", "line 2: sd-insert needs --sd IMAGE"},
    };
    for(const auto& c : cases) {
        write_text(dir_ / "bad.script", c.script);
        Result r = run("--until 1s --script bad.script");
        EXPECT_EQ(r.status, 2) << c.script;
        EXPECT_TRUE(has(r.err, std::string("bad.script ") + c.message)) << c.script << " -> " << r.err;
        // Exactly one newline means one message, with nothing reported after it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // The script is refused before any state directory appears.
        EXPECT_FALSE(fs::exists(dir_ / "state")) << c.script;
    }
    Result missing = run("--until 1s --script none.script");
    EXPECT_EQ(missing.status, 2);
    EXPECT_TRUE(has(missing.err, "cannot read script none.script")) << missing.err;
}

// A cut ends the boot as a power cut; the next boot starts at that time with what survives
// a power loss (the RTC backup registers: the boot mode stays).
TEST_F(VantrelSimScript, PowerCutBootsAgainFromTheCutTime) {
    write_text(dir_ / "cut.script", "1500ms power-cut\n+1s power-cut   # a second one\n");
    Result r = run("--state state --boot-mode 0 --until 4s --script cut.script --report report.json");
    ASSERT_EQ(r.status, 0) << r.err;
    const Json report = read_report(dir_ / "report.json");
    EXPECT_EQ(report["power_cuts"], 2) << report;
    const struct {
        double start_s, duration_s;
        const char* end;
    } boots[] = {{0, 1.5, "power-cut"}, {1.5, 1, "power-cut"}, {2.5, 1.5, "stopped"}};
    ASSERT_EQ(report["boots"].size(), 3u) << report;
    for(size_t i = 0; i < 3; i++) {
        const Json& boot = report["boots"][i];
        EXPECT_EQ(boot["start_s"], boots[i].start_s) << i << report;
        EXPECT_EQ(boot["duration_s"], boots[i].duration_s) << i << report;
        EXPECT_EQ(boot["end"], boots[i].end) << i << report;
    }
    EXPECT_EQ(report["boots"][0]["power_cut_by"], "script") << report;
    EXPECT_EQ(report["boots"][0]["reset_cause"], "power-cut") << report;
    EXPECT_EQ(report["final_boot_mode"], 0) << report;
    EXPECT_EQ(report["radio"]["mode"], "wireless-stack") << report;
}

// The bound on boots is for restarts the device makes itself: every cut asked for is a boot
// more (10,001 cuts, 1 ms apart, then 1 ms of the last boot).
TEST_F(VantrelSimScript, EveryScriptedCutIsABootBeyondTheRestartBound) {
    std::string script;
    for(int ms = 1; ms <= 10001; ms++) script += std::to_string(ms) + "ms power-cut\n";
    write_text(dir_ / "cuts.script", script);
    Result r = run("--until 10002ms --script cuts.script --log /dev/null");
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 400);
    EXPECT_TRUE(has(r.err, "stop-condition (time) after 10002 boot(s), 10.002 s of virtual time")) << r.err.substr(0, 400);
}

// Screens are taken at their time, in the boot that runs then; a file that cannot be
// written fails the run.
TEST_F(VantrelSimScript, ScreenshotsAtTheirTimes) {
    write_text(dir_ / "shots.script", "500ms screenshot early.pbm\n+1s screenshot late.png\n");
    Result r = run("--until 2s --script shots.script");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(dir_ / "early.pbm").rfind("P4\n128 64\n", 0), 0u);
    EXPECT_EQ(slurp(dir_ / "early.pbm").size(), std::string("P4\n128 64\n").size() + 128 * 64 / 8);
    EXPECT_EQ(slurp(dir_ / "late.png").substr(1, 3), "PNG");

    // Refused before the run, as any unusable file the command line names.
    write_text(dir_ / "shots.script", "500ms screenshot early.pbm\n+1s screenshot no/such/dir.pbm\n");
    fs::remove(dir_ / "early.pbm");
    r = run("--until 1s --script shots.script");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "vantrel-sim: shots.script line 2: cannot write screenshot no/such/dir.pbm: no folder no/such\n");
    EXPECT_FALSE(fs::exists(dir_ / "early.pbm"));
}

// The card's insertions and removals on the run's time line: nothing is read while the slot
// is empty.
TEST_F(VantrelSimScript, SdCardComesAndGoes) {
    ASSERT_EQ(std::system(("mkfs.fat -C " + (dir_ / "sd.img").string() + " 65536 >/dev/null").c_str()), 0);
    const struct {
        const char* script;
        bool read;
    } cases[] = {
        {"0ms sd-remove\n", false},
        {"0ms sd-remove\n1s sd-insert\n", true},
        {"3s sd-remove\n", true},
    };
    for(const auto& c : cases) {
        write_text(dir_ / "sd.script", c.script);
        Result r = run("--sd sd.img --until 3s --script sd.script --report report.json");
        ASSERT_EQ(r.status, 0) << r.err;
        const Json report = read_report(dir_ / "report.json");
        EXPECT_EQ(report["sd_blocks_read"] != 0, c.read) << c.script << report;
    }
}

TEST_F(VantrelSimScript, FactoryRadioOfANewDevice) {
    const struct {
        const char* factory;
        const char* json;
        uint8_t sfsa;
    } cases[] = {
        // FUS alone starts at 0xF4; a stack of the factory one's 38 pages sits right below it.
        {"none", "\"stack_version\": \"none\"", 0xF4},
        {"1.19.1.0.3:2", "\"stack_version\": \"1.19.1.0.3\"", 0xCE},
    };
    for(const auto& c : cases) {
        fs::remove_all(dir_ / "state");
        Result r = run(std::string("--state state --until 100ms --factory-radio ") + c.factory);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string radio = slurp(dir_ / "state" / "radio.json");
        EXPECT_TRUE(has(radio, c.json)) << radio;
        std::string ob = slurp(dir_ / "state" / "option_bytes.bin");
        ASSERT_EQ(ob.size(), 128u);
        EXPECT_EQ(static_cast<uint8_t>(ob[14 * 8]), c.sfsa) << c.factory;
        EXPECT_EQ(static_cast<uint8_t>(ob[14 * 8 + 4]), static_cast<uint8_t>(~c.sfsa)) << c.factory;
    }
    // An existing device keeps its radio core.
    Result r = run("--state state --until 100ms --factory-radio none");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(slurp(dir_ / "state" / "radio.json"), "1.19.1.0.3")) << slurp(dir_ / "state" / "radio.json");
    EXPECT_EQ(run("--factory-radio 1.2.3").status, 2);
}

void VantrelSimScript::keys_reach_the_firmware(const std::string& extra) {
    const struct {
        const char* script;
        const char* first_boot_end;
        const char* reset_cause; // nullptr: no reset
    } cases[] = {
        {"1s long back\n", "reset", "software"},
        {"1s short back\n", "stopped", nullptr},
        {"1s press back\n+1s release back\n", "reset", "software"},
    };
    for(const auto& c : cases) {
        write_text(dir_ / "keys.script", c.script);
        Result r = run("--boot-mode 0 --until 3s --script keys.script --report report.json" + extra);
        ASSERT_EQ(r.status, 0) << r.err;
        const Json report = read_report(dir_ / "report.json");
        const Json& boot = report["boots"][0];
        EXPECT_EQ(boot["end"], c.first_boot_end) << c.script << report;
        EXPECT_EQ(boot.contains("reset_cause"), c.reset_cause != nullptr) << c.script << report;
        if(c.reset_cause) EXPECT_EQ(boot["reset_cause"], c.reset_cause) << c.script << report;
    }
}

TEST_F(VantrelSimScript, KeysReachTheImage) {
    keys_reach_the_firmware("");
}

// The same on the microcontroller image: the buttons' pins and their interrupts through the
// GPIO and EXTI registers.
TEST_F(VantrelSimScript, KeysReachTheMicrocontrollerImage) {
    const std::string image = VANTREL_MCU_IMAGE;
    // The image comes from a separate build, so without it the test is skipped instead of failed.
    if(!fs::exists(image)) GTEST_SKIP() << "no microcontroller image at " << image << " (build the mcu preset first)";
    keys_reach_the_firmware(" --image " + image);
}
