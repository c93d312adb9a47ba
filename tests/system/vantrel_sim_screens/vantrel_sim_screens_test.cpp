// The demo update as a user runs it, seen through its screen: the stage screenshots and the
// frame counts of the report; and the terminal keys that drive the buttons.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <png.h>

#include "sim_keyboard.h"

namespace fs = std::filesystem;

namespace {

// Returns an empty string for a file that cannot be opened, so a missing report shows up as a
// failed match in the tests.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A gray PNG as rows of 0/255 samples; empty when it is not one.
struct Picture {
    // Both stay 0 when reading fails, which the size checks in the tests then catch.
    unsigned width = 0, height = 0;
    std::vector<std::vector<uint8_t>> rows;
};

// Reads the file in the two steps of libpng's simplified interface. The format is set between
// them: the first step fills in the file's own format, and the buffer size and the conversion to
// one gray byte per pixel both depend on the value set here. A failure in either step returns the
// empty picture.
Picture read_png(const fs::path& path) {
    Picture pic;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if(!png_image_begin_read_from_file(&image, path.c_str())) return pic;
    image.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> buffer(PNG_IMAGE_SIZE(image));
    if(!png_image_finish_read(&image, nullptr, buffer.data(), 0, nullptr)) return pic;
    pic.width = image.width;
    pic.height = image.height;
    for(unsigned y = 0; y < pic.height; y++)
        pic.rows.emplace_back(buffer.begin() + y * pic.width, buffer.begin() + (y + 1) * pic.width);
    return pic;
}

// The device pixel (x, y) of a 4x screenshot is dark.
bool dark(const Picture& p, unsigned x, unsigned y) { return p.rows[y * 4][x * 4] < 128; }

// The box of the progress bar in device pixels, edges included: columns 42 to 121 are 80 pixels
// and rows 29 to 37 are 9.
bool in_progress_bar(unsigned x, unsigned y) { return x >= 42 && x <= 121 && y >= 29 && y <= 37; }

// One demo run shared by the tests below (it takes a few seconds).
class DemoScreens : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. The results are static because GoogleTest
    // builds a new fixture object for each test. A failed demo is only recorded here; the tests
    // assert status_ before they look at the files.
    static void SetUpTestSuite() {
        work_ = fs::temp_directory_path() / ("vantrel-sim-screens-" + std::to_string(getpid()));
        // The output file lies beside the work directory, not in it: the shell opens it before the
        // demo starts, when that directory need not exist yet.
        const std::string command = std::string(DEMO_UPDATE) + " " + BUILD_DIR + " " + work_.string() + " >" +
                                    (work_.string() + ".out") + " 2>&1";
        const int raw = std::system(command.c_str());
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        summary_ = slurp(work_.string() + ".out");
    }
    static void TearDownTestSuite() {
        fs::remove_all(work_);
        fs::remove(work_.string() + ".out");
    }
    // Lists the screenshots by name, since a directory iterator has no defined order. The
    // two-digit numbers make name order equal stage order up to 99. A missing directory throws, so
    // callers check status_ first.
    static std::vector<fs::path> shots() {
        std::vector<fs::path> files;
        for(const auto& e : fs::directory_iterator(work_ / "screens")) files.push_back(e.path());
        std::sort(files.begin(), files.end());
        return files;
    }
    static fs::path work_;
    // Stays -1 when the demo did not exit normally, so a run ended by a signal cannot pass for
    // success.
    static int status_;
    static std::string summary_;
};
fs::path DemoScreens::work_;
int DemoScreens::status_ = -1;
std::string DemoScreens::summary_;

TEST_F(DemoScreens, EachStageIsOneCompleteDistinctPicture) {
    ASSERT_EQ(status_, 0) << summary_;
    const std::vector<fs::path> files = shots();
    // Every boot shows at least its status bar, the waiting screen and a stage.
    ASSERT_GE(files.size(), 5u * 3);
    // Has no rows until the first file is done, which is how the loop knows that there is nothing
    // to compare with yet.
    Picture previous;
    for(size_t i = 0; i < files.size(); i++) {
        char name[32];
        // Numbers start at 1 and must have no gap: the file at index 0 has to be stage-01.png.
        std::snprintf(name, sizeof name, "stage-%02zu.png", i + 1);
        EXPECT_EQ(files[i].filename(), name);
        const Picture pic = read_png(files[i]);
        // The two size checks also guard dark(), which does not check its indexes: device pixel
        // (127, 63) reads sample 508 of row 252.
        ASSERT_EQ(pic.width, 512u) << files[i];
        ASSERT_EQ(pic.height, 256u) << files[i];
        // `outside_bar` ignores differences within the progress bar, so two pictures that differ
        // only in how far the bar has got count as the same stage and fail.
        bool any = false, outside_bar = false;
        for(unsigned y = 0; y < 64; y++)
            for(unsigned x = 0; x < 128; x++) {
                any = any || dark(pic, x, y);
                if(!previous.rows.empty() && !in_progress_bar(x, y) && dark(pic, x, y) != dark(previous, x, y))
                    outside_bar = true;
            }
        EXPECT_TRUE(any) << files[i] << " is blank";
        if(!previous.rows.empty()) {
            EXPECT_TRUE(outside_bar) << files[i] << " shows the stage before it again";
        }
        previous = pic;
    }
}

TEST_F(DemoScreens, StagesShowTheUpdaterScreenAndNoTornFrame) {
    ASSERT_EQ(status_, 0) << summary_;
    // The updater screen's frame of the progress bar (its rounded corners left out) is
    // complete wherever the "UPDATING" title is: a frame caught half sent would show one
    // without the other.
    size_t updater_screens = 0;
    for(const fs::path& f : shots()) {
        const Picture pic = read_png(f);
        ASSERT_EQ(pic.height, 256u);
        bool title = false;
        // Looks for a dark pixel on one row across the title's place. Pictures without one are
        // other screens and are skipped.
        for(unsigned x = 55; x < 100; x++) title = title || dark(pic, x, 16);
        if(!title) continue;
        updater_screens++;
        bool frame = true;
        // Rows 29 and 37 are the top and bottom edges of the bar's frame. Three columns are left
        // out at either end for the corners: 42 + 3 = 45 and 121 - 3 = 118.
        for(unsigned x = 45; x <= 118; x++) frame = frame && dark(pic, x, 29) && dark(pic, x, 37);
        EXPECT_TRUE(frame) << f;
        bool status_text = false;
        for(unsigned y = 51; y < 64; y++)
            for(unsigned x = 0; x < 128; x++) status_text = status_text || dark(pic, x, y);
        EXPECT_TRUE(status_text) << f;
    }
    // Without this minimum the test would pass when no picture had the title and the loop had
    // checked nothing.
    EXPECT_GE(updater_screens, 10u);
}

TEST_F(DemoScreens, ReportCountsTheFramesOfEachBootAndListsTheStages) {
    ASSERT_EQ(status_, 0) << summary_;
    const nlohmann::json report = nlohmann::json::parse(slurp(work_ / "report.json"));
    const unsigned long total = report["display_frames"];
    unsigned long sum = 0;
    for(const nlohmann::json& boot : report["boots"]) {
        const unsigned long n = boot["display_frames"];
        EXPECT_GT(n, 0u); // every boot draws the GUI
        sum += n;
    }
    // FUS switch, FUS's first answer asked again, delete, install, option-byte load, firmware.
    EXPECT_EQ(report["boots"].size(), 6u);
    EXPECT_EQ(sum, total);
    // At least one frame per stage written, and every stage's file listed.
    EXPECT_GE(total, shots().size());
    std::vector<std::string> listed = report["stage_screenshots"], written;
    for(const fs::path& f : shots()) written.push_back(f.string());
    EXPECT_EQ(listed, written);
    EXPECT_NE(summary_.find("screen redraws:       " + std::to_string(total) + " frames"), std::string::npos) << summary_;
    EXPECT_NE(summary_.find("screenshots:          " + std::to_string(shots().size()) + " stages"), std::string::npos);
}

using sim::Button;
using sim::KeyPress;

// One decoder run. An empty string among the chunks is no input but stands for a flush, the point
// where the decoder is told that nothing more follows.
struct KeyCase {
    const char* name;
    std::vector<std::string> chunks; // read one after another
    std::vector<KeyPress> expected;
};

TEST(TerminalKeys, DecodeToButtons) {
    // An escape byte is ambiguous, as it is both the Back key and the start of an arrow sequence.
    // The cases pin down how that is settled: a flush or an ordinary key behind it makes it Back,
    // while a sequence cut into several reads still gives a single arrow.
    const std::vector<KeyCase> cases = {
        {"arrows", {"\033[A\033[B\033[D\033[C"},
         {{Button::Up, false}, {Button::Down, false}, {Button::Left, false}, {Button::Right, false}}},
        {"application-mode arrows", {"\033OA\033OD"}, {{Button::Up, false}, {Button::Left, false}}},
        {"enter and backspace", {"\r\n\177\b"},
         {{Button::Ok, false}, {Button::Ok, false}, {Button::Back, false}, {Button::Back, false}}},
        {"shift-arrows are long", {"\033[1;2A\033[1;2C"}, {{Button::Up, true}, {Button::Right, true}}},
        {"letters short, capitals long", {"udlrkbUDLRKB"},
         {{Button::Up, false}, {Button::Down, false}, {Button::Left, false}, {Button::Right, false},
          {Button::Ok, false}, {Button::Back, false}, {Button::Up, true}, {Button::Down, true},
          {Button::Left, true}, {Button::Right, true}, {Button::Ok, true}, {Button::Back, true}}},
        {"a sequence split over reads", {"\033", "[", "1;2", "B"}, {{Button::Down, true}}},
        {"escape alone, then nothing", {"\033", ""}, {{Button::Back, false}}},
        {"escape before another key", {"\033k"}, {{Button::Back, false}, {Button::Ok, false}}},
        {"unknown keys and sequences dropped", {"xyz 1\t\033[5~\033[1;5A\033[Z\033[H", "\001"}, {}},
        {"control-modified arrows dropped, the next key kept", {"\033[1;5D\r"}, {{Button::Ok, false}}},
    };
    for(const KeyCase& c : cases) {
        // A fresh decoder for each case, so an unfinished sequence cannot leak into the next one.
        sim::KeyDecoder decoder;
        std::vector<KeyPress> got;
        for(const std::string& chunk : c.chunks) {
            if(chunk.empty()) decoder.flush(got);
            else decoder.feed(chunk, got);
        }
        // Must stop the test on a mismatch, because the loop below indexes both lists by the same
        // number.
        ASSERT_EQ(got.size(), c.expected.size()) << c.name;
        for(size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].button, c.expected[i].button) << c.name << " #" << i;
            EXPECT_EQ(got[i].long_press, c.expected[i].long_press) << c.name << " #" << i;
        }
    }
}

TEST(TerminalKeys, EndlessGarbageNeverGrowsTheBuffer) {
    sim::KeyDecoder decoder;
    std::vector<KeyPress> got;
    // Opens a sequence that the loop then feeds 8000 bytes of parameters, without the final letter
    // that would end it.
    decoder.feed("\033[", got);
    for(int i = 0; i < 1000; i++) decoder.feed("1;1;1;1;", got);
    EXPECT_TRUE(got.empty());
    // Were the decoder still inside the sequence, this letter would be taken as its final byte and
    // no key would come out.
    decoder.feed("k", got); // the junk was dropped: an ordinary key works again
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].button, Button::Ok);
}

} // namespace
