#include <string>

#include "../core/test_util.h"
#include "../power/power_bus_setup.h"
#include "bq25896_model.h"
#include "bq27220_model.h"
#include "i2c_model.h"
#include "ll/ll_power.h"
#include "power_model.h"
#include "tovi_hal_i2c.h"
#include "tovi_hal_power.h"

using test::run_runtime;

namespace {

constexpr uint64_t kCyclesPerUs = vcpu::kCoreHz / 1'000'000;

struct PowerCase {
    const char* name;
    void (*fault)();
    bool gauge_ok;
    bool charger_ok;
};

// Runs the power start-up against the chips with `fault` injected; returns its duration.
uint64_t init_us(const PowerCase& c, test::DeviceRun* run_out = nullptr) {
    static const PowerCase* current;
    current = &c;
    auto run = run_runtime([] {
        test::log_to_stdout();
        current->fault();
        power_bus_setup();
        uint64_t start = vcpu::now();
        tovi_hal_power_init();
        std::printf("init took %llu us\n", static_cast<unsigned long long>((vcpu::now() - start) / kCyclesPerUs));
        EXPECT_EQ(tovi_hal_power_gauge_is_ok(), current->gauge_ok);
        EXPECT_EQ(tovi_hal_power_charger_is_ok(), current->charger_ok);
        // Power configuration.
        EXPECT_EQ(ll_power_get_voltage_scaling(), 1u);
        EXPECT_TRUE(ll_power_smps_is_enabled());
        EXPECT_EQ(ll_power_get_c1_low_power_mode(), LlPowerModeStop2);
        EXPECT_EQ(ll_power_get_c2_low_power_mode(), LlPowerModeStop2);
        // The bus is free again and only the harness's insomnia remains.
        EXPECT_EQ(tovi_hal_i2c_bus_power.current_handle, nullptr);
        tovi_hal_power_insomnia_exit();
        EXPECT_TRUE(tovi_hal_power_sleep_available());
    });
    EXPECT_RUN_OK(run);
    EXPECT_TRUE(contains(run.output, "[I][ToviHalPower] \x1b[0mInit OK")) << run.output;
    if(run_out) *run_out = run;
    auto at = run.output.find("init took ");
    return at == std::string::npos ? 0 : std::stoull(run.output.substr(at + 10));
}

const PowerCase kHealthy = {"healthy", [] {}, true, true};

} // namespace

// A chip that fails costs its two waits, leaves its flag false, and start-up goes on.
TEST(PowerInit, FailingChipsCostTheirRetryWaits) {
    struct Case {
        PowerCase power;
        uint64_t waits_us;
        const char* logged;
        bool gauge_fails; // a refusing gauge also saves its own checks and waits
    };
    const Case cases[] = {
        {{"silent charger", [] { bq25896_model::charger().set_responding(false); }, true, false}, 2 * 2'020'202, "",
         false},
        {{"silent gauge", [] { bq27220_model::gauge().set_responding(false); }, false, true}, 2 * 4'000'000,
         "ID: Device is not responding", true},
        {{"gauge of another kind", [] { bq27220_model::gauge().set_device_number(0x0221); }, false, true},
         2 * 4'000'000, "Invalid Device Number 0221", true},
    };
    uint64_t healthy = init_us(kHealthy);
    ASSERT_GT(healthy, 0u);
    for(const Case& c : cases) {
        SCOPED_TRACE(c.power.name);
        test::DeviceRun run;
        uint64_t took = init_us(c.power, &run);
        // The waits, less the transfers a refusing chip does not make: a few ms for the
        // charger, the whole check of a healthy gauge for the gauge.
        EXPECT_LE(took, healthy + c.waits_us);
        EXPECT_GE(took, c.gauge_fails ? c.waits_us : healthy + c.waits_us - 20'000);
        EXPECT_TRUE(contains(run.output, c.logged));
    }
}

TEST(PowerInit, WrongDataMemoryIsRewrittenDuringStartUp) {
    test::DeviceRun run;
    init_us({"wrong data memory",
             [] {
                 bq27220_model::gauge().set_parameter({0x929F, 2, 1000});
             },
             true, true},
            &run);
    EXPECT_TRUE(contains(run.output, "Incorrect configuration data, reset needed")) << run.output;
    EXPECT_TRUE(contains(run.output, "Updating data memory"));
}

TEST(Insomnia, CounterLimitsAreFatal) {
    test::RuntimeOptions awake;
    awake.insomnia = false;
    auto ok = run_runtime([] {
        EXPECT_TRUE(tovi_hal_power_sleep_available());
        for(int i = 0; i < 255; i++) tovi_hal_power_insomnia_enter();
        EXPECT_FALSE(tovi_hal_power_sleep_available());
        for(int i = 0; i < 255; i++) tovi_hal_power_insomnia_exit();
        EXPECT_TRUE(tovi_hal_power_sleep_available());
    }, awake);
    EXPECT_RUN_OK(ok);
    expect_crash(run_runtime([] { tovi_hal_power_insomnia_exit(); }, awake), "[CRASH]");
    expect_crash(run_runtime([] {
        for(int i = 0; i < 256; i++) tovi_hal_power_insomnia_enter();
    }, awake), "[CRASH]");
}

// Without a live CPU2 the sleep is a plain wait for interrupt that the next tick ends.
TEST(Sleep, WithoutCpu2ItWaitsForAnInterrupt) {
    auto run = run_runtime([] {
        uint64_t before = vcpu::now();
        tovi_hal_power_sleep();
        EXPECT_FALSE(power_model::state().sleep_deep);
        EXPECT_LE(vcpu::now() - before, vcpu::kCyclesPerTick);
    });
    EXPECT_RUN_OK(run);
}

TEST(PowerImage, SilentChargerDoesNotStopStartUp) {
    auto run = test::run_in_child([] {
        bq25896_model::charger().set_responding(false);
        test::DeviceRun image = test::run_image(8000);
        std::fwrite(image.output.data(), 1, image.output.size(), stdout);
        std::exit(image.status);
    });
    EXPECT_TRUE(contains(run.output, "[I][ToviHalPower] \x1b[0mInit OK")) << run.output;
    EXPECT_TRUE(contains(run.output, "Startup complete")) << run.output;
}
