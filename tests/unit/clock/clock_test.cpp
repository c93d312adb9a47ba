// The clock tree set-up, the sleep switches and the one-line initialisers.
#include <string>

#include "core/mutex.h"
#include "exti_model.h"
#include "gpio_model.h"
#include "ll/ll_cortex.h"
#include "ll/ll_exti.h"
#include "ll/ll_rcc.h"
#include "rcc_model.h"
#include "test_util.h"
#include "tovi_hal_adc.h"
#include "tovi_hal_bus.h"
#include "tovi_hal_clock.h"
#include "tovi_hal_crypto.h"
#include "tovi_hal_debug.h"
#include "tovi_hal_dma.h"
#include "tovi_hal_random.h"
#include "tovi_hal_region.h"
#include "tovi_hal_resources.h"
#include "vcpu.h"

using test::run_runtime;

namespace {

// The 4 MHz is read after the early initialiser alone, so the 64 MHz found at the end shows that
// tovi_hal_clock_init moved the clock and updated the reported figure with it.
TEST(Clock, InitRunsTheSystemFromThePllAt64MHz) {
    auto run = run_runtime([] {
        tovi_hal_clock_init_early();
        EXPECT_EQ(tovi_hal_clock_get_core_hz(), 4000000u);
        uint64_t t0 = vcpu::now();
        tovi_hal_clock_init();
        const auto& cfg = sim::rcc().config();
        EXPECT_EQ(sim::rcc().sysclk(), sim::SysClk::Pll);
        EXPECT_EQ(sim::rcc().sysclk_hz(), 64'000'000u);
        EXPECT_EQ(sim::rcc().pclk1_hz(), 64'000'000u);
        EXPECT_EQ(sim::rcc().pclk2_hz(), 64'000'000u);
        EXPECT_EQ(cfg.c2_ahb_div, 2u);
        EXPECT_EQ(cfg.flash_latency, 3u);
        EXPECT_EQ(cfg.hse_tuning, 0x26u);
        EXPECT_TRUE(cfg.hse_css);
        EXPECT_TRUE(cfg.stop_wakeup_hsi);
        EXPECT_EQ(cfg.sai1_n, 6u);
        EXPECT_TRUE(sim::rcc().is_ready(sim::Oscillator::PllSai1));
        EXPECT_FALSE(sim::rcc().is_on(sim::Oscillator::Msi));
        EXPECT_EQ(cfg.clk48_source, static_cast<uint32_t>(LlRccClk48PllSai1Q));
        EXPECT_EQ(cfg.smps_source, static_cast<uint32_t>(LlRccSmpsHsi));
        EXPECT_EQ(cfg.rf_wakeup_source, static_cast<uint32_t>(LlRccRfWakeupLse));
        EXPECT_EQ(cfg.adc_source, static_cast<uint32_t>(LlRccAdcSysclk));
        // 64000 cycles at 64 MHz last one millisecond: 64,000,000 / 1000.
        EXPECT_EQ(cfg.systick_reload, 64000u);
        // Negative numbers stand for the core's own exceptions, -1 being SysTick, and 15 is the
        // least urgent of the sixteen priority levels.
        EXPECT_EQ(ll_nvic_get_priority(-1), 15u);
        EXPECT_EQ(tovi_hal_clock_get_core_hz(), 64000000u);
        // An EXTI line interrupts on an edge if it is unmasked and that edge is selected, so the
        // mask and the rising trigger are both checked.
        EXPECT_TRUE(ll_exti_is_enabled_it(18));
        EXPECT_TRUE(sim::exti().rtsr & (1u << 18));
        EXPECT_TRUE(cfg.lse_css_it);
        EXPECT_TRUE(cfg.lse_css);
        // The wait is the crystal's start-up, nothing more.
        EXPECT_GE(vcpu::now() - t0, sim::kHseStartupUs * 64u);
        // Cycles run at 64 to the microsecond, hence the factor. A second wait as long as the
        // crystal's would break this bound.
        EXPECT_LT(vcpu::now() - t0, 2 * sim::kHseStartupUs * 64u);
    });
    EXPECT_RUN_OK(run);
    EXPECT_TRUE(contains(run.output, "[I][ToviHalClock] \x1b[0mInit OK"));
}

// A cold start leaves the brown-out and pin flags (RCC_CSR's reset value), a software reset
// its own and the pin's: the LSE security goes on after each, and the flags are removed once
// read, so that the next boot sees only the reset that started it.
TEST(Clock, ReadsAndRemovesTheResetFlagsAndSwitchesTheLseSecurityOn) {
    for(uint32_t flags : {sim::kResetFlagsColdStart, sim::kResetFlagSoftware | sim::kResetFlagPin}) {
        // The body captures nothing, so the flags reach it through a static. The assignment stands
        // apart from the declaration because an initialiser would run in the first pass alone, and
        // the second would repeat the cold start.
        static uint32_t given;
        given = flags;
        auto run = run_runtime([] {
            // Set ahead of the initialiser, which reads the flags and clears them; afterwards the
            // getter must still return them although the register is 0.
            sim::rcc().reset_flags = given;
            tovi_hal_clock_init();
            EXPECT_TRUE(sim::rcc().config().lse_css);
            EXPECT_EQ(tovi_hal_clock_get_reset_flags(), given);
            EXPECT_EQ(sim::rcc().reset_flags, 0u);
        });
        EXPECT_RUN_OK(run) << std::hex << flags;
    }
}

// The first write comes without a key and leaves the reset value. After the key, 0x26 goes in and
// uses it up, so the 0x11 that follows is dropped and 0x26 remains.
TEST(Clock, TuningWithoutTheKeyIsIgnored) {
    auto run = run_runtime([] {
        ll_rcc_hse_set_tuning(0x26);
        EXPECT_EQ(ll_rcc_hse_get_tuning(), sim::kHseTuningReset);
        ll_rcc_hse_write_key(0xCAFECAFE);
        ll_rcc_hse_set_tuning(0x26);
        ll_rcc_hse_set_tuning(0x11); // the key opens one write
        EXPECT_EQ(ll_rcc_hse_get_tuning(), 0x26u);
    });
    EXPECT_RUN_OK(run);
}

TEST(Clock, SleepPathThroughHsiAndBack) {
    auto run = run_runtime([] {
        tovi_hal_clock_init();
        // Where the power manager's sleep leaves the system before it stops HSE.
        sim::rcc().c2_set_system_clock(1);
        ASSERT_EQ(sim::rcc().sysclk(), sim::SysClk::Hse);
        tovi_hal_clock_switch_hse2hsi();
        EXPECT_EQ(sim::rcc().sysclk(), sim::SysClk::Hsi16);
        EXPECT_EQ(sim::rcc().config().flash_latency, 0u);
        tovi_hal_clock_switch_hsi2hse();
        EXPECT_EQ(sim::rcc().sysclk(), sim::SysClk::Hse);
        // HSE needs one wait state where HSI16 needs none. Too few is a HardFault, so the latency
        // has to go up before the faster clock is selected.
        EXPECT_EQ(sim::rcc().config().flash_latency, 1u);
    });
    EXPECT_RUN_OK(run);
}

// The name becomes the suffix of the test's name, so it must be unique and made of letters, digits
// or underscores. The body is a plain function pointer, so its lambda cannot capture.
struct WrongSource {
    const char* name;
    void (*body)();
};

class ClockMisuse : public ::testing::TestWithParam<WrongSource> {};

// expect_crash wants the crash exit status, so a misuse that returned quietly would fail the test.
TEST_P(ClockMisuse, StopsTheSystem) {
    static WrongSource c;
    c = GetParam();
    expect_crash(run_runtime([] {
        tovi_hal_clock_init();
        c.body();
    }), "tovi_check failed");
}

// After initialisation the system runs from the PLL. That alone makes a switch from HSE wrong,
// while the other two cases first move the system to HSE.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClockMisuse,
    ::testing::Values(WrongSource{"PllToPllFromHse", [] { (void)tovi_hal_clock_switch_hse2pll(); }},
                      WrongSource{"HseFromPllWhenOnHse",
                                  [] {
                                      sim::rcc().c2_set_system_clock(1);
                                      (void)tovi_hal_clock_switch_pll2hse();
                                  }},
                      WrongSource{"HsiWithSmpsOnHse",
                                  [] {
                                      sim::rcc().c2_set_system_clock(1);
                                      // The system is on HSE as the switch expects, which leaves
                                      // the SMPS source as the reason for the check to fail.
                                      ll_rcc_set_smps_source(LlRccSmpsHse);
                                      tovi_hal_clock_switch_hse2hsi();
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// Initialisation leaves three wait states for 64 MHz; one is enough at the HSE rate but not here.
TEST(Clock, TooFewFlashWaitStatesForTheClockIsAHardFault) {
    expect_crash(run_runtime([] {
        tovi_hal_clock_init();
        ll_rcc_set_flash_latency(1);
    }), "HardFault");
}

// Acquiring with a timeout of 0 does not wait, so ToviStatusOk means that the lock exists and
// nobody holds it.
TEST(Initialisers, EnableWhatTheyUseAndCreateTheirLocks) {
    auto run = run_runtime([] {
        tovi_hal_bus_init_early();
        tovi_hal_dma_init_early();
        EXPECT_TRUE(tovi_hal_bus_is_enabled(ToviHalBusDMA1));
        EXPECT_TRUE(tovi_hal_bus_is_enabled(ToviHalBusDMA2));
        EXPECT_TRUE(tovi_hal_bus_is_enabled(ToviHalBusDMAMUX1));
        tovi_hal_random_init();
        EXPECT_TRUE(tovi_hal_bus_is_enabled(ToviHalBusRNG));
        EXPECT_EQ(sim::rcc().config().rng_source, static_cast<uint32_t>(LlRccRngClk48));
        tovi_hal_adc_init();
        ASSERT_NE(tovi_hal_adc_get_handle(), nullptr);
        EXPECT_EQ(tovi_hal_adc_get_handle()->adc, LlAdc1);
        EXPECT_EQ(tovi_mutex_acquire(tovi_hal_adc_get_handle()->mutex, 0), ToviStatusOk);
        tovi_hal_crypto_init();
        EXPECT_EQ(tovi_mutex_acquire(tovi_hal_crypto_mutex, 0), ToviStatusOk);
        tovi_hal_region_init();
        EXPECT_EQ(tovi_mutex_acquire(tovi_hal_dynamic_region_mutex, 0), ToviStatusOk);
    });
    EXPECT_RUN_OK(run);
    EXPECT_TRUE(contains(run.output, "[I][ToviHalCrypto] \x1b[0mInit OK"));
}

TEST(Debug, EnableKeepsThePortAndDisableReleasesIt) {
    auto run = run_runtime([] {
        tovi_hal_bus_init_early();
        tovi_hal_resources_init_early();
        const sim::Pin swdio{sim::Port::A, 13}, swclk{sim::Port::A, 14};
        tovi_hal_debug_enable();
        EXPECT_TRUE(ll_exti_is_enabled_it(48));
        EXPECT_EQ(sim::gpio().state(swdio).mode, sim::PinMode::Alternate);
        EXPECT_EQ(sim::gpio().state(swdio).alternate, 0u);
        EXPECT_EQ(sim::gpio().state(swdio).pull, sim::PinPull::Up);
        EXPECT_EQ(sim::gpio().state(swdio).speed, 3u);
        EXPECT_EQ(sim::gpio().state(swclk).pull, sim::PinPull::Down);
        EXPECT_EQ(sim::gpio().state(swclk).speed, 0u);
        tovi_hal_debug_disable();
        EXPECT_FALSE(ll_exti_is_enabled_it(48));
        EXPECT_EQ(sim::gpio().state(swdio).mode, sim::PinMode::Analog);
        EXPECT_EQ(sim::gpio().state(swclk).mode, sim::PinMode::Analog);
        EXPECT_FALSE(tovi_hal_debug_is_gdb_session_active());
        // The getter reports this variable as it stands; enabling and disabling the port have left
        // it false.
        tovi_hal_debug_gdb_session_active = true;
        EXPECT_TRUE(tovi_hal_debug_is_gdb_session_active());
    });
    EXPECT_RUN_OK(run);
}

} // namespace
