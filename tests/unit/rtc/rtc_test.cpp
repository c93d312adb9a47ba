// The RTC on the RTC model: register layout, header check, LSE start-up and its recovery
// paths, calendar.
#include <string>

#include "datetime.h"
#include "ll/ll_cortex.h"
#include "core/kernel.h"
#include "core/log.h"
#include "ll_sim.h"
#include "rcc_model.h"
#include "rtc_model.h"
#include "test_util.h"
#include "tovi_hal_rtc.h"
#include "usart_model.h"

using test::run_runtime;

namespace {

// Drives the RTC driver against simulated backup registers and a simulated crystal, then reads the
// model back to see what the driver did. Tests that touch this state pass a body to run_runtime
// and judge the returned run afterwards; the log tables and the date arithmetic need no runtime
// and are tested directly. Registers, crystal state and faults have to be in place before
// tovi_hal_rtc_init_early, because that call judges the header and brings up the crystal. Register
// 0 holds the header and register 1 the packed settings.
constexpr uint32_t kHeader = 0x10F1;

// Fills every backup register with a recognisable value under a valid header.
void fill_registers() {
    ll_sim::set_backup_register(0, kHeader);
    // Registers 1 to 19 get 0x1001 to 0x1013, all different, so a value that moved to another
    // register shows as clearly as one that was cleared.
    for(uint32_t i = 1; i < 20; i++) ll_sim::set_backup_register(i, 0x1000u + i);
}

// The backup domain keeps its registers, but the crystal is off and no RTC clock is chosen.
void stop_crystal() {
    // The saved state carries the register contents along, so loading it back changes the crystal
    // and the clock choice and nothing else.
    rtc_model::Persistent cold = rtc_model::save();
    cold.lse_on = false;
    cold.clock = rtc_model::Clock::None;
    rtc_model::load(cold);
}

} // namespace

TEST(Rtc, HeaderOfAnotherVersionClearsAllRegisters) {
    auto run = run_runtime([] {
        fill_registers();
        // Bit 16 turns the header into 0x110F1. Its low half still matches, so the test fails if
        // only the low 16 bits are compared.
        ll_sim::set_backup_register(0, kHeader | (1u << 16));
        tovi_hal_rtc_init_early();
        EXPECT_EQ(ll_sim::backup_register(0), kHeader);
        for(uint32_t i = 1; i < 20; i++) EXPECT_EQ(ll_sim::backup_register(i), 0u) << i;
        // The boot mode sits in register 1, which was just cleared, so zero must read as the
        // normal mode.
        EXPECT_EQ(tovi_hal_rtc_get_boot_mode(), ToviHalRtcBootModeNormal);
    });
    EXPECT_RUN_OK(run);
}

TEST(Rtc, ValidHeaderKeepsTheRegisters) {
    auto run = run_runtime([] {
        fill_registers();
        tovi_hal_rtc_init_early();
        for(uint32_t i = 1; i < 20; i++) EXPECT_EQ(ll_sim::backup_register(i), 0x1000u + i) << i;
        // An intact header with a running crystal must not enter a recovery path: neither a
        // backup-domain reset nor a light signal.
        EXPECT_EQ(rtc_model::backup_domain_resets(), 0u);
        EXPECT_TRUE(ll_sim::light_sequences().empty());
    });
    EXPECT_RUN_OK(run);
}

// One packed field of register 1. The accessors are wrapped to take and return uint32_t, so a
// single test body serves fields of different enum types.
struct FieldCase {
    const char* name;
    void (*set)(uint32_t);
    uint32_t (*get)();
    uint32_t shift;
    // Not shifted: mask 0x3 with shift 20 stands for bits 20 and 21.
    uint32_t mask;
};

class RtcFields : public ::testing::TestWithParam<FieldCase> {};

// Every setter is a read-modify-write of its own bits only.
TEST_P(RtcFields, SetterChangesOnlyItsBits) {
    // Static, so that the body can use it without a capture.
    static FieldCase c;
    c = GetParam();
    auto run = run_runtime([] {
        for(uint32_t background : {0u, 0xFFFFFFFFu}) {
            ll_sim::set_backup_register(1, background);
            // Over both rounds every bit of the field is once set and once cleared, while the bits
            // around it hold the opposite value.
            uint32_t value = background ? 0 : c.mask; // flip the field against its background
            c.set(value);
            // For heap_track, 0x3 at bit 20, this gives 0x00300000 on the zero background and
            // 0xFFCFFFFF on the background of ones.
            uint32_t expected = (background & ~(c.mask << c.shift)) | (value << c.shift);
            EXPECT_EQ(ll_sim::backup_register(1), expected) << c.name;
            EXPECT_EQ(c.get(), value) << c.name;
        }
    });
    EXPECT_RUN_OK(run);
}

// The fields do not overlap: level in bits 0 to 3, boot mode from 16, heap tracking from 20, units
// 22, time format 23, date format from 24, log device from 26 and baud rate in 28 to 30. The flags
// lie below bit 16 and have their own test.
INSTANTIATE_TEST_SUITE_P(
    Layout, RtcFields,
    ::testing::Values(
        FieldCase{"log_level", [](uint32_t v) { tovi_hal_rtc_set_log_level((uint8_t)v); },
                  [] { return (uint32_t)tovi_hal_rtc_get_log_level(); }, 0, 0xF},
        FieldCase{"boot_mode", [](uint32_t v) { tovi_hal_rtc_set_boot_mode((ToviHalRtcBootMode)v); },
                  [] { return (uint32_t)tovi_hal_rtc_get_boot_mode(); }, 16, 0xF},
        FieldCase{"heap_track", [](uint32_t v) { tovi_hal_rtc_set_heap_track_mode((ToviHalRtcHeapTrackMode)v); },
                  [] { return (uint32_t)tovi_hal_rtc_get_heap_track_mode(); }, 20, 0x3},
        FieldCase{"units", [](uint32_t v) { tovi_hal_rtc_set_locale_units((ToviHalRtcLocaleUnits)v); },
                  [] { return (uint32_t)tovi_hal_rtc_get_locale_units(); }, 22, 0x1},
        FieldCase{"timeformat", [](uint32_t v) { tovi_hal_rtc_set_locale_timeformat((ToviHalRtcLocaleTimeFormat)v); },
                  [] { return (uint32_t)tovi_hal_rtc_get_locale_timeformat(); }, 23, 0x1},
        FieldCase{"dateformat", [](uint32_t v) { tovi_hal_rtc_set_locale_dateformat((ToviHalRtcLocaleDateFormat)v); },
                  [] { return (uint32_t)tovi_hal_rtc_get_locale_dateformat(); }, 24, 0x3},
        FieldCase{"log_device", [](uint32_t v) { tovi_hal_rtc_set_log_device((ToviHalRtcLogDevice)v); },
                  [] { return (uint32_t)tovi_hal_rtc_get_log_device(); }, 26, 0x3},
        FieldCase{"log_baud", [](uint32_t v) { tovi_hal_rtc_set_log_baud_rate((ToviHalRtcLogBaudRate)v); },
                  [] { return (uint32_t)tovi_hal_rtc_get_log_baud_rate(); }, 28, 0x7}));

TEST(Rtc, BootModeFourKeepsTheOtherFields) {
    auto run = run_runtime([] {
        ll_sim::set_backup_register(1, 0x0030A505u); // heap track 3, flags 0xA5, log level 5
        tovi_hal_rtc_set_boot_mode(ToviHalRtcBootModePostUpdate);
        // The mode 4 lands in bits 16 to 19, right below the heap-track field, so only the digit 0
        // in 0x0030 becomes 4.
        EXPECT_EQ(ll_sim::backup_register(1), 0x0034A505u);
        // Only the low four bits of the mode are stored.
        tovi_hal_rtc_set_boot_mode((ToviHalRtcBootMode)0x13);
        // 0x13 & 0xF is 3, the update mode; the upper bit of the argument is dropped.
        EXPECT_EQ(tovi_hal_rtc_get_boot_mode(), ToviHalRtcBootModeUpdate);
    });
    EXPECT_RUN_OK(run);
}

TEST(Rtc, FlagsAreAMaskAndAnyBitCounts) {
    auto run = run_runtime([] {
        ll_sim::set_backup_register(1, 0);
        tovi_hal_rtc_set_flag(ToviHalRtcFlagStealthMode);
        EXPECT_EQ(ll_sim::backup_register(1), 0x4000u);
        // Only one of the two flags in the mask is set, and that is enough. Callers that need all
        // of several flags have to ask for each one.
        EXPECT_TRUE(tovi_hal_rtc_is_flag_set((ToviHalRtcFlag)(ToviHalRtcFlagStealthMode | ToviHalRtcFlagLock)));
        EXPECT_FALSE(tovi_hal_rtc_is_flag_set((ToviHalRtcFlag)(ToviHalRtcFlagDebug | ToviHalRtcFlagLock)));
        tovi_hal_rtc_set_flag((ToviHalRtcFlag)(ToviHalRtcFlagDebug | ToviHalRtcFlagC2Update));
        tovi_hal_rtc_reset_flag(ToviHalRtcFlagStealthMode);
        // Two flags set in one call give 0x0900, and clearing bit 14 leaves both alone.
        EXPECT_EQ(ll_sim::backup_register(1), 0x0900u);
    });
    EXPECT_RUN_OK(run);
}

TEST(Rtc, LogTables) {
    EXPECT_EQ(tovi_hal_rtc_log_devices[ToviHalRtcLogDeviceUsart], ToviHalSerialIdUsart);
    EXPECT_EQ(tovi_hal_rtc_log_devices[ToviHalRtcLogDeviceLpuart], ToviHalSerialIdLpuart);
    EXPECT_EQ(tovi_hal_rtc_log_devices[ToviHalRtcLogDeviceReserved], ToviHalSerialIdMax);
    EXPECT_EQ(tovi_hal_rtc_log_devices[ToviHalRtcLogDeviceNone], ToviHalSerialIdMax);
    // The log_baud field has three bits, so the table needs an entry for each of its eight values.
    // Index 0 is 230400, which is therefore the rate of a cleared register.
    const uint32_t bauds[8] = {230400, 9600, 38400, 57600, 115200, 460800, 921600, 1843200};
    for(int i = 0; i < 8; i++) EXPECT_EQ(tovi_hal_rtc_log_baud_rates[i], bauds[i]);
}

TEST(Rtc, ColdLseStartsWithinThePolls) {
    auto run = run_runtime([] {
        fill_registers();
        // Comes after the fill, since it saves and reloads the whole persistent state, registers
        // included.
        stop_crystal();
        uint64_t t0 = vcpu::now();
        tovi_hal_rtc_init_early();
        EXPECT_EQ(rtc_model::clock_selected(), rtc_model::Clock::Lse);
        EXPECT_EQ(rtc_model::drive_level(), 3u);
        // Ready after the crystal's start-up, found by a 1 ms poll.
        uint64_t waited = vcpu::now() - t0;
        // The model counts 64 cycles per microsecond. The lower bound shows that the driver waited
        // for the crystal, the upper one leaves room for a single late poll of 1000 us.
        EXPECT_GE(waited, rtc_model::kLseStartupUs * 64);
        EXPECT_LE(waited, (rtc_model::kLseStartupUs + 1000) * 64);
        // A slow start alone is no reason to reset the backup domain, so the register contents
        // survive.
        EXPECT_EQ(ll_sim::backup_register(5), 0x1005u);
    });
    EXPECT_RUN_OK(run);
}

TEST(Rtc, CrystalStillStartingAtAResetGoesOnStartingThroughIt) {
    auto run = run_runtime([] {
        fill_registers();
        stop_crystal();
        // The test works the model directly here, so the crystal is already on its way before the
        // driver runs. Access comes first because the backup domain is write-protected.
        rtc_model::backup_access_enable();
        rtc_model::lse_enable();
        ll_cortex_spin(500'000 * 64);
        // A system reset half a second later: the backup domain keeps the crystal running.
        rtc_model::Persistent kept = rtc_model::save();
        EXPECT_EQ(kept.lse_startup_left_us, rtc_model::kLseStartupUs - 500'000);
        rtc_model::load(kept);
        EXPECT_FALSE(rtc_model::lse_ready());
        uint64_t t0 = vcpu::now();
        tovi_hal_rtc_init_early();
        uint64_t waited = vcpu::now() - t0;
        // Only the rest of the start-up may be waited for. A driver that switched the crystal off
        // and on again would take half a second longer and miss the upper bound.
        EXPECT_GE(waited, (rtc_model::kLseStartupUs - 500'000) * 64);
        EXPECT_LE(waited, (rtc_model::kLseStartupUs - 500'000 + 1000) * 64);
        EXPECT_EQ(rtc_model::backup_domain_resets(), 0u);
        EXPECT_EQ(ll_sim::backup_register(5), 0x1005u);
    });
    EXPECT_RUN_OK(run);
}

TEST(Rtc, LseThatStartsOnlyAfterABackupDomainResetLosesTheRegisters) {
    auto run = run_runtime([] {
        fill_registers();
        // With this fault the crystal stays silent until the backup domain has been reset once.
        rtc_model::inject_lse_fault(rtc_model::LseFault::Once);
        uint64_t t0 = vcpu::now();
        tovi_hal_rtc_init_early();
        // ASSERT leaves the body at once, so the index below is not used on an empty list.
        ASSERT_EQ(ll_sim::light_sequences().size(), 1u);
        EXPECT_EQ(ll_sim::light_sequences()[0], "rgb R");
        EXPECT_EQ(rtc_model::backup_domain_resets(), 1u);
        EXPECT_EQ(rtc_model::clock_selected(), rtc_model::Clock::Lse);
        // The reset erases the header too, so the driver has to write it again or the next start
        // would clear the registers once more.
        EXPECT_EQ(ll_sim::backup_register(0), kHeader);
        for(uint32_t i = 1; i < 20; i++) EXPECT_EQ(ll_sim::backup_register(i), 0u) << i;
        // 5 s of polls, then the crystal's start-up after the backup-domain reset.
        EXPECT_GE(vcpu::now() - t0, (5'000'000 + rtc_model::kLseStartupUs) * 64);
        // There are two waits in this path, hence 2 ms of slack instead of the 1 ms of a plain
        // cold start.
        EXPECT_LE(vcpu::now() - t0, (5'000'000 + rtc_model::kLseStartupUs + 2000) * 64);
        // The selection was LSE already (RTCSEL is write-once): the calendar was not saved.
        DateTime now{};
        tovi_hal_rtc_get_datetime(&now);
        EXPECT_EQ(now.year, 2000);
    });
    EXPECT_RUN_OK(run);
}

TEST(Rtc, LseClockSecurityFailureShowsBlueAndKeepsTheDate) {
    auto run = run_runtime([] {
        fill_registers();
        // A leap day shows whether the whole date is carried over the reset.
        DateTime set = {.hour = 21, .minute = 15, .second = 30, .day = 29, .month = 2, .year = 2028, .weekday = 2};
        tovi_hal_rtc_set_datetime(&set);
        rtc_model::inject_lse_fault(rtc_model::LseFault::Css);
        tovi_hal_rtc_init_early();
        ASSERT_EQ(ll_sim::light_sequences().size(), 1u);
        EXPECT_EQ(ll_sim::light_sequences()[0], "rgb B");
        // The registers are lost as in the other recovery; only the calendar is saved and written
        // back.
        EXPECT_EQ(ll_sim::backup_register(3), 0u);
        DateTime now{};
        tovi_hal_rtc_get_datetime(&now);
        EXPECT_EQ(now.year, 2028);
        EXPECT_EQ(now.month, 2);
        EXPECT_EQ(now.day, 29);
        // Minute and second are not compared, as the clock may move on during recovery. From
        // 21:15:30 the hour has more than 44 minutes left.
        EXPECT_EQ(now.hour, 21);
        EXPECT_EQ(now.weekday, 2);
    });
    EXPECT_RUN_OK(run);
}

TEST(Rtc, LseThatNeverStartsResetsTheSystemAfterTheFastRedBlink) {
    auto run = run_runtime([] {
        fill_registers();
        rtc_model::inject_lse_fault(rtc_model::LseFault::Dead);
        // The run ends inside the init call, so nothing after it can check the model. The halt
        // handler prints the state, and the test reads it from the output.
        vcpu::on_halt([](int) {
            for(const auto& s : ll_sim::light_sequences()) std::printf("light:%s\n", s.c_str());
            std::printf("bdrst:%u\n", rtc_model::backup_domain_resets());
        });
        tovi_hal_rtc_init_early();
        ADD_FAILURE() << "the processor continued after the reset request";
    });
    EXPECT_EQ(run.status, vcpu::ExitReset) << run.output;
    // The first red light belongs to the first recovery attempt, the blink to the second failure;
    // each attempt resets the backup domain once.
    EXPECT_TRUE(contains(run.output, "light:rgb R\nlight:rgb R.r.R.r.R.r\nbdrst:2\n")) << run.output;
}

TEST(Rtc, CalendarRoundTripTicksAndTimestamp) {
    auto run = run_runtime([] {
        tovi_hal_rtc_init();
        DateTime set = {.hour = 0, .minute = 0, .second = 0, .day = 1, .month = 3, .year = 2000, .weekday = 3};
        tovi_hal_rtc_set_datetime(&set);
        // 10957 days lead to the start of 2000, January and the leap February add 60, and 11017 *
        // 86400 is 951868800. Treating 2000 as a common year would be a day off.
        EXPECT_EQ(tovi_hal_rtc_get_timestamp(), 951868800u);
        // The extra half second keeps the reading away from a second boundary, so 1 min 1 s is
        // unambiguous.
        tovi_delay_ms(61'500);
        DateTime now{};
        tovi_hal_rtc_get_datetime(&now);
        EXPECT_EQ(now.minute, 1);
        EXPECT_EQ(now.second, 1);
        EXPECT_EQ(now.day, 1);
        EXPECT_EQ(now.weekday, 3);
        EXPECT_EQ(tovi_hal_rtc_get_timestamp(), 951868800u + 61u);
        // The write protection is closed again and the output bits are set.
        EXPECT_TRUE(rtc_model::write_protected());
        EXPECT_EQ(rtc_model::output_selection(), 0u);
        EXPECT_TRUE(rtc_model::output_polarity());
        EXPECT_FALSE(rtc_model::output_type());
    });
    EXPECT_RUN_OK(run);
    // The escape sequence resets the colour between the log tag and the text, so it is part of the
    // match.
    EXPECT_TRUE(contains(run.output, "[I][ToviHalRtc] \x1b[0mInit OK")) << run.output;
}

TEST(Rtc, CalendarAccessChecks) {
    // A failed check ends the run, so each case needs a run of its own.
    expect_crash(run_runtime([] { tovi_hal_rtc_get_datetime(nullptr); }), "tovi_check failed");
    expect_crash(run_runtime([] { tovi_hal_rtc_set_datetime(nullptr); }), "tovi_check failed");
    expect_crash(run_runtime([] {
        DateTime d{};
        // The pointer is valid here, so only the masked interrupts can trip the check.
        ll_cortex_disable_irq(); // from a masked context
        tovi_hal_rtc_get_datetime(&d);
    }), "tovi_check failed");
}

TEST(Rtc, InitSetsTheLogLevelFromTheRegister) {
    auto run = run_runtime([] {
        // The level is in bits 0 to 3; the 3 at bit 16 is the boot mode.
        ll_sim::set_backup_register(1, (3u << 16) | ToviLogLevelDebug);
        tovi_hal_rtc_init();
        EXPECT_EQ(tovi_log_get_level(), ToviLogLevelDebug);
        ll_sim::set_backup_register(1, 3u << 16);
        tovi_hal_rtc_init();
        EXPECT_EQ(tovi_log_get_level(), ToviLogLevelInfo); // 0: the default
        // Levels past trace, as another firmware may leave them, count as the default too.
        for(uint32_t level = ToviLogLevelTrace + 1; level <= 15; level++) {
            // Moves the level away from the default first, otherwise an init that did nothing
            // would pass.
            tovi_log_set_level(ToviLogLevelError);
            ll_sim::set_backup_register(1, (3u << 16) | level);
            tovi_hal_rtc_init();
            EXPECT_EQ(tovi_log_get_level(), ToviLogLevelInfo) << level;
            EXPECT_EQ(tovi_hal_rtc_get_log_level(), level); // the register keeps what it holds
        }
    });
    EXPECT_RUN_OK(run);
}

TEST(DateTime, LeapYearsAndTimestamps) {
    // 2000 is divisible by 400 and is a leap year; 1900 is divisible by 100 only and is not.
    EXPECT_TRUE(datetime_is_leap_year(2000));
    EXPECT_TRUE(datetime_is_leap_year(2024));
    EXPECT_FALSE(datetime_is_leap_year(1900));
    EXPECT_FALSE(datetime_is_leap_year(2026));
    DateTime epoch = {.hour = 0, .minute = 0, .second = 0, .day = 1, .month = 1, .year = 1970, .weekday = 4};
    EXPECT_EQ(datetime_datetime_to_timestamp(&epoch), 0u);
    DateTime leap_day = {.hour = 23, .minute = 59, .second = 59, .day = 29, .month = 2, .year = 2024, .weekday = 4};
    // 19723 days to the start of 2024 plus 59 full days make 19782 * 86400 = 1709164800, and
    // 23:59:59 adds 86399.
    EXPECT_EQ(datetime_datetime_to_timestamp(&leap_day), 1709251199u);
}

extern "C" void NMI_Handler(void);
extern "C" void TAMP_STAMP_LSECSS_IRQHandler(void);

struct ResetReasonCase {
    const char* name;
    void (*fail)();    // the clock fault the handler finds
    void (*handler)(); // the vector that resets the device
    const char* logged;
};

class RtcResetReason : public ::testing::TestWithParam<ResetReasonCase> {};

// A clock-security reset happens in an interrupt, where the log drops its line: the reason
// survives in a backup register, and the next boot logs it once and clears it.
TEST_P(RtcResetReason, SurvivesTheResetAndTheNextBootLogsIt) {
    static ResetReasonCase c;
    c = GetParam();
    auto fault = run_runtime([] {
        fill_registers();
        tovi_hal_rtc_init_early();
        c.fail();
        vcpu::on_halt([](int) { std::printf("reason:%u\n", ll_sim::backup_register(TOVI_HAL_RTC_RESET_REASON_REGISTER)); });
        c.handler();
        ADD_FAILURE() << "the handler did not reset the device";
    });
    ASSERT_EQ(fault.status, vcpu::ExitReset) << fault.output;
    const size_t at = fault.output.find("reason:");
    ASSERT_NE(at, std::string::npos) << fault.output;
    static uint32_t reason;
    reason = static_cast<uint32_t>(std::stoul(fault.output.substr(at + 7)));
    EXPECT_NE(reason, 0u);

    auto next = run_runtime([] {
        fill_registers();
        ll_sim::set_backup_register(1, 3u << 16); // the default log level
        ll_sim::set_backup_register(TOVI_HAL_RTC_RESET_REASON_REGISTER, reason);
        test::log_to_stdout();
        tovi_hal_rtc_init_early();
        EXPECT_EQ(ll_sim::backup_register(TOVI_HAL_RTC_RESET_REASON_REGISTER), 0u);
        tovi_hal_rtc_init();
        tovi_hal_rtc_init_early();
        tovi_hal_rtc_init();
    });
    EXPECT_RUN_OK(next);
    const std::string line = std::string("[ToviHalRtc] \x1b[0m") + c.logged + "\r\n";
    EXPECT_EQ(next.output.find(line), next.output.rfind(line)) << next.output;
    EXPECT_NE(next.output.find(line), std::string::npos) << next.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RtcResetReason,
    ::testing::Values(ResetReasonCase{"Hse", [] { sim::rcc().hse_css_fired = true; }, NMI_Handler,
                                      "Last boot reset: HSE CSS fired"},
                      ResetReasonCase{"Lse", [] { rtc_model::inject_lse_fault(rtc_model::LseFault::Css); },
                                      TAMP_STAMP_LSECSS_IRQHandler, "Last boot reset: LSE CSS fired"}),
    [](const ::testing::TestParamInfo<ResetReasonCase>& info) { return std::string(info.param.name); });
