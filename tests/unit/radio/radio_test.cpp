// The radio link against the radio-core model: start and version report, mode switches,
// FUS status, delete and install across device restarts, faults and time limits.
#include <cstring>
#include <string>
#include <vector>

#include "core/check.h"
#include "core/kernel.h"
#include "radio_support.h"
#include "pkg_stack.h"
#include "shci.h"
#include "test_util.h"

namespace {

using test::run_runtime;

// The observer lambda in watch_commands captures nothing, so it reaches the caller's vector
// through this pointer. The vector has to stay alive for as long as commands can still be
// observed.
std::vector<std::string>* commands_seen = nullptr;

// FUS alone on a part whose FUS has answered before.
void fus_alone() {
    // A failing ASSERT leaves only this helper; the lambda that called it carries on.
    ASSERT_TRUE(sim::radio::set_factory("none"));
    sim::radio::State s = sim::radio::state();
    // A part whose FUS was never queried answers its first state query with 0xFF, which the glue
    // reports as an error. Marking FUS as used makes the tests below see its real state from the
    // first query.
    s.fus_used = true;
    sim::radio::set_state(s);
}

void watch_commands(std::vector<std::string>& commands) {
    commands_seen = &commands;
    sim::radio::set_observer([](const std::string& e) {
        // rfind with position 0 is a prefix test. Notes of other kinds, such as the "mm return"
        // ones, are dropped, and the four characters of "cmd " are cut off before the rest is
        // stored.
        if(e.rfind("cmd ", 0) == 0) commands_seen->push_back(e.substr(4));
    });
}

TEST(Radio, StartReportsTheRunningStack) {
    auto run = run_runtime([] {
        ASSERT_TRUE(test::start_radio());
        // The ready event comes about 20 ms after CPU2 is booted.
        EXPECT_GE(test::ms_now(), 20.0);
        // ms_now converts the virtual core's cycle count, not host time, so a window of only 5 ms
        // above the boot delay can be demanded.
        EXPECT_LT(test::ms_now(), 25.0);
        const BleGlueC2Info* c2 = ble_glue_get_c2_info();
        EXPECT_EQ(c2->mode, BleGlueC2ModeStack);
        EXPECT_EQ(c2->VersionMajor, 1);
        EXPECT_EQ(c2->VersionMinor, 17);
        EXPECT_EQ(c2->VersionSub, 3);
        EXPECT_EQ(c2->VersionReleaseType, 2);
        // The factory stack's secure area runs from page 0xCE up to FUS at 0xF4: 244 - 206 = 38
        // pages.
        EXPECT_EQ(c2->MemorySizeFlash, 38);
        EXPECT_EQ(c2->FusVersionMajor, 2);
        EXPECT_EQ(c2->FusVersionMinor, 0);
        // The string joins major, minor and sub version with a letter for the stack type; branch
        // and release type are left out of it.
        EXPECT_STREQ(c2->StackTypeString, "1.17.3:F");
        EXPECT_TRUE(tovi_hal_bt_is_alive());
        // Already there: nothing is sent.
        std::vector<std::string> commands;
        // Watching begins only after the start, so commands sent during start-up don't count. An
        // empty list then means that ensure_c2_mode decided from the known mode alone.
        watch_commands(commands);
        EXPECT_TRUE(tovi_hal_bt_ensure_c2_mode(BleGlueC2ModeStack));
        EXPECT_TRUE(commands.empty());
    });
    EXPECT_RUN_OK(run);
    EXPECT_TRUE(contains(run.output, "[I][Core2] \x1b[0mCore2 started")) << run.output;
    EXPECT_TRUE(contains(run.output, "C2 boot completed, mode: Stack")) << run.output;
    // The 12 pages agree with FUS starting at page 244 of the 256 pages in 1 MiB of flash.
    EXPECT_TRUE(contains(run.output, "Core2: FUS: 2.0.0, mem 0/4, flash 12 pages")) << run.output;
    EXPECT_TRUE(contains(run.output, "Core2: Stack: 1.17.3, branch 0, reltype 2, stacktype 1, flash 38 pages"))
        << run.output;
    EXPECT_TRUE(contains(run.output, "Start BT initialization")) << run.output;
}

TEST(Radio, StackTypeStrings) {
    // Types without a name of their own fall back to upper-case hex with no prefix: 0x1A gives
    // "1A", not "26", and 9 and 0 print as themselves.
    const std::pair<uint8_t, const char*> cases[] = {
        {1, "2.5.1:F"}, {2, "2.5.1:H"}, {3, "2.5.1:L"}, {4, "2.5.1:Be"}, {5, "2.5.1:Ba"},
        {6, "2.5.1:F+"}, {7, "2.5.1:H+"}, {9, "2.5.1:9"}, {0, "2.5.1:0"}, {0x1A, "2.5.1:1A"},
    };
    for(const auto& entry : cases) {
        uint8_t type = entry.first;
        const char* text = entry.second;
        auto run = run_runtime([type, text] {
            // The state is set before start_radio because CPU2 publishes version and type when it
            // boots. Each type therefore needs a run of its own.
            sim::radio::State s;
            s.stack = {2, 5, 1, 0, 0};
            s.stack_type = type;
            sim::radio::set_state(s);
            ASSERT_TRUE(test::start_radio());
            EXPECT_STREQ(ble_glue_get_c2_info()->StackTypeString, text);
        });
        EXPECT_RUN_OK(run);
    }
}

TEST(Radio, FusOnlyDevice) {
    auto run = run_runtime([] {
        fus_alone();
        ASSERT_TRUE(test::start_radio());
        const BleGlueC2Info* c2 = ble_glue_get_c2_info();
        EXPECT_EQ(c2->mode, BleGlueC2ModeFUS);
        EXPECT_EQ(c2->VersionMajor, 0);
        // With no stack installed, free flash reaches up to FUS itself: 0x08000000 + 0xF4 * 4096 =
        // 0x080F4000.
        EXPECT_EQ(tovi_hal_flash_get_free_end_address(), 0x08000000u + 0xF4u * 4096u);
        std::vector<std::string> commands;
        watch_commands(commands);
        // The request is refused on CPU1's side: the command list checked next stays empty, so
        // CPU2 is never asked to start a stack that isn't there.
        EXPECT_EQ(ble_glue_force_c2_mode(BleGlueC2ModeStack), BleGlueCommandResultError);
        EXPECT_TRUE(commands.empty());
        EXPECT_FALSE(tovi_hal_bt_ensure_c2_mode(BleGlueC2ModeStack));
        // Asking for the mode that already runs succeeds, in contrast to the refused switch above.
        EXPECT_EQ(ble_glue_force_c2_mode(BleGlueC2ModeFUS), BleGlueCommandResultOK);
        EXPECT_EQ(ble_glue_fus_get_status(), BleGlueCommandResultOK);
    });
    EXPECT_RUN_OK(run);
    EXPECT_TRUE(contains(run.output, "C2 boot completed, mode: FUS")) << run.output;
    EXPECT_TRUE(contains(run.output, "Stack isn't installed!")) << run.output;
    EXPECT_TRUE(contains(run.output, "[E][ToviHalBt] \x1b[0mFailed to switch C2 mode: 2")) << run.output;
}

TEST(Radio, FusStatusByStateAndError) {
    struct Case {
        uint8_t state, error;
        BleGlueCommandResult result;
    };
    // States 0x10 to 0x3F count as work in progress, 0x00 and 0x40 as done, 0xFF as failure. A
    // nonzero error byte outranks the state: 0x10 with error 1 is an error, although 0x10 alone is
    // ongoing.
    const Case cases[] = {
        {0x00, 0, BleGlueCommandResultOK},    {0x20, 0, BleGlueCommandResultOperationOngoing},
        {0x10, 0, BleGlueCommandResultOperationOngoing}, {0x3F, 0, BleGlueCommandResultOperationOngoing},
        {0x40, 0, BleGlueCommandResultOK},    {0x00, 3, BleGlueCommandResultError},
        {0xFF, 0, BleGlueCommandResultError}, {0x10, 1, BleGlueCommandResultError},
    };
    auto run = run_runtime([&] {
        fus_alone();
        ASSERT_TRUE(test::start_radio());
        for(const auto& c : cases) {
            sim::radio::set_fus_state(c.state, c.error);
            // The casts to int make the stream print numbers; a uint8_t would come out as a
            // character.
            EXPECT_EQ(ble_glue_fus_get_status(), c.result) << int(c.state) << "/" << int(c.error);
        }
    });
    EXPECT_RUN_OK(run);
    EXPECT_TRUE(contains(run.output, "FUS state: 20, error: 0")) << run.output;
    EXPECT_TRUE(contains(run.output, "FUS state: 0, error: 3")) << run.output;
    // The FUS status needs FUS.
    expect_crash(run_runtime([] {
        // The factory device starts in its stack, so the status call ends in a failed check, not
        // in an error result the caller could handle.
        ASSERT_TRUE(test::start_radio());
        ble_glue_fus_get_status();
    }), "tovi_check failed");
}

TEST(Radio, StackToFusAndBackRestartTheDevice) {
    test::SavedDevice device;
    auto to_fus = run_runtime([&] {
        // Has to come first: it loads what the previous run saved and registers the saving at
        // halt. Without it this run would neither continue the last boot nor leave anything for
        // the next one.
        device.boot();
        tovi_log_set_level(ToviLogLevelDebug);
        ASSERT_TRUE(test::start_radio());
        std::vector<std::string> commands;
        watch_commands(commands);
        double start = test::ms_now();
        // This handler is added beside the one from device.boot(); both must run, since the radio
        // state saved by the other is checked after the run.
        vcpu::on_halt([start](int) { std::printf("restart after %.0f ms\n", test::ms_now() - start); });
        // The result is ignored because the call is expected to end in a device restart. The
        // ExitReset check after the run is what notices if it returns instead.
        tovi_hal_bt_ensure_c2_mode(BleGlueC2ModeFUS);
    });
    EXPECT_EQ(to_fus.status, vcpu::ExitReset) << to_fus.output;
    // The running stack answers both FUS state queries with FF. That is no failure here: it is the
    // second query that makes the device restart into FUS.
    EXPECT_TRUE(contains(to_fus.output, "FUS state: FF, error = 0")) << to_fus.output;
    EXPECT_TRUE(contains(to_fus.output, "FUS state#2: FF, error = 0")) << to_fus.output;
    EXPECT_TRUE(contains(to_fus.output, "restart after 100 ms")) << to_fus.output;
    EXPECT_TRUE(contains(device.radio_state(), "\"mode\": \"fus\"")) << device.radio_state();

    auto in_fus = run_runtime([&] {
        device.boot();
        ASSERT_TRUE(test::start_radio());
        EXPECT_EQ(ble_glue_get_c2_info()->mode, BleGlueC2ModeFUS);
        // The installed stack's version is known to FUS, its type only to the stack.
        EXPECT_EQ(ble_glue_get_c2_info()->VersionMinor, 17);
        EXPECT_EQ(ble_glue_fus_wait_operation(), BleGlueCommandResultOK);
        tovi_hal_bt_ensure_c2_mode(BleGlueC2ModeStack);
    });
    EXPECT_EQ(in_fus.status, vcpu::ExitReset) << in_fus.output;
    EXPECT_TRUE(contains(device.radio_state(), "\"mode\": \"wireless-stack\"")) << device.radio_state();

    auto back = run_runtime([&] {
        device.boot();
        ASSERT_TRUE(test::start_radio());
        EXPECT_EQ(ble_glue_get_c2_info()->mode, BleGlueC2ModeStack);
        // The type letter is back in the string because the stack itself is reporting again.
        EXPECT_STREQ(ble_glue_get_c2_info()->StackTypeString, "1.17.3:F");
    });
    EXPECT_RUN_OK(back);
}

TEST(Radio, RestartThatNeverComesIsFatal) {
    expect_crash(run_runtime([] {
        // The model still asks for the restart, but this handler does nothing, so CPU1 keeps
        // running after the switch was requested. The glue must then crash with its message and
        // not go on with CPU2 in an unclear state.
        sim::radio::set_reset_handler([] {});
        ASSERT_TRUE(test::start_radio());
        double start = test::ms_now();
        vcpu::on_halt([start](int) { std::printf("crashed after %.0f ms\n", test::ms_now() - start); });
        tovi_hal_bt_ensure_c2_mode(BleGlueC2ModeFUS);
    }), "Waiting for FUS->radio stack transition");
}

// An old-format light stack 1.17.2.0.3 of 10 pages, and where FUS alone finds it.
const std::vector<uint8_t> kLight = vantrel_pkg::make_stack_file(0x01110203u, 10 * 4096 - 100, false, 3);
// Ten whole pages directly below FUS: 244 - 10 = 234, so the address is 0x080EA000. The file is
// 40,860 bytes long, which rounds up to those ten pages, and an old-format stack needs no extra
// data pages.
constexpr uint32_t kStage = 0x08000000u + (0xF4u - 10u) * 4096u;

TEST(Radio, DeleteThenInstallAcrossRestarts) {
    test::SavedDevice device;
    auto deleted = run_runtime([&] {
        device.boot();
        sim::radio::State s = sim::radio::state();
        // Puts the device into FUS directly, leaving out the two-query switch and its restart.
        s.mode = sim::radio::Mode::Fus;
        sim::radio::set_state(s);
        ASSERT_TRUE(test::start_radio());
        EXPECT_EQ(ble_glue_fus_stack_delete(), BleGlueCommandResultOperationOngoing);
        // The time expected below works out as 38 pages at 22 ms each, 836 ms, plus 100 ms until
        // the restart; the later values allow for polling.
        double start = test::ms_now();
        vcpu::on_halt([start](int) { std::printf("deleted after %.0f ms\n", test::ms_now() - start); });
        ble_glue_fus_wait_operation();
        ADD_FAILURE() << "no restart after the delete";
    });
    EXPECT_EQ(deleted.status, vcpu::ExitReset) << deleted.output;
    EXPECT_TRUE(contains(deleted.output, "Erasing stack")) << deleted.output;
    // State 30 lies in the 0x10 to 0x3F range, so the wait keeps polling until the restart cuts it
    // off.
    EXPECT_TRUE(contains(deleted.output, "FUS state: 30, error: 0")) << deleted.output;
    // The factory stack's 38 pages erased plus 100 ms (to the 20 ms poll).
    EXPECT_TRUE(contains(deleted.output, "deleted after 936 ms") || contains(deleted.output, "deleted after 937 ms") ||
                contains(deleted.output, "deleted after 941 ms") || contains(deleted.output, "deleted after 942 ms"))
        << deleted.output;
    EXPECT_TRUE(contains(device.radio_state(), "\"stack_version\": \"none\"")) << device.radio_state();
    // Each option word takes 8 bytes in the image, so word 14 begins at byte 112. Its low byte is
    // the first secure page, which moves up to FUS once the stack is gone.
    EXPECT_EQ(static_cast<uint8_t>(device.option_bytes()[14 * 8]), 0xF4);

    auto installed = run_runtime([&] {
        device.boot();
        ASSERT_TRUE(test::start_radio());
        EXPECT_EQ(ble_glue_get_c2_info()->mode, BleGlueC2ModeFUS);
        EXPECT_EQ(ble_glue_get_c2_info()->VersionMajor, 0);
        // Staging goes through the flash driver, so it must follow start_radio, which initialises
        // that driver.
        test::stage(kLight, kStage);
        // FUS ignores the addresses: it finds the image by its footer.
        EXPECT_EQ(ble_glue_fus_stack_install(0, 0), BleGlueCommandResultOperationOngoing);
        double start = test::ms_now();
        vcpu::on_halt([start](int) { std::printf("installed after %.0f ms\n", test::ms_now() - start); });
        ble_glue_fus_wait_operation();
        ADD_FAILURE() << "no restart after the install";
    });
    EXPECT_EQ(installed.status, vcpu::ExitReset) << installed.output;
    EXPECT_TRUE(contains(installed.output, "Installing stack")) << installed.output;
    EXPECT_TRUE(contains(installed.output, "FUS state: 10, error: 0")) << installed.output;
    EXPECT_TRUE(contains(installed.output, "installed after ")) << installed.output;
    EXPECT_TRUE(contains(device.radio_state(), "\"stack_version\": \"1.17.2.0.3\"")) << device.radio_state();
    EXPECT_TRUE(contains(device.radio_state(), "\"mode\": \"wireless-stack\"")) << device.radio_state();
    // The secure area now begins at page 234 (0xEA), ten pages below FUS.
    EXPECT_EQ(static_cast<uint8_t>(device.option_bytes()[14 * 8]), 0xF4 - 10);
    std::string flash = device.flash();
    // A missing file reads as an empty string, so the size is asserted before the comparison below
    // looks far into the buffer.
    ASSERT_EQ(flash.size(), 1024u * 1024u);
    // With no stack installed before, the staged place is also the final one, and the image must
    // still be there byte for byte.
    EXPECT_EQ(std::memcmp(flash.data() + (0xF4 - 10) * 4096, kLight.data(), kLight.size()), 0);

    auto running = run_runtime([&] {
        device.boot();
        ASSERT_TRUE(test::start_radio());
        const BleGlueC2Info* c2 = ble_glue_get_c2_info();
        EXPECT_EQ(c2->mode, BleGlueC2ModeStack);
        EXPECT_STREQ(c2->StackTypeString, "1.17.2:L");
        EXPECT_EQ(c2->MemorySizeFlash, 10);
        EXPECT_EQ(tovi_hal_flash_get_free_end_address(), 0x08000000u + (0xF4u - 10u) * 4096u);
    });
    EXPECT_RUN_OK(running);
}

// What FUS refuses ends in its error state, the error byte saying why; nothing installed.
TEST(Radio, BadImagesEndInTheFusErrorState) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, as the damaging lambdas capture nothing.
        void (*damage)(std::vector<uint8_t>&);
        uint8_t error;
    };
    const Case cases[] = {
        {"checksum", [](std::vector<uint8_t>& i) { i[1000] ^= 0x40; }, 2},
        {"trailer magic", [](std::vector<uint8_t>& i) { i[i.size() - 1] ^= 1; }, 1},
        // Without the test tag the file counts as vendor-signed: only its kind is wrong.
        {"a FUS image",
         [](std::vector<uint8_t>& i) {
             // The kind word lies 88 bytes before the end and is little-endian, so these four
             // bytes read as 0x32279221, the kind of a FUS image.
             std::memcpy(&i[i.size() - 88], "\x21\x92\x27\x32", 4);
             std::memset(&i[i.size() - 84], 0, 4);
         },
         3},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case keeps one case's damage out of the next.
        auto image = kLight;
        c.damage(image);
        auto run = run_runtime([&] {
            fus_alone();
            ASSERT_TRUE(test::start_radio());
            test::stage(image, kStage);
            // Even a bad image is accepted at first. FUS looks at it afterwards, so the refusal
            // only shows while waiting for the operation.
            EXPECT_EQ(ble_glue_fus_stack_install(0, 0), BleGlueCommandResultOperationOngoing);
            EXPECT_EQ(ble_glue_fus_wait_operation(), BleGlueCommandResultError);
            EXPECT_EQ(sim::radio::fus_state(), 0xFF);
            EXPECT_EQ(sim::radio::fus_error(), c.error);
            EXPECT_FALSE(sim::radio::state().stack_installed);
            // The free end stays at FUS: a refused image must not move the secure area.
            EXPECT_EQ(tovi_hal_flash_get_free_end_address(), 0x08000000u + 0xF4u * 4096u);
        });
        EXPECT_RUN_OK(run);
        EXPECT_TRUE(contains(run.output, "FUS state: ff, error: " + std::to_string(c.error))) << run.output;
    }
}

TEST(Radio, CommandsOutsideFusFail) {
    auto run = run_runtime([] {
        ASSERT_TRUE(test::start_radio());
        // The stack does not know FUS commands; a failed delete queries FUS once, which needs FUS.
        EXPECT_NE(SHCI_C2_FUS_FwDelete(), SHCI_Success);
        EXPECT_NE(SHCI_C2_FUS_StartWs(), SHCI_Success);
        // A command the stack does know still succeeds, so the two refusals before it left the
        // link usable.
        EXPECT_EQ(SHCI_C2_FLASH_EraseActivity(ERASE_ACTIVITY_ON), SHCI_Success);
    });
    EXPECT_RUN_OK(run);
    auto busy = run_runtime([] {
        ASSERT_TRUE(sim::radio::set_factory("1.17.3.0.2:1"));
        sim::radio::State s = sim::radio::state();
        s.mode = sim::radio::Mode::Fus;
        // Without this, the first state query would answer 0xFF and hide the state of the running
        // delete.
        s.fus_used = true;
        sim::radio::set_state(s);
        ASSERT_TRUE(test::start_radio());
        EXPECT_EQ(ble_glue_fus_stack_delete(), BleGlueCommandResultOperationOngoing);
        // One operation at a time.
        EXPECT_EQ(ble_glue_fus_stack_install(kStage, 0), BleGlueCommandResultError);
    });
    EXPECT_RUN_OK(busy);
    // The delete is still reported as running without an error, although the install was turned
    // down.
    EXPECT_TRUE(contains(busy.output, "FUS state: 30, error: 0")) << busy.output;
}

TEST(Radio, HardFaultIsDetected) {
    // By the 5 s check.
    auto by_timer = run_runtime([] {
        ASSERT_TRUE(test::start_radio());
        sim::radio::hard_fault(0x0802A1B4, 0x08029F01, 0x2003FF80);
        double start = test::ms_now();
        vcpu::on_halt([start](int) { std::printf("detected after %.0f ms\n", test::ms_now() - start); });
        // The main thread only sleeps, long enough for a 5 s check to fall within it. The crash
        // must therefore come from the timer service thread, which the log tag confirms below.
        tovi_delay_ms(10000);
    });
    expect_crash(by_timer, "ST(R) Copro(R) HardFault");
    EXPECT_TRUE(contains(by_timer.output, "core2: hardfaulted.")) << by_timer.output;
    EXPECT_TRUE(contains(by_timer.output, "PC: 802a1b4")) << by_timer.output;
    EXPECT_TRUE(contains(by_timer.output, "LR: 8029f01")) << by_timer.output;
    EXPECT_TRUE(contains(by_timer.output, "SP: 2003ff80")) << by_timer.output;
    EXPECT_TRUE(contains(by_timer.output, "[TimersSrv]")) << by_timer.output;
    // Before a command, at once.
    auto by_command = run_runtime([] {
        ASSERT_TRUE(test::start_radio());
        sim::radio::hard_fault(1, 2, 3);
        double start = test::ms_now();
        vcpu::on_halt([start](int) { std::printf("detected after %.0f ms\n", test::ms_now() - start); });
        // The fault is noticed before the command is sent, hence 0 ms and not the long wait for an
        // answer that SilentCpu2 measures.
        SHCI_C2_FLASH_EraseActivity(ERASE_ACTIVITY_ON);
    });
    expect_crash(by_command, "ST(R) Copro(R) HardFault");
    EXPECT_TRUE(contains(by_command.output, "detected after 0 ms")) << by_command.output;
    // Without a fault the report says so.
    expect_crash(run_runtime([] {
        ASSERT_TRUE(test::start_radio());
        tovi_crash("Other");
    }), "core2: not faulted");
}

TEST(Radio, SilentCpu2) {
    // A command nobody takes: 33 s, then the crash.
    auto command = run_runtime([] {
        ASSERT_TRUE(test::start_radio());
        // Silenced only after a good start, so that the command itself is what runs into the time
        // limit.
        sim::radio::set_answering(false);
        double start = test::ms_now();
        vcpu::on_halt([start](int) { std::printf("gave up after %.0f ms\n", test::ms_now() - start); });
        SHCI_C2_FLASH_EraseActivity(ERASE_ACTIVITY_ON);
    });
    expect_crash(command, "HW_IPCC_SYS_SendCmd timeout");
    EXPECT_TRUE(contains(command.output, "gave up after 33000 ms")) << command.output;
    // No ready event: the start fails and the flash goes without the handshake.
    auto start = run_runtime([] {
        sim::radio::set_answering(false);
        EXPECT_FALSE(test::start_radio(100));
        EXPECT_EQ(ble_glue_get_c2_status(), BleGlueStatusBroken);
        EXPECT_FALSE(tovi_hal_bt_is_alive());
        std::vector<uint8_t> data(16, 0x5A);
        // The write has to return although CPU2 is dead. If the flash driver still sent its
        // commands to CPU2, the run would end in the 33 s timeout crash and fail the check below.
        tovi_hal_flash_program_page(30, data.data(), 16);
    });
    EXPECT_RUN_OK(start);
    EXPECT_TRUE(contains(start.output, "C2 startup failed")) << start.output;
}

} // namespace
