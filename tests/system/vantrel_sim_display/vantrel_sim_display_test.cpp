// vantrel-sim's screen output as a user sees it: the terminal drawing and the screenshot
// files.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Reads the file in binary mode so that image bytes come back unchanged. A file that cannot be
// opened gives an empty string, not an error.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Counts matches that do not overlap, because the search goes on behind the match just found.
// `part` must not be empty: the search would then find the same place forever.
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for(size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) n++;
    return n;
}

class SimDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name and process id keep test processes running side by side out of one
        // another's directories; the removal below clears what an earlier process with the same id
        // may have left.
        dir_ = fs::temp_directory_path() /
               ("vantrel-sim-display-" + std::string(info->name()) + "-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Runs the simulator through the shell and returns its exit code, or -1 when it did not exit
    // normally, for example when a signal ended it. `args` is pasted in unquoted, so the shell
    // splits it and interprets its quotes. The redirections overwrite the output files, so out()
    // shows the latest run only.
    int run(const std::string& args) {
        const std::string command = std::string(VANTREL_SIM) + " --quiet --until 1s --log " + (dir_ / "log.txt").string() +
                                    " " + args + " >" + (dir_ / "stdout.txt").string() + " 2>" +
                                    (dir_ / "stderr.txt").string();
        const int raw = std::system(command.c_str());
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    std::string out() { return slurp(dir_ / "stdout.txt"); }
    fs::path dir_;
};

TEST_F(SimDisplay, PbmScreenshotIsTheScreenAtItsSize) {
    const fs::path shot = dir_ / "screen.pbm";
    ASSERT_EQ(run("--display none --screenshot " + shot.string()), 0) << slurp(dir_ / "stderr.txt");
    const std::string pbm = slurp(shot);
    const std::string header = "P4\n128 64\n";
    // One bit per pixel: 128 / 8 = 16 bytes a row, times 64 rows, is 1024 bytes after the 10-byte
    // header.
    ASSERT_EQ(pbm.size(), header.size() + 128 / 8 * 64);
    EXPECT_EQ(pbm.substr(0, header.size()), header);
    // The GUI has drawn something (its status bar) by then.
    EXPECT_NE(pbm.find_first_not_of('\0', header.size()), std::string::npos);
    EXPECT_EQ(out(), ""); // nothing drawn with --display none
}

TEST_F(SimDisplay, PngScreenshotIsScaledUp) {
    const fs::path shot = dir_ / "screen.png";
    ASSERT_EQ(run("--display none --screenshot " + shot.string()), 0) << slurp(dir_ / "stderr.txt");
    const std::string png = slurp(shot);
    // The reads below go up to byte 23: 8 bytes of signature, 4 of chunk length, 4 of chunk type,
    // then width and height of 4 bytes each.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // Reads a big-endian number. The cast to uint8_t comes first because a plain char may be
    // signed, and a byte of 0x80 or more would then spread ones over the higher bits.
    auto be32 = [&png](size_t at) {
        return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
               (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
    };
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    // Four times the 128x64 screen in both directions.
    EXPECT_EQ(be32(16), 512u);
    EXPECT_EQ(be32(20), 256u);
}

TEST_F(SimDisplay, AsciiDrawsHalfBlockFramesWhenTheScreenChanges) {
    ASSERT_EQ(run("--display ascii"), 0) << slurp(dir_ / "stderr.txt");
    const std::string text = out();
    // The top left corner occurs once in a frame, so it serves as the frame counter for the checks
    // below.
    const size_t frames = count(text, "\u250c");
    EXPECT_GE(frames, 1u);
    EXPECT_EQ(count(text, "\u2518\n"), frames);
    // Each frame: top and bottom border and 32 lines of two pixel rows each.
    EXPECT_EQ(count(text, "\u2502\n"), frames * 32);
    EXPECT_NE(text.find("\u2580"), std::string::npos);
}

// The microcontroller image draws the same screen on the terminal: the display's frames
// reach it through the SPI and GPIO registers.
TEST_F(SimDisplay, AsciiScreenOfTheMicrocontrollerImageIsTheHostBuilds) {
    const std::string image = VANTREL_MCU_IMAGE;
    if(!fs::exists(image)) GTEST_SKIP() << "no microcontroller image at " << image << " (build the mcu preset first)";
    auto last_frame = [](const std::string& text) {
        const size_t at = text.rfind("\u250c");
        return at == std::string::npos ? std::string() : text.substr(at);
    };
    ASSERT_EQ(run("--display ascii"), 0) << slurp(dir_ / "stderr.txt");
    // The host's frame has to be kept before the second run, which overwrites stdout.txt.
    const std::string host = last_frame(out());
    ASSERT_EQ(run("--display ascii --image " + image), 0) << slurp(dir_ / "stderr.txt");
    const std::string text = out();
    EXPECT_EQ(count(text, "\u2502\n"), count(text, "\u250c") * 32);
    // last_frame() gives an empty string when no frame was drawn, and two empty strings would pass
    // the comparison below.
    EXPECT_NE(host, "");
    EXPECT_EQ(last_frame(text), host);
}

TEST_F(SimDisplay, BadDisplayOptionsAreUsageErrors) {
    EXPECT_EQ(run("--display colour"), 2);
    // The shell strips the quotes, so the program receives an empty file name as the argument.
    EXPECT_EQ(run("--screenshot ''"), 2);
}

} // namespace
