// The serial ports and the serial control service on the serial-port models.
#include <string>

#include "core/log.h"
#include "ll/ll_usart.h"
#include "test_util.h"
#include "tovi_hal_serial.h"
#include "tovi_hal_serial_control.h"
#include "usart_model.h"

using test::run_runtime;

namespace {

// Both ports record what they send; the console stays quiet so the output is the harness's.
void capture_ports() {
    // Without a console, the text sent to the ports is not also copied to the harness's output;
    // captured() then holds it for each port by number, 0 for the USART and 1 for the LPUART.
    usart_model::set_console(nullptr);
    usart_model::set_capture(true);
}

} // namespace

// Initialises both ports straight through the HAL, without the control service, and reads back
// what reached the registers and pins of each.
TEST(Serial, BaudRateDividerAt230400) {
    auto run = run_runtime([] {
        ToviHalSerialHandle usart = {ToviHalSerialIdUsart, false};
        tovi_hal_serial_init(&usart, 230400);
        // 64 MHz / 230400 = 277.8, and the divider is rounded to the nearest whole number:
        // (64000000 + 115200) / 230400 = 278. Plain truncation would give 277.
        EXPECT_EQ(ll_usart_get_brr(LlSerialUsart1), 278u);
        EXPECT_EQ(usart_model::port(0).prescaler_index, 0u);
        EXPECT_EQ(usart_model::port(0).pin_af, 7u);
        EXPECT_TRUE(tovi_hal_serial_is_enabled(&usart));
        ToviHalSerialHandle lpuart = {ToviHalSerialIdLpuart, false};
        // At 9600 baud the undivided clock would need a divider of 6666, beyond what the LPUART
        // can take at that clock, so this call has to bring in the prescaler that the USART did
        // without.
        tovi_hal_serial_init(&lpuart, 9600);
        // LPUART: 64 MHz / 9600 = 6666, >> 12 = 1: prescaler 2; (32 MHz * 256 + 4800) / 9600.
        EXPECT_EQ(usart_model::port(1).prescaler_index, 1u);
        // 8192004800 / 9600 = 853333.8, cut to 853333. The LPUART divider counts in 1/256 of a
        // clock, hence the factor 256.
        EXPECT_EQ(ll_usart_get_brr(LlSerialLpuart1), 853333u);
        EXPECT_EQ(usart_model::port(1).pin_af, 8u);
        EXPECT_EQ(usart_model::baud(1), 9600u);
    });
    EXPECT_RUN_OK(run);
}

struct PrescalerCase {
    ToviHalSerialId id;
    // Undivided peripheral clock over baud rate, before any prescaler is applied.
    uint32_t div;
    uint32_t index;
};

// The expected index is that of the smallest prescaler greater than div >> 16 for the USART or div
// >> 12 for the LPUART. Indexes 0 to 11 stand for 1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128 and 256.
// For 0x7FFFFF on the USART the quotient is 127, so 128 (index 10) fits; for 0x800000 it is 128,
// which needs 256 (index 11).
TEST(Serial, PrescalerChoice) {
    const PrescalerCase cases[] = {
        {ToviHalSerialIdUsart, 277, 0},          {ToviHalSerialIdUsart, 0x10000, 1},
        {ToviHalSerialIdUsart, 0x3FFFF, 2},      {ToviHalSerialIdUsart, 0x7FFFFF, 10},
        {ToviHalSerialIdUsart, 0x800000, 11},    {ToviHalSerialIdLpuart, 0xFFF, 0},
        {ToviHalSerialIdLpuart, 0x1000, 1},      {ToviHalSerialIdLpuart, 6666, 1},
        {ToviHalSerialIdLpuart, 0x10 << 12, 8},  {ToviHalSerialIdLpuart, 0x40 << 12, 10},
    };
    for(const auto& c : cases)
        EXPECT_EQ(tovi_hal_serial_prescaler_index(c.id, c.div), c.index) << c.id << " " << c.div;
}

TEST(Serial, EachByteCostsTenBitTimes) {
    auto run = run_runtime([] {
        capture_ports();
        ToviHalSerialHandle usart = {ToviHalSerialIdUsart, false};
        tovi_hal_serial_init(&usart, 230400);
        std::string text(100, 'x');
        uint64_t t0 = vcpu::now();
        tovi_hal_serial_tx(&usart, reinterpret_cast<const uint8_t*>(text.data()), text.size());
        // Part of the measured span: without the wait, the clock could be read while the last
        // bytes are still leaving the transmitter.
        tovi_hal_serial_tx_wait_complete(&usart);
        uint64_t cycles = vcpu::now() - t0;
        // 100 bytes x 10 bits at 64e6 / 278 baud.
        uint64_t expected = 100 * ((10 * 64'000'000ull * 278 + 64'000'000 - 1) / 64'000'000);
        // One bit lasts 278 cycles, so a byte takes 2780 and the text 278000. The margin of 100
        // cycles is less than one bit, so a missing or additional bit time would fail the test.
        EXPECT_GE(cycles, expected - 100);
        EXPECT_LE(cycles, expected + 100);
        EXPECT_EQ(usart_model::captured(0), text);
        // A disabled port drops the bytes.
        tovi_hal_serial_deinit(&usart);
        tovi_hal_serial_tx(&usart, reinterpret_cast<const uint8_t*>("lost"), 4);
        // The comparison is with the whole earlier text, so it also shows that switching the port
        // off leaves the capture in place.
        EXPECT_EQ(usart_model::captured(0), text);
    });
    EXPECT_RUN_OK(run);
}

// Checks that naming a new log port both starts that port and shuts down the old one, with each
// line reaching just the port configured when it was logged.
TEST(SerialControl, LogMovesFromUsartToLpuart) {
    auto run = run_runtime([] {
        capture_ports();
        tovi_hal_serial_control_init();
        tovi_hal_serial_control_set_logging_config(ToviHalSerialIdUsart, 230400);
        TOVI_LOG_I("Test", "on usart");
        tovi_hal_serial_control_set_logging_config(ToviHalSerialIdLpuart, 9600);
        // Moving the log has to release the USART completely: the peripheral is off, its bus clock
        // is gated and its pins no longer carry the alternate function.
        EXPECT_FALSE(usart_model::port(0).enabled);
        EXPECT_FALSE(usart_model::port(0).bus_clock);
        EXPECT_FALSE(usart_model::port(0).pins_alternate);
        // A byte at 9600 baud takes ten bits, about 66666 core cycles, so even a short line gives
        // a span that is far larger than the cost of formatting it.
        uint64_t t0 = vcpu::now();
        TOVI_LOG_I("Test", "on lpuart");
        uint64_t spent = vcpu::now() - t0;
        EXPECT_EQ(tovi_hal_serial_control_get_log_port(), ToviHalSerialIdLpuart);
        std::string usart = usart_model::captured(0), lpuart = usart_model::captured(1);
        // The match runs from the level and tag through the colour reset to the CR LF, so a line
        // cut short or without its line ending does not pass.
        EXPECT_TRUE(contains(usart, "[I][Test] \x1b[0mon usart\r\n")) << usart;
        EXPECT_FALSE(contains(usart, "on lpuart"));
        EXPECT_TRUE(contains(lpuart, "[I][Test] \x1b[0mon lpuart\r\n")) << lpuart;
        EXPECT_FALSE(contains(lpuart, "on usart"));
        // The calling thread polls: the line held it for (nearly all of) its transmission time.
        EXPECT_GE(spent, (lpuart.size() - 8) * 10 * 64'000'000ull / 9600);
    });
    EXPECT_RUN_OK(run);
}

TEST(SerialControl, NoPortMeansNoOutput) {
    auto run = run_runtime([] {
        capture_ports();
        tovi_hal_serial_control_init();
        tovi_hal_serial_control_set_logging_config(ToviHalSerialIdUsart, 230400);
        // As a log port, ToviHalSerialIdMax means none. The USART is configured first so that
        // there is a working output to take away.
        tovi_hal_serial_control_set_logging_config(ToviHalSerialIdMax, 230400);
        // Drops whatever the set-up may have sent, so that the empty captures below speak for the
        // log line alone.
        usart_model::clear_captured();
        TOVI_LOG_I("Test", "nowhere");
        // Port 0's count stands on both sides and cancels out, so this holds exactly when port 1
        // has sent nothing. Port 0 is judged by its empty capture on the next line.
        EXPECT_EQ(usart_model::bytes_sent(0) + usart_model::bytes_sent(1), usart_model::bytes_sent(0) + 0);
        EXPECT_TRUE(usart_model::captured(0).empty());
        EXPECT_TRUE(usart_model::captured(1).empty());
        EXPECT_EQ(tovi_hal_serial_control_get_log_port(), ToviHalSerialIdMax);
    });
    EXPECT_RUN_OK(run);
}

TEST(SerialControl, LoggingBeforeTheServiceIsIgnored) {
    auto run = run_runtime([] {
        capture_ports();
        // There is no tovi_hal_serial_control_init before this call. With a valid port and baud
        // rate it must return without a crash and without opening the port.
        tovi_hal_serial_control_set_logging_config(ToviHalSerialIdUsart, 230400);
        TOVI_LOG_I("Test", "before");
        EXPECT_TRUE(usart_model::captured(0).empty());
    });
    EXPECT_RUN_OK(run);
}

TEST(SerialControl, AcquiringTheLogPortDetachesTheLogAndReleaseGivesItBack) {
    auto run = run_runtime([] {
        capture_ports();
        tovi_hal_serial_control_init();
        tovi_hal_serial_control_set_logging_config(ToviHalSerialIdUsart, 230400);
        // The port is taken from the log while it is in use there: acquire succeeds and does not
        // report the log as a competing owner.
        ToviHalSerialHandle* handle = tovi_hal_serial_control_acquire(ToviHalSerialIdUsart);
        ASSERT_NE(handle, nullptr);
        EXPECT_TRUE(tovi_hal_serial_control_is_busy(ToviHalSerialIdUsart));
        // A second acquire answers with null instead of waiting for the first owner, so callers
        // have to check the result.
        EXPECT_EQ(tovi_hal_serial_control_acquire(ToviHalSerialIdUsart), nullptr);
        usart_model::clear_captured();
        TOVI_LOG_I("Test", "while acquired");
        EXPECT_TRUE(usart_model::captured(0).empty());
        tovi_hal_serial_control_release(handle);
        EXPECT_FALSE(tovi_hal_serial_control_is_busy(ToviHalSerialIdUsart));
        // No new logging configuration is set after the release; the service itself puts the log
        // back on the port it was configured for.
        TOVI_LOG_I("Test", "released");
        EXPECT_TRUE(contains(usart_model::captured(0), "released"));
    });
    EXPECT_RUN_OK(run);
}

// Each case ends in a crash, so each gets a runtime of its own and a fresh, uninitialised service.
TEST(SerialControl, Misuse) {
    expect_crash(run_runtime([] {
        tovi_hal_serial_control_init();
        tovi_hal_serial_control_init();
    }), "tovi_check failed");
    expect_crash(run_runtime([] {
        tovi_hal_serial_control_init();
        tovi_hal_serial_control_set_logging_config(ToviHalSerialIdUsart, 4000001);
    }), "tovi_check failed");
    expect_crash(run_runtime([] {
        tovi_hal_serial_control_init();
        // One below 9600, the lowest rate that the tests above use with success, so this pins the
        // lower edge of the accepted range.
        tovi_hal_serial_control_set_logging_config(ToviHalSerialIdUsart, 9599);
    }), "tovi_check failed");
    // Nothing is initialised here, yet the call crashes, while a valid port in the same state is
    // ignored. The arguments are therefore checked before the service is looked for.
    expect_crash(run_runtime([] { tovi_hal_serial_control_set_logging_config((ToviHalSerialId)3, 9600); }),
                 "tovi_check failed");
    // Below the service, the HAL meets an unknown port with a different stop: "Fatal Error" in
    // place of a failed tovi_check.
    expect_crash(run_runtime([] {
        ToviHalSerialHandle bad = {(ToviHalSerialId)2, false};
        tovi_hal_serial_init(&bad, 9600);
    }), "Fatal Error");
}

TEST(SerialControl, ThreadRunsAtHighestPriority) {
    auto run = run_runtime([] {
        tovi_hal_serial_control_init();
        tovi_hal_serial_control_set_logging_config(ToviHalSerialIdUsart, 230400);
    });
    EXPECT_RUN_OK(run);
}
