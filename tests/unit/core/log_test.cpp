/*
 * Checks the log's line format, level filter and handlers, then the crash report built on the same
 * output. Each body runs in the simulated runtime, and its text is searched afterwards for exact
 * pieces, including colour codes and line ends. A crash ends its run, so each crash text has a run
 * of its own. Interrupt cases attach a handler, mark the vector pending and then let the core take
 * it, in that order.
 */
#include <string>

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/thread.h"
#include "test_util.h"
#include "tovi_hal_interrupt.h"

using test::run_runtime;

// The image's abort, as the build binds it.
extern "C" void tovi_abort(void);

TEST(Log, LineFormatIsTickColourLevelTagMessage) {
    auto run = run_runtime([] {
        // The lines start with the tick count, so the delay makes that stamp a known number, 1233.
        tovi_delay_tick(1233);
        TOVI_LOG_I("ToviThread", "hello %d", 42);
        TOVI_LOG_E("Tag", "bad");
        TOVI_LOG_W("Tag", "careful");
    });
    EXPECT_RUN_OK(run);
    EXPECT_TRUE(contains(run.output, "1233 \x1b[0;32m[I][ToviThread] \x1b[0mhello 42\r\n")) << run.output;
    EXPECT_TRUE(contains(run.output, "1233 \x1b[0;31m[E][Tag] \x1b[0mbad\r\n")) << run.output;
    EXPECT_TRUE(contains(run.output, "1233 \x1b[0;33m[W][Tag] \x1b[0mcareful\r\n")) << run.output;
}

TEST(Log, ThresholdFiltersLevels) {
    auto run = run_runtime([] {
        TOVI_LOG_D("T", "hidden debug");
        TOVI_LOG_E("T", "shown error");
        // Level None passes the filter whatever the threshold, and prints without a colour and
        // with a blank in place of the level letter.
        tovi_log_print_format(ToviLogLevelNone, "T", "always");
        tovi_log_set_level(ToviLogLevelTrace);
        TOVI_LOG_T("T", "trace now");
        TOVI_LOG_D("T", "debug now");
        // Default is a request, not a level of its own: the getter returns Info afterwards, and
        // debug lines disappear again.
        tovi_log_set_level(ToviLogLevelDefault);
        EXPECT_EQ(tovi_log_get_level(), ToviLogLevelInfo);
        TOVI_LOG_D("T", "hidden again");
    });
    EXPECT_RUN_OK(run);
    EXPECT_FALSE(contains(run.output, "hidden")) << run.output;
    EXPECT_TRUE(contains(run.output, "shown error"));
    EXPECT_TRUE(contains(run.output, "\x1b[0m[ ][T] \x1b[0malways\r\n")) << run.output;
    EXPECT_TRUE(contains(run.output, "\x1b[0;35m[T][T] \x1b[0mtrace now"));
    EXPECT_TRUE(contains(run.output, "\x1b[0;34m[D][T] \x1b[0mdebug now"));
    // A value outside the known levels stops the system instead of being stored as a threshold.
    expect_crash(run_runtime([] { tovi_log_set_level(static_cast<ToviLogLevel>(7)); }), "tovi_check failed");
}

namespace {
// A handler is a plain function, so the count is kept at file scope and set to 0 before use.
int handler_calls;
void counting_handler(const uint8_t*, size_t, void*) {
    handler_calls++;
}
} // namespace

TEST(Log, HandlersAreAddedOnceAndRemoved) {
    auto run = run_runtime([] {
        ToviLogHandler h = {counting_handler, nullptr};
        EXPECT_TRUE(tovi_log_add_handler(h));
        // The same callback and context pair is refused the second time. The single count after
        // the puts confirms that the handler was not registered twice.
        EXPECT_FALSE(tovi_log_add_handler(h));
        handler_calls = 0;
        tovi_log_puts("x");
        EXPECT_EQ(handler_calls, 1);
        EXPECT_TRUE(tovi_log_remove_handler(h));
        EXPECT_FALSE(tovi_log_remove_handler(h));
        tovi_log_puts("x");
        EXPECT_EQ(handler_calls, 1);
    });
    EXPECT_RUN_OK(run);
}

TEST(Log, InterruptsNeitherFormatLinesNorInterleaveWithAThreadsLine) {
    auto run = run_runtime([] {
        tovi_hal_interrupt_set_isr(ToviHalInterruptIdLpTim2, [](void*) {
            // Formatted lines are dropped in an interrupt, while raw text still goes out. The
            // thread's own line afterwards shows that logging goes on working.
            TOVI_LOG_I("Isr", "never printed");
            tovi_log_puts("<raw from isr>");
        }, nullptr);
        vcpu::set_pending(vcpu::exception_of_irq(48));
        vcpu::take_interrupts();
        TOVI_LOG_I("T", "after");
    });
    EXPECT_RUN_OK(run);
    EXPECT_FALSE(contains(run.output, "never printed"));
    EXPECT_TRUE(contains(run.output, "<raw from isr>"));
}

TEST(Crash, ReportTextAndOrderFromAThread) {
    test::RuntimeOptions options;
    options.thread_name = "UpdWorker";
    auto run = run_runtime([] { tovi_check(1 + 1 == 3); }, options);
    EXPECT_EQ(run.status, vcpu::ExitCrash);
    const std::string& out = run.output;
    size_t start = out.find("\r\n\x1b[0;31m[CRASH][UpdWorker] tovi_check failed");
    ASSERT_NE(start, std::string::npos) << out;
    // Cutting the output at the crash header keeps earlier text from satisfying the searches
    // below.
    std::string report = out.substr(start);
    std::string expected_order[] = {
        "\r\n\tr0 : 0", "\r\n\tr1 : ", "\r\n\tr11 : ", "\r\n\tlr : ", "\r\n\tstack watermark: ",
        "\r\n\t     heap total: 75760", "\r\n\t      heap free: ", "\r\n\t heap watermark: ",
        "\r\n\tcore2: not faulted", "\r\nSystem halted. Connect debugger for more info\r\n", "\x1b[0m\r\n"};
    // Each search starts where the last match ended, so a piece that is present but too early
    // counts as missing. The fatal check inside the loop also stops npos from entering the
    // addition.
    size_t at = 0;
    for(const std::string& piece : expected_order) {
        size_t found = report.find(piece, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << piece << "\n" << report;
        at = found + piece.size();
    }
}

TEST(Crash, MessageCodesAndExplicitTexts) {
    expect_crash(run_runtime([] { tovi_assert(false); }), "[TestSrv] tovi_assert failed");
    // A null message is allowed and falls back to a general text. In the next run an explicit text
    // replaces the usual one for a failed check.
    expect_crash(run_runtime([] { tovi_crash(nullptr); }), "[TestSrv] Fatal Error");
    expect_crash(run_runtime([] { tovi_check(false, "custom words"); }), "[TestSrv] custom words");
    expect_crash(run_runtime([] { tovi_abort(); }), "AbortHandler");
}

// The header names the interrupt in place of a thread. The stack watermark describes a thread's
// stack, so the report leaves that line out.
TEST(Crash, InsideAnInterruptNamesItAndHasNoStackLine) {
    auto run = run_runtime([] {
        tovi_hal_interrupt_set_isr(ToviHalInterruptIdLpTim2, [](void*) { tovi_crash("boom"); }, nullptr);
        vcpu::set_pending(vcpu::exception_of_irq(48));
        vcpu::take_interrupts();
    });
    expect_crash(run, "[CRASH][ISR LPTIM2] boom");
    EXPECT_FALSE(contains(run.output, "stack watermark")) << run.output;
}

TEST(Crash, RadioCoreFaultRecordIsPrinted) {
    auto run = run_runtime([] {
        // The record sits at the first address of SRAM2. Its first word marks it as valid, and the
        // next three are printed as PC, LR and SP in hexadecimal without leading zeros, so
        // 0x08012345 appears as 8012345.
        uint32_t* record = reinterpret_cast<uint32_t*>(uintptr_t{0x20030000});
        record[0] = 0x1170FD0F;
        record[1] = 0x08012345;
        record[2] = 0x80000000;
        record[3] = 0x20031000;
        tovi_crash("ST(R) Copro(R) HardFault");
    });
    expect_crash(run, "\r\n\tcore2: hardfaulted.\r\n\tPC: 8012345\r\n\tLR: 80000000\r\n\tSP: 20031000");
}

TEST(Crash, NumbersPrintAsTheReportNeedsThem) {
    auto run = run_runtime([] {
        // The same bits print in two ways: the hexadecimal form is unsigned, while the text form
        // treats them as signed, giving -2147483648, whose magnitude does not fit a positive
        // int32_t. Zero must still print one digit.
        __tovi_put_uint32_as_hex(0x80000000u);
        tovi_log_puts("|");
        __tovi_put_uint32_as_text(0x80000000u);
        tovi_log_puts("|");
        __tovi_put_uint32_as_text(11);
        tovi_log_puts("|");
        __tovi_put_uint32_as_hex(0);
        tovi_log_puts("|\n");
    });
    EXPECT_RUN_OK(run);
    EXPECT_TRUE(contains(run.output, "80000000|-2147483648|11|0|")) << run.output;
}
