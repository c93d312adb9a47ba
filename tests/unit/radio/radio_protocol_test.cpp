// The radio link against the radio-core model, one row per fact of the vendor's mailbox
// protocol that the link depends on: where answers stand, the device information table of
// FUS, the reference table's place, queues of several packets, which event buffers go back,
// the clock command, FUS's first 0xFF and the place FUS finds a new stack at.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/kernel.h"
#include "core/log.h"
#include "pkg_stack.h"
#include "radio_support.h"
#include "shci.h"
#include "state_device.h"
#include "test_util.h"
#include "tovi_hal_rtc.h"
#include "update_check.h"

namespace {

using test::run_runtime;

// Where the observer puts its lines. It is at namespace scope so that the lambda in watch() can
// reach it without a capture.
std::vector<std::string>* lines_seen = nullptr;

// Collects the radio model's lines into the caller's vector from now on. The vector is not copied,
// so it must outlive the model's activity. A second call redirects the lines to the new vector.
void watch(std::vector<std::string>& lines) {
    lines_seen = &lines;
    sim::radio::set_observer([](const std::string& line) { lines_seen->push_back(line); });
}

// Counts matches of a substring, overlapping ones included, since the search resumes one character
// after each hit: "aa" occurs twice in "aaa". An empty part would match at every position, so the
// test skips it.
size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for(size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// Compares whole lines, unlike count_of: a line that merely contains the text does not count.
bool saw(const std::vector<std::string>& lines, const std::string& line) {
    for(const std::string& l : lines)
        if(l == line) return true;
    return false;
}

// The factory device with option word 13 (IPCCDBA) as given.
void set_ipccdba(uint32_t ipccdba) {
    // Starts from the factory words so that word 13 is the only difference. The cases call this
    // before start_radio, so the new value is in place when the radio starts.
    std::array<uint32_t, 16> words = sim::flash::factory_option_words();
    words[13] = ipccdba;
    sim::flash::load_option_bytes(sim::flash::make_option_bytes(words));
}

// Changes two members of the model's current state and keeps the rest, so it comes after
// set_factory where a case uses both. With fus_used false, FUS answers its first status request
// with 0xFF.
void set_mode(sim::radio::Mode mode, bool fus_used = true) {
    sim::radio::State s = sim::radio::state();
    s.mode = mode;
    s.fus_used = fus_used;
    sim::radio::set_state(s);
}

struct ProtocolCase {
    const char* fact;
    // Returns nothing, as the ASSERT macros require. A failed ASSERT leaves only the body; the
    // checks on the log still follow.
    std::function<void()> body; // runs on a fresh device, the runtime started
    const char* logged; // a line the run must log ("" for none)
    // An exact count: one occurrence too many fails as well.
    size_t times = 1; // how often
};

const ProtocolCase kCases[] = {
    {"a command's answer is read from byte 0 of the command buffer, over its header",
     [] {
         ASSERT_TRUE(sim::radio::set_factory("none"));
         set_mode(sim::radio::Mode::Fus);
         ASSERT_TRUE(test::start_radio());
         // The three settings separate state from error: 0x20 with no error is an operation under
         // way, 0x00 with error 3 is a failure although the state is idle, and 0x00 with 0 is
         // success.
         sim::radio::set_fus_state(0x20, 0);
         EXPECT_EQ(ble_glue_fus_get_status(), BleGlueCommandResultOperationOngoing);
         sim::radio::set_fus_state(0x00, 3);
         EXPECT_EQ(ble_glue_fus_get_status(), BleGlueCommandResultError);
         sim::radio::set_fus_state(0x00, 0);
         EXPECT_EQ(ble_glue_fus_get_status(), BleGlueCommandResultOK);
         EXPECT_EQ(SHCI_C2_FLASH_EraseActivity(ERASE_ACTIVITY_ON), SHCI_Success);
     },
     "FUS state: 0, error: 3"},
    {"under FUS the device information table has FUS's layout, marked by its keyword",
     [] {
         set_mode(sim::radio::Mode::Fus);
         ASSERT_TRUE(test::start_radio());
         const BleGlueC2Info* c2 = ble_glue_get_c2_info();
         EXPECT_EQ(c2->mode, BleGlueC2ModeFUS);
         EXPECT_EQ(c2->FusVersionMajor, 2);
         EXPECT_EQ(c2->VersionMajor, 1);
         EXPECT_EQ(c2->VersionMinor, 17);
         EXPECT_EQ(c2->VersionSub, 3);
         EXPECT_EQ(c2->VersionReleaseType, 2);
         EXPECT_EQ(c2->MemorySizeFlash, 38);
     },
     "Core2: Stack: 1.17.3, branch 0, reltype 2, stacktype 1, flash 38 pages"},
    {"the reference table sits at SRAM2a + 4 x IPCCDBA",
     [] {
         // 4 x 0x40 is 0x100, so the table is expected 0x100 above 0x20030000.
         set_ipccdba(0x40);
         ASSERT_TRUE(test::start_radio());
         EXPECT_EQ(sim::radio::reference_table_address(), 0x20030100u);
         EXPECT_STREQ(ble_glue_get_c2_info()->StackTypeString, "1.17.3:F");
     },
     "C2 boot completed, mode: Stack"},
    {"an IPCCDBA outside the mailbox area leaves CPU2 off",
     [] {
         // 4 x 0x400 is 0x1000, which gives the address 0x20031000 in the expected log line.
         set_ipccdba(0x400);
         std::vector<std::string> lines;
         // Watching starts before the radio, otherwise a "ready Stack" line from the start would
         // go unseen.
         watch(lines);
         EXPECT_FALSE(test::start_radio(100));
         EXPECT_FALSE(tovi_hal_bt_is_alive());
         EXPECT_FALSE(saw(lines, "ready Stack"));
     },
     "IPCC buffer at 0x20031000 is outside the mailbox area: C2 not started"},
    {"queue fields point at list heads: a queue holds several packets",
     [] {
         ASSERT_TRUE(test::start_radio());
         // Sent without a pause so that the packets can stand in the queue together. Each must be
         // logged, hence the count of 3.
         for(int i = 0; i < 3; i++) sim::radio::send_system_event(0x9201, {0});
         tovi_delay_ms(10);
         EXPECT_EQ(ble_glue_get_hardfault_info(), nullptr);
     },
     "Error during initialization", 3},
    {"every event buffer goes back, the spare system buffer too: events never run dry",
     [] {
         ASSERT_TRUE(test::start_radio());
         // Five pool buffers and the spare: three rounds need every one of them back.
         for(int round = 0; round < 3; round++) {
             for(int i = 0; i < 6; i++) sim::radio::send_system_event(0x9299, {static_cast<uint8_t>(i)});
             tovi_delay_ms(10);
         }
         // After 18 events this one has a different code, and its log line shows that events still
         // get through.
         sim::radio::send_system_event(0x9201, {0});
         tovi_delay_ms(10);
     },
     "Error during initialization"},
    {"FUS's ready event buffer is never given back",
     [] {
         set_mode(sim::radio::Mode::Fus);
         ASSERT_TRUE(test::start_radio());
         // Past the 5 s check of the fault record.
         tovi_delay_ms(6000);
         EXPECT_EQ(ble_glue_get_hardfault_info(), nullptr);
     },
     "C2 boot completed, mode: FUS"},
    {"set system clock is 0xFC79 (0xFC6C erases the stack's stored data)",
     [] {
         ASSERT_TRUE(test::start_radio());
         std::vector<std::string> lines;
         // Watching starts after the radio is up, so the lines seen come from the clock command
         // and not from the start.
         watch(lines);
         SHCI_C2_SetSystemClock(1);
         EXPECT_TRUE(saw(lines, "cmd SET_SYSTEM_CLOCK"));
         EXPECT_FALSE(saw(lines, "cmd FLASH_ERASE_DATA"));
     },
     ""},
    {"FUS's first 0xFF: restart and ask again, once",
     [] {
         set_mode(sim::radio::Mode::Fus, false);
         // The note that a retry was made is kept in an RTC register, so the RTC is set up before
         // FUS is asked.
         tovi_hal_rtc_init_early();
         ASSERT_TRUE(test::start_radio());
         EXPECT_EQ(ble_glue_fus_wait_operation(), BleGlueCommandResultRestartPending);
         EXPECT_TRUE(ble_glue_fus_retry_made());
         // The next boot's first answer is FUS's true state.
         EXPECT_EQ(ble_glue_fus_wait_operation(), BleGlueCommandResultOK);
     },
     ""},
    {"a 0xFF from FUS after the restart for it is an error, not another restart",
     [] {
         set_mode(sim::radio::Mode::Fus, false);
         tovi_hal_rtc_init_early();
         // Sets the retry mark by hand, as if the restart for a 0xFF had already happened. The
         // same first 0xFF that gave RestartPending in the case above must now give an error.
         tovi_hal_rtc_set_register(ToviHalRtcRegisterFusRetry, 0x46555331u);
         ASSERT_TRUE(test::start_radio());
         EXPECT_EQ(ble_glue_fus_wait_operation(), BleGlueCommandResultError);
         ble_glue_fus_retry_clear();
         EXPECT_FALSE(ble_glue_fus_retry_made());
     },
     "FUS state: ff, error: ff"},
    {"FUS finds a new stack where the address rule puts it, below itself",
     [] {
         ASSERT_TRUE(sim::radio::set_factory("none"));
         set_mode(sim::radio::Mode::Fus);
         // The install ends in a device restart: here a mark, not the end of the run.
         static bool restarted = false;
         // The handler has no captures, so the flag it sets has to be static.
         sim::radio::set_reset_handler([] { restarted = true; });
         ASSERT_TRUE(test::start_radio());
         // The full BLE stack 1.24.0: 129,460 bytes, new format, 32 pages and 4 for its data.
         const std::vector<uint8_t> image = vantrel_pkg::make_stack_file(0x01180003u, 129460, true, 1);
         const StackFooter footer = vantrel_pkg::read_stack_footer(image);
         const UpdateFlashLayout layout = {0x08000000, 4096, static_cast<uint32_t>(tovi_hal_flash_get_free_end_address()), nullptr};
         const UpdateRadioTarget target = {0x08000000, 4096, update_check_radio_fus_start(&layout, false),
                                           ble_glue_get_c2_info()->FusVersionMajor};
         // Follows the updater's own path: the footer gives the stack's needs, the target gives
         // FUS's start and version, and the result must be page 0xD0, as 0xD0 x 4096 is 0xD0000.
         const uint32_t address = update_check_radio_address(&target, &footer);
         EXPECT_EQ(address, 0x080D0000u);
         test::stage(image, address);
         EXPECT_EQ(ble_glue_fus_stack_install(0, 0), BleGlueCommandResultOperationOngoing);
         // The install only reports that it is under way, so this waits for the restart, at most
         // 1000 x 10 ms of virtual time.
         for(int i = 0; i < 1000 && !restarted; i++) tovi_delay_ms(10);
         EXPECT_TRUE(restarted);
         EXPECT_EQ(sim::radio::last_install_place().found, sim::radio::last_install_place().expected);
         EXPECT_TRUE(sim::radio::state().stack_installed);
         EXPECT_EQ(sim::radio::state().stack.word(), 0x01180003u);
         EXPECT_EQ(sim::flash::secure_start_page(), 0xD0u);
     },
     "Installing stack"},
};

TEST(RadioProtocol, EachFactTheLinkDependsOn) {
    for(const ProtocolCase& c : kCases) {
        SCOPED_TRACE(c.fact);
        auto run = run_runtime([&c] {
            // Set before the body runs, because several expected lines are logged at info level
            // while the radio starts.
            tovi_log_set_level(ToviLogLevelInfo);
            c.body();
        });
        EXPECT_RUN_OK(run);
        EXPECT_FALSE(contains(run.output, "HardFault")) << run.output;
        if(*c.logged) EXPECT_EQ(count_of(run.output, c.logged), c.times) << run.output;
    }
}

} // namespace
