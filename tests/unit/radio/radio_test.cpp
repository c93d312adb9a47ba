// The radio link against the radio-core model: start and version report, mode switches,
// FUS status, delete and install across device restarts, faults and time limits.
#include <cstring>
#include <string>
#include <vector>

#include "core/check.h"
#include "core/kernel.h"
#include "radio_support.h"
#include "shci.h"
#include "test_util.h"

namespace {

using test::run_runtime;

// Points at the vector of the test that called watch_commands; that vector has to outlive the
// radio events it collects.
std::vector<std::string>* commands_seen = nullptr;

void watch_commands(std::vector<std::string>& commands) {
    commands_seen = &commands;
    sim::radio::set_observer([](const std::string& e) {
        if(e.rfind("cmd ", 0) == 0) commands_seen->push_back(e.substr(4));
    });
}

// The report comes from the model's default state, a 1.13.3 stack of type 1 on 43 pages; the
// fields and the log lines checked at the end must agree.
TEST(Radio, StartReportsTheRunningStack) {
    auto run = run_runtime([] {
        ASSERT_TRUE(test::start_radio());
        // The ready event comes about 20 ms after CPU2 is booted.
        EXPECT_GE(test::ms_now(), 20.0);
        // ms_now counts from the device's start, so this leaves less than 5 ms for everything
        // besides CPU2's boot.
        EXPECT_LT(test::ms_now(), 25.0);
        const BleGlueC2Info* c2 = ble_glue_get_c2_info();
        EXPECT_EQ(c2->mode, BleGlueC2ModeStack);
        EXPECT_EQ(c2->VersionMajor, 1);
        EXPECT_EQ(c2->VersionMinor, 13);
        EXPECT_EQ(c2->VersionSub, 3);
        EXPECT_EQ(c2->VersionReleaseType, 2);
        EXPECT_EQ(c2->MemorySizeFlash, 43);
        EXPECT_EQ(c2->FusVersionMajor, 1);
        EXPECT_EQ(c2->FusVersionMinor, 2);
        EXPECT_STREQ(c2->StackTypeString, "1.13.3:F");
        EXPECT_TRUE(tovi_hal_bt_is_alive());
        // Already there: nothing is sent.
        std::vector<std::string> commands;
        watch_commands(commands);
        EXPECT_TRUE(tovi_hal_bt_ensure_c2_mode(BleGlueC2ModeStack));
        EXPECT_TRUE(commands.empty());
    });
    EXPECT_RUN_OK(run);
    EXPECT_TRUE(contains(run.output, "[I][Core2] \x1b[0mCore2 started")) << run.output;
    EXPECT_TRUE(contains(run.output, "C2 boot completed, mode: Stack")) << run.output;
    EXPECT_TRUE(contains(run.output, "Core2: FUS: 1.2.0, mem 0/4, flash 6 pages")) << run.output;
    EXPECT_TRUE(contains(run.output, "Core2: Stack: 1.13.3, branch 0, reltype 2, stacktype 1, flash 43 pages"))
        << run.output;
    EXPECT_TRUE(contains(run.output, "Start BT initialization")) << run.output;
}

// A known type puts a letter code after the version; 0, 9 and 0x1A have none and appear as a hex
// number, so 0x1A ends in 1A and not 26. Each type gets its own child, because the string comes
// from the report CPU2 gives at its start.
TEST(Radio, StackTypeStrings) {
    const std::pair<uint8_t, const char*> cases[] = {
        {1, "2.5.1:F"}, {2, "2.5.1:H"}, {3, "2.5.1:L"}, {4, "2.5.1:Be"}, {5, "2.5.1:Ba"},
        {6, "2.5.1:F+"}, {7, "2.5.1:H+"}, {9, "2.5.1:9"}, {0, "2.5.1:0"}, {0x1A, "2.5.1:1A"},
    };
    for(const auto& entry : cases) {
        uint8_t type = entry.first;
        const char* text = entry.second;
        auto run = run_runtime([type, text] {
            sim::radio::State s;
            s.stack = {2, 5, 1, 0, 0};
            s.stack_type = type;
            // Has to come before start_radio, which reads the report.
            sim::radio::set_state(s);
            ASSERT_TRUE(test::start_radio());
            EXPECT_STREQ(ble_glue_get_c2_info()->StackTypeString, text);
        });
        EXPECT_RUN_OK(run);
    }
}

// Without a stack CPU2 comes up in FUS, and a request for stack mode must fail rather than restart
// the device.
TEST(Radio, FusOnlyDevice) {
    auto run = run_runtime([] {
        ASSERT_TRUE(sim::radio::set_factory("none"));
        ASSERT_TRUE(test::start_radio());
        const BleGlueC2Info* c2 = ble_glue_get_c2_info();
        EXPECT_EQ(c2->mode, BleGlueC2ModeFUS);
        EXPECT_EQ(c2->VersionMajor, 0);
        // 1 MiB of flash is 256 pages of 4096 bytes. FUS keeps the top 6, so free flash ends at
        // page 250, address 0x080FA000.
        EXPECT_EQ(tovi_hal_flash_get_free_end_address(), 0x08000000u + 250u * 4096u);
        std::vector<std::string> commands;
        watch_commands(commands);
        EXPECT_EQ(ble_glue_force_c2_mode(BleGlueC2ModeStack), BleGlueCommandResultError);
        // No command reaches CPU2, so the refusal is decided on the firmware's side.
        EXPECT_TRUE(commands.empty());
        EXPECT_FALSE(tovi_hal_bt_ensure_c2_mode(BleGlueC2ModeStack));
        EXPECT_EQ(ble_glue_force_c2_mode(BleGlueC2ModeFUS), BleGlueCommandResultOK);
        EXPECT_EQ(ble_glue_fus_get_status(), BleGlueCommandResultOK);
    });
    EXPECT_RUN_OK(run);
    EXPECT_TRUE(contains(run.output, "C2 boot completed, mode: FUS")) << run.output;
    EXPECT_TRUE(contains(run.output, "Stack isn't installed!")) << run.output;
    EXPECT_TRUE(contains(run.output, "[E][ToviHalBt] \x1b[0mFailed to switch C2 mode: 2")) << run.output;
}

// A non-zero error outweighs the state: 0x10 with error 1 is an error, while 0x10 with error 0 is
// an operation in progress. With error 0, the tried values from 0x10 to 0x3F mean ongoing, 0x00
// and 0x40 mean OK, and 0xFF is an error by itself.
TEST(Radio, FusStatusByStateAndError) {
    struct Case {
        uint8_t state, error;
        BleGlueCommandResult result;
    };
    const Case cases[] = {
        {0x00, 0, BleGlueCommandResultOK},    {0x20, 0, BleGlueCommandResultOperationOngoing},
        {0x10, 0, BleGlueCommandResultOperationOngoing}, {0x3F, 0, BleGlueCommandResultOperationOngoing},
        {0x40, 0, BleGlueCommandResultOK},    {0x00, 3, BleGlueCommandResultError},
        {0xFF, 0, BleGlueCommandResultError}, {0x10, 1, BleGlueCommandResultError},
    };
    auto run = run_runtime([&] {
        ASSERT_TRUE(sim::radio::set_factory("none"));
        ASSERT_TRUE(test::start_radio());
        for(const auto& c : cases) {
            sim::radio::set_fus_state(c.state, c.error);
            EXPECT_EQ(ble_glue_fus_get_status(), c.result) << int(c.state) << "/" << int(c.error);
        }
    });
    EXPECT_RUN_OK(run);
    EXPECT_TRUE(contains(run.output, "FUS state: 20, error: 0")) << run.output;
    EXPECT_TRUE(contains(run.output, "FUS state: 0, error: 3")) << run.output;
    // The FUS status needs FUS.
    expect_crash(run_runtime([] {
        ASSERT_TRUE(test::start_radio());
        ble_glue_fus_get_status();
    }), "tovi_check failed");
}

// Three boots, each a child process, joined by SavedDevice: boot() loads what the previous child
// left and saves again at halt. A mode switch ends its child with a reset, so those runs are
// checked for ExitReset instead of a normal end.
TEST(Radio, StackToFusAndBackRestartTheDevice) {
    test::SavedDevice device;
    auto to_fus = run_runtime([&] {
        device.boot();
        tovi_log_set_level(ToviLogLevelDebug);
        ASSERT_TRUE(test::start_radio());
        std::vector<std::string> commands;
        watch_commands(commands);
        double start = test::ms_now();
        // This handler runs beside the one boot() registered, not in place of it: the radio state
        // read after this run still has to be saved.
        vcpu::on_halt([start](int) { std::printf("restart after %.0f ms\n", test::ms_now() - start); });
        tovi_hal_bt_ensure_c2_mode(BleGlueC2ModeFUS);
    });
    EXPECT_EQ(to_fus.status, vcpu::ExitReset) << to_fus.output;
    // The running stack answers both FUS queries with FF and error 0; the restart follows 100 ms
    // after the request.
    EXPECT_TRUE(contains(to_fus.output, "FUS state: FF, error = 0")) << to_fus.output;
    EXPECT_TRUE(contains(to_fus.output, "FUS state#2: FF, error = 0")) << to_fus.output;
    EXPECT_TRUE(contains(to_fus.output, "restart after 100 ms")) << to_fus.output;
    EXPECT_TRUE(contains(device.radio_state(), "mode=fus")) << device.radio_state();

    auto in_fus = run_runtime([&] {
        device.boot();
        ASSERT_TRUE(test::start_radio());
        EXPECT_EQ(ble_glue_get_c2_info()->mode, BleGlueC2ModeFUS);
        // The installed stack's version is known to FUS, its type only to the stack.
        EXPECT_EQ(ble_glue_get_c2_info()->VersionMinor, 13);
        EXPECT_EQ(ble_glue_fus_wait_operation(), BleGlueCommandResultOK);
        tovi_hal_bt_ensure_c2_mode(BleGlueC2ModeStack);
    });
    EXPECT_EQ(in_fus.status, vcpu::ExitReset) << in_fus.output;
    EXPECT_TRUE(contains(device.radio_state(), "mode=stack")) << device.radio_state();

    auto back = run_runtime([&] {
        device.boot();
        ASSERT_TRUE(test::start_radio());
        EXPECT_EQ(ble_glue_get_c2_info()->mode, BleGlueC2ModeStack);
        EXPECT_STREQ(ble_glue_get_c2_info()->StackTypeString, "1.13.3:F");
    });
    EXPECT_RUN_OK(back);
}

TEST(Radio, RestartThatNeverComesIsFatal) {
    expect_crash(run_runtime([] {
        // The empty handler swallows the reset, so the firmware runs on after asking for it and
        // has to end in its own crash.
        sim::radio::set_reset_handler([] {});
        ASSERT_TRUE(test::start_radio());
        double start = test::ms_now();
        vcpu::on_halt([start](int) { std::printf("crashed after %.0f ms\n", test::ms_now() - start); });
        tovi_hal_bt_ensure_c2_mode(BleGlueC2ModeFUS);
    }), "Waiting for FUS->radio stack transition");
}

// Stages `image` in free flash at `address` through the flash driver (CPU2 running).
void stage(const std::vector<uint8_t>& image, uint32_t address) {
    // `address` must be the start of a page, because the driver is given a page number and not an
    // address. An image of 10 * 4096 - 100 bytes goes out as nine full pages and a last one of
    // 3996 bytes.
    for(size_t offset = 0; offset < image.size(); offset += 4096) {
        size_t length = std::min<size_t>(4096, image.size() - offset);
        tovi_hal_flash_program_page(static_cast<uint8_t>(tovi_hal_flash_get_page_number(address + offset)),
                                    image.data() + offset, static_cast<uint16_t>(length));
    }
}

// Page 128, the middle of the flash. The ten-page image staged here ends in page 137, clear of
// pages 240 to 249 where it gets installed.
constexpr uint32_t kStage = 0x08080000;

// The boots delete the stack, install another one from staged flash, and run it. Both operations
// end in a restart, so their results are read from the saved state and flash once the child has
// gone.
TEST(Radio, DeleteThenInstallAcrossRestarts) {
    test::SavedDevice device;
    auto deleted = run_runtime([&] {
        device.boot();
        sim::radio::State s = sim::radio::state();
        // Setting the mode directly spares the extra boot that a switch from the stack to FUS
        // would take.
        s.mode = sim::radio::Mode::Fus;
        sim::radio::set_state(s);
        ASSERT_TRUE(test::start_radio());
        // The command only starts the erase, so OperationOngoing is its success answer.
        EXPECT_EQ(ble_glue_fus_stack_delete(), BleGlueCommandResultOperationOngoing);
        double start = test::ms_now();
        vcpu::on_halt([start](int) { std::printf("deleted after %.0f ms\n", test::ms_now() - start); });
        // Not expected to return: the restart ends the child inside this wait, and the line after
        // it is reached only on failure.
        ble_glue_fus_wait_operation();
        ADD_FAILURE() << "no restart after the delete";
    });
    EXPECT_EQ(deleted.status, vcpu::ExitReset) << deleted.output;
    EXPECT_TRUE(contains(deleted.output, "Erasing stack")) << deleted.output;
    EXPECT_TRUE(contains(deleted.output, "FUS state: 30, error: 0")) << deleted.output;
    // 43 pages erased plus 100 ms (to the 20 ms poll).
    EXPECT_TRUE(contains(deleted.output, "deleted after 1046 ms") || contains(deleted.output, "deleted after 1047 ms"))
        << deleted.output;
    EXPECT_TRUE(contains(device.radio_state(), "stack=none")) << device.radio_state();
    // This option byte holds the first page that belongs to CPU2. With the stack gone only the 6
    // FUS pages remain, hence 250.
    EXPECT_EQ(device.option_bytes()[14 * 8], 250);

    // 100 bytes short of ten pages, so the size has to be rounded up to whole pages and the last
    // page is programmed in part.
    const auto image = sim::radio::make_stack_image({1, 17, 2, 0, 3}, 3, 10 * 4096 - 100);
    auto installed = run_runtime([&] {
        device.boot();
        ASSERT_TRUE(test::start_radio());
        EXPECT_EQ(ble_glue_get_c2_info()->mode, BleGlueC2ModeFUS);
        EXPECT_EQ(ble_glue_get_c2_info()->VersionMajor, 0);
        stage(image, kStage);
        EXPECT_EQ(ble_glue_fus_stack_install(kStage, 0), BleGlueCommandResultOperationOngoing);
        double start = test::ms_now();
        vcpu::on_halt([start](int) { std::printf("installed after %.0f ms\n", test::ms_now() - start); });
        ble_glue_fus_wait_operation();
        ADD_FAILURE() << "no restart after the install";
    });
    EXPECT_EQ(installed.status, vcpu::ExitReset) << installed.output;
    EXPECT_TRUE(contains(installed.output, "Installing stack")) << installed.output;
    EXPECT_TRUE(contains(installed.output, "FUS state: 10, error: 0")) << installed.output;
    // 1 s of checking, then twice erase and programming of 10 pages (52.4 ms each).
    EXPECT_TRUE(contains(installed.output, "installed after 2048 ms") ||
                contains(installed.output, "installed after 2049 ms"))
        << installed.output;
    EXPECT_TRUE(contains(device.radio_state(), "stack=1.17.2.0.3:3")) << device.radio_state();
    EXPECT_TRUE(contains(device.radio_state(), "mode=stack")) << device.radio_state();
    // The new stack sits directly below FUS: 250 less its 10 pages.
    EXPECT_EQ(device.option_bytes()[14 * 8], 240);
    std::string flash = device.flash();
    ASSERT_EQ(flash.size(), 1024u * 1024u);
    // The staged image must arrive byte for byte; the 100 bytes left over in the last page are not
    // compared.
    EXPECT_EQ(std::memcmp(flash.data() + 240 * 4096, image.data(), image.size()), 0);

    auto running = run_runtime([&] {
        device.boot();
        ASSERT_TRUE(test::start_radio());
        const BleGlueC2Info* c2 = ble_glue_get_c2_info();
        EXPECT_EQ(c2->mode, BleGlueC2ModeStack);
        EXPECT_STREQ(c2->StackTypeString, "1.17.2:L");
        EXPECT_EQ(c2->MemorySizeFlash, 10);
        EXPECT_EQ(tovi_hal_flash_get_free_end_address(), 0x08000000u + 240u * 4096u);
    });
    EXPECT_RUN_OK(running);
}

// Each case spoils one byte of a valid image. The install command is still accepted; the failure
// shows only in the wait, which returns an error instead of ending in a restart and leaves FUS in
// state 0xFF with the case's error code.
TEST(Radio, BadImagesEndInTheFusErrorState) {
    struct Case {
        const char* name;
        void (*damage)(std::vector<uint8_t>&);
        uint8_t error;
    };
    const Case cases[] = {
        {"checksum", [](std::vector<uint8_t>& i) { i[1000] ^= 0x40; }, sim::radio::kFusErrorImageCorrupt},
        {"magic", [](std::vector<uint8_t>& i) { i[0] = 'X'; }, sim::radio::kFusErrorImageNotFound},
        {"no type", [](std::vector<uint8_t>& i) { i[9] = 0; }, sim::radio::kFusErrorImageNotFound},
        // A stack this radio core does not know: its state could not name it.
        {"unknown type", [](std::vector<uint8_t>& i) { i[9] = 8; }, sim::radio::kFusErrorImageNotFound},
        {"size beyond the free flash", [](std::vector<uint8_t>& i) { i[14] = 0x40; }, sim::radio::kFusErrorImageSize},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = sim::radio::make_stack_image({1, 17, 2, 0, 3}, 1, 8192);
        c.damage(image);
        auto run = run_runtime([&] {
            ASSERT_TRUE(sim::radio::set_factory("none"));
            ASSERT_TRUE(test::start_radio());
            stage(image, kStage);
            EXPECT_EQ(ble_glue_fus_stack_install(kStage, 0), BleGlueCommandResultOperationOngoing);
            EXPECT_EQ(ble_glue_fus_wait_operation(), BleGlueCommandResultError);
            EXPECT_EQ(sim::radio::fus_state(), 0xFF);
            EXPECT_EQ(sim::radio::fus_error(), c.error);
            EXPECT_FALSE(sim::radio::state().stack_installed);
            // Still page 250: a rejected image must not take flash away from the firmware.
            EXPECT_EQ(tovi_hal_flash_get_free_end_address(), 0x08000000u + 250u * 4096u);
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
        // Ordinary system commands succeed in stack mode, so the two failures above are not the
        // sign of a dead link.
        EXPECT_EQ(SHCI_C2_FLASH_EraseActivity(ERASE_ACTIVITY_ON), SHCI_Success);
        EXPECT_EQ(SHCI_C2_SetSystemClock(0), SHCI_Success);
    });
    EXPECT_RUN_OK(run);
    auto busy = run_runtime([] {
        ASSERT_TRUE(sim::radio::set_factory("1.13.3.0.2:1"));
        sim::radio::State s = sim::radio::state();
        s.mode = sim::radio::Mode::Fus;
        sim::radio::set_state(s);
        ASSERT_TRUE(test::start_radio());
        EXPECT_EQ(ble_glue_fus_stack_delete(), BleGlueCommandResultOperationOngoing);
        // One operation at a time.
        EXPECT_EQ(ble_glue_fus_stack_install(kStage, 0), BleGlueCommandResultError);
    });
    EXPECT_RUN_OK(busy);
    EXPECT_TRUE(contains(busy.output, "FUS state: 30, error: 0")) << busy.output;
}

TEST(Radio, HardFaultIsDetected) {
    // By the 5 s check.
    auto by_timer = run_runtime([] {
        ASSERT_TRUE(test::start_radio());
        // Three different values for PC, LR and SP, so a mix-up would show in the report, which
        // prints them in hex without leading zeros.
        sim::radio::hard_fault(0x0802A1B4, 0x08029F01, 0x2003FF80);
        double start = test::ms_now();
        vcpu::on_halt([start](int) { std::printf("detected after %.0f ms\n", test::ms_now() - start); });
        // Twice the check period, so a check falls within the delay whatever its phase.
        tovi_delay_ms(10000);
    });
    expect_crash(by_timer, "ST(R) Copro(R) HardFault");
    EXPECT_TRUE(contains(by_timer.output, "core2: hardfaulted.")) << by_timer.output;
    EXPECT_TRUE(contains(by_timer.output, "PC: 802a1b4")) << by_timer.output;
    EXPECT_TRUE(contains(by_timer.output, "LR: 8029f01")) << by_timer.output;
    EXPECT_TRUE(contains(by_timer.output, "SP: 2003ff80")) << by_timer.output;
    // The crash has to come from the timer thread, not from the test's own thread, which is asleep
    // in the delay.
    EXPECT_TRUE(contains(by_timer.output, "[TimersSrv]")) << by_timer.output;
    // Before a command, at once.
    auto by_command = run_runtime([] {
        ASSERT_TRUE(test::start_radio());
        sim::radio::hard_fault(1, 2, 3);
        double start = test::ms_now();
        vcpu::on_halt([start](int) { std::printf("detected after %.0f ms\n", test::ms_now() - start); });
        // The fault is found before the command is sent, so no virtual time passes; waiting for an
        // answer would take the 33 s of the next test.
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
        // Silenced after a good start, so the link is up and only the answer to the command is
        // missing.
        sim::radio::set_answering(false);
        double start = test::ms_now();
        vcpu::on_halt([start](int) { std::printf("gave up after %.0f ms\n", test::ms_now() - start); });
        SHCI_C2_FLASH_EraseActivity(ERASE_ACTIVITY_ON);
    });
    expect_crash(command, "HW_IPCC_SYS_SendCmd timeout");
    EXPECT_TRUE(contains(command.output, "gave up after 33000 ms")) << command.output;
    // No ready event: the start fails and the flash goes without the handshake.
    auto start = run_runtime([] {
        // Silenced before the start this time, so the ready event itself is missing and
        // start_radio gives up after 100 ms.
        sim::radio::set_answering(false);
        EXPECT_FALSE(test::start_radio(100));
        EXPECT_EQ(ble_glue_get_c2_status(), BleGlueStatusBroken);
        EXPECT_FALSE(tovi_hal_bt_is_alive());
        std::vector<uint8_t> data(16, 0x5A);
        // If the driver still announced the write to CPU2, this would end in the timeout crash
        // seen above.
        tovi_hal_flash_program_page(30, data.data(), 16);
    });
    EXPECT_RUN_OK(start);
    EXPECT_TRUE(contains(start.output, "C2 startup failed")) << start.output;
}

// The state is saved and loaded in two forms, key=value text and JSON. Only the models are used,
// so a plain child process is enough and no radio start is needed.
TEST(Radio, StateText) {
    sim::radio::State s;
    s.mode = sim::radio::Mode::Fus;
    s.stack = {1, 17, 3, 0, 4};
    s.stack_type = 6;
    s.stack_pages = 45;
    s.pending = sim::radio::State::Pending::Install;
    s.pending_source = 0x08070000;
    auto run = test::run_in_child([&] {
        sim::radio::set_state(s);
        std::string text = sim::radio::save_state();
        EXPECT_EQ(text, "mode=fus\nfus=1.2.0\nstack=1.17.3.0.4:6\nstack_pages=45\npending=install:0x08070000\n");
        // Back to the defaults first, so that the equality below can only come from the loaded
        // text.
        sim::radio::set_state({});
        ASSERT_TRUE(sim::radio::load_state(text));
        EXPECT_EQ(sim::radio::state(), s);
        std::string error;
        // The four refused texts are stack mode without a stack, a version of three numbers
        // instead of five, a version without a type, and version 0.0.1.
        EXPECT_FALSE(sim::radio::load_state("mode=stack\nstack=none\n", &error));
        EXPECT_FALSE(sim::radio::load_state("stack=1.2.3:1\n", &error));
        EXPECT_FALSE(sim::radio::set_factory("1.2.3.4.5", &error));
        EXPECT_FALSE(sim::radio::set_factory("0.0.1.0.0:1", &error));
        // The state directory's form; the stack's size follows from the secure start page.
        sim::flash::set_secure_start_page(0xCB);
        ASSERT_TRUE(sim::radio::load_state_json("{\n  \"mode\": \"wireless-stack\",\n  \"fus_version\": \"1.2.0\",\n"
                                                "  \"stack_version\": \"1.17.3\",\n  \"stack_type\": \"full\"\n}\n",
                                                &error))
            << error;
        EXPECT_EQ(sim::radio::state().stack_pages, 47u);
        EXPECT_EQ(sim::radio::state().stack_type, 1);
        sim::radio::set_state(s);
        std::string json = sim::radio::save_state_json();
        sim::radio::set_state({});
        // The saved JSON has to carry more than the hand-written one above, such as the pending
        // install and its source, for the states to be equal.
        ASSERT_TRUE(sim::radio::load_state_json(json, &error)) << error << json;
        EXPECT_EQ(sim::radio::state(), s);
        // An unknown key is refused rather than skipped, and the key=value form is not accepted as
        // JSON.
        EXPECT_FALSE(sim::radio::load_state_json("{\"mode\": \"fus\", \"colour\": \"red\"}", &error));
        EXPECT_FALSE(sim::radio::load_state_json("mode=fus", &error));
    });
    EXPECT_RUN_OK(run);
}

} // namespace
