/*
 * Runs the fuel gauge driver against a simulated chip and checks the route it takes by what the
 * chip counted, what it holds afterwards and what was logged. Bodies put the model into the state
 * they need, set up the power bus and acquire it, then call the driver, which works on a bus its
 * caller holds. The parameterised cases cover bq27220_init as a whole; the tests after them take
 * the reset polling and the data memory table on their own.
 */
#include <string>
#include <vector>

#include "../core/test_util.h"
#include "../power/power_bus_setup.h"
#include "bq27220.h"
#include "bq27220_model.h"
#include "i2c_model.h"
#include "tovi_hal_power_config.h"

using test::run_runtime;

namespace {

bq27220_model::Gauge& chip() {
    return bq27220_model::gauge();
}

const std::vector<bq27220_model::Parameter>& profile() {
    return bq27220_model::kBoardProfile;
}

// setup runs before the driver touches the bus. The fields after it are what the model and the log
// must show once bq27220_init has returned.
struct GaugeCase {
    const char* name;
    void (*setup)();
    bool result;
    uint32_t resets;
    uint32_t dm_writes;
    bq27220_model::Security security; // at the end
    std::vector<std::string> logged;
    std::vector<std::string> not_logged;
};

class GaugeInit : public ::testing::TestWithParam<GaugeCase> {};

// The test body captures nothing, so the case reaches it through this pointer, set just before the
// run.
const GaugeCase* current;

} // namespace

TEST_P(GaugeInit, FollowsTheChipsState) {
    current = &GetParam();
    auto run = run_runtime([] {
        const GaugeCase& c = *current;
        test::log_to_stdout();
        c.setup();
        power_bus_setup();
        tovi_hal_i2c_acquire(&tovi_hal_i2c_handle_power);
        EXPECT_EQ(bq27220_init(&tovi_hal_i2c_handle_power, tovi_hal_power_gauge_data_memory), c.result);
        tovi_hal_i2c_release(&tovi_hal_i2c_handle_power);
        EXPECT_EQ(chip().counters().resets, c.resets);
        EXPECT_EQ(chip().counters().dm_writes, c.dm_writes);
        // Required of the failing cases too: whichever step stops the driver, the chip must not
        // have refused a write.
        EXPECT_EQ(chip().counters().dm_rejected, 0u);
        EXPECT_EQ(chip().security(), c.security);
        // Whether the table matched at once or was rewritten, success means the chip holds the
        // board profile; after a failure its contents are left open.
        if(c.result) EXPECT_TRUE(chip().holds(profile()));
    });
    EXPECT_RUN_OK(run);
    for(const auto& line : GetParam().logged) EXPECT_TRUE(contains(run.output, line)) << line << "\n" << run.output;
    for(const auto& line : GetParam().not_logged) EXPECT_FALSE(contains(run.output, line)) << line;
}

using bq27220_model::Security;

// A match costs no reset and no writes, a repair one reset and 26 writes. Failing before the reset
// leaves the chip sealed with 0 resets, failing after it leaves it unsealed with 1. The logged
// parameter values have their bytes swapped: 3600 is 0x0E10 and appears as 0x100e, so the table's
// 0x5f0e is 0x0E5F, or 3679.
INSTANTIATE_TEST_SUITE_P(
    Cases, GaugeInit,
    ::testing::Values(
        // Matching data memory: unsealed, checked, sealed again; nothing written.
        GaugeCase{"configured", [] {}, true, 0, 0, Security::Sealed, {}, {"[E][Gauge]", "[W][Gauge]"}},
        GaugeCase{"wrong device number", [] { chip().set_device_number(0x0221); }, false, 0, 0, Security::Sealed,
                  {"[E][Gauge] \x1b[0mInvalid Device Number 0221 != 0x0220"}, {"Unseal"}},
        GaugeCase{"silent", [] { chip().set_responding(false); }, false, 0, 0, Security::Sealed,
                  {"[E][Gauge] \x1b[0mID: Device is not responding"}, {}},
        // One differing parameter: the reset path rewrites the whole table.
        GaugeCase{"one wrong parameter", [] { chip().set_parameter({0x92A3, 2, 3600}); }, true, 1, 26,
                  Security::Sealed,
                  {"[E][Gauge] \x1b[0mData at 0x92a3(2): 0x0000100e!=0x00005f0e",
                   "[E][Gauge] \x1b[0mIncorrect configuration data, reset needed",
                   "[W][Gauge] \x1b[0mResetting device", "[W][Gauge] \x1b[0mUpdating data memory"},
                  {"Data memory update failed"}},
        GaugeCase{"erased data memory", [] { chip().erase_data_memory(); }, true, 1, 26, Security::Sealed,
                  {"Incorrect configuration data, reset needed"}, {}},
        GaugeCase{"other battery profile", [] { chip().set_batt_id(1); }, true, 1, 26, Security::Sealed,
                  {"[E][Gauge] \x1b[0mIncorrect profile, reset needed"}, {"Incorrect configuration data"}},
        GaugeCase{"wrong unseal key",
                  [] {
                      const uint16_t unseal[2] = {0x1111, 0x2222};
                      chip().set_keys(unseal, bq27220_model::kFullAccessKey);
                  },
                  false, 0, 0, Security::Sealed, {"[E][Gauge] \x1b[0mUnseal failed 3"}, {}},
        GaugeCase{"wrong full-access key",
                  [] {
                      // The unseal key stays right, so the driver gets past that step; the erased
                      // data memory then forces the reset path, which gives one reset but no
                      // writes.
                      const uint16_t full[2] = {0x1234, 0x5678};
                      chip().set_keys(bq27220_model::kUnsealKey, full);
                      chip().erase_data_memory();
                  },
                  false, 1, 0, Security::Unsealed, {"[E][Gauge] \x1b[0mFull access failed 2"}, {}},
        GaugeCase{"never completes its reset",
                  [] {
                      chip().set_initcomp_stuck(true);
                      // With matching data memory the driver would not reset at all, and the stuck
                      // flag would go unnoticed.
                      chip().erase_data_memory();
                  },
                  false, 1, 0, Security::Unsealed,
                  {"[E][Gauge] \x1b[0mINITCOMP timeout after reset",
                   "[E][Gauge] \x1b[0mFailed to reset device"},
                  {}}),
    [](const ::testing::TestParamInfo<GaugeCase>& info) {
        std::string name = info.param.name;
        // Test names may hold letters, digits and underscores, so "wrong full-access key" becomes
        // wrong_full_access_key; two cases must not end up with the same name. isalnum is
        // undefined for negative values other than EOF, hence the cast.
        for(char& ch : name)
            if(!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST(Gauge, ResetGivesUpAfter3999Polls) {
    auto run = run_runtime([] {
        chip().set_initcomp_stuck(true);
        power_bus_setup();
        tovi_hal_i2c_acquire(&tovi_hal_i2c_handle_power);
        ASSERT_TRUE(bq27220_unseal(&tovi_hal_i2c_handle_power));
        // Clears what unsealing cost, so that the count below starts with the reset command: 1 + 2
        // * 3999 = 7999.
        i2c_model::controller(0).stats() = {};
        EXPECT_FALSE(bq27220_reset(&tovi_hal_i2c_handle_power));
        // The reset command, then one status read (a write and a read) per attempt.
        EXPECT_EQ(i2c_model::controller(0).stats().starts, 1u + 2u * 3999u);
        tovi_hal_i2c_release(&tovi_hal_i2c_handle_power);
    });
    EXPECT_RUN_OK(run);
}

TEST(Gauge, InvalidDataMemoryTypeIsFatal) {
    expect_crash(run_runtime([] {
        static const BQ27220DMData bad[] = {
            {.type = 12, .address = 0x929D, .value = {.u16 = 1}},
            {.type = BQ27220DMTypeEnd, .address = 0, .value = {.u32 = 0}},
        };
        power_bus_setup();
        tovi_hal_i2c_acquire(&tovi_hal_i2c_handle_power);
        bq27220_unseal(&tovi_hal_i2c_handle_power);
        bq27220_data_memory_check(&tovi_hal_i2c_handle_power, bad, false);
    }), "Invalid DM Type");
}

TEST(Gauge, DataMemoryRowsOfEveryWidth) {
    auto run = run_runtime([] {
        static const uint32_t word = 0x01020304;
        // The addresses follow on without gaps, 4 bytes from 0x9300, 1 at 0x9304, then 4 each from
        // 0x9305, so a row written too wide spoils its neighbour. The wait row stores nothing, and
        // the pointer row stores the word it points to.
        static const BQ27220DMData rows[] = {
            {.type = BQ27220DMTypeU32, .address = 0x9300, .value = {.u32 = 0xA1B2C3D4}},
            {.type = BQ27220DMTypeI8, .address = 0x9304, .value = {.i8 = -2}},
            {.type = BQ27220DMTypeWait, .address = 0, .value = {.u32 = 1500}},
            {.type = BQ27220DMTypeI32, .address = 0x9305, .value = {.i32 = -3}},
            {.type = BQ27220DMTypeF32, .address = 0x9309, .value = {.f32 = 1.5f}},
            {.type = BQ27220DMTypePtr32, .address = 0x930D, .value = {.ptr = &word}},
            {.type = BQ27220DMTypeEnd, .address = 0, .value = {.u32 = 0}},
        };
        power_bus_setup();
        tovi_hal_i2c_acquire(&tovi_hal_i2c_handle_power);
        ASSERT_TRUE(bq27220_unseal(&tovi_hal_i2c_handle_power));
        ASSERT_TRUE(bq27220_full_access(&tovi_hal_i2c_handle_power));
        // false compares and true writes. The first call must fail, which shows that the success
        // of the last one comes from the write between them.
        EXPECT_FALSE(bq27220_data_memory_check(&tovi_hal_i2c_handle_power, rows, false));
        EXPECT_TRUE(bq27220_data_memory_check(&tovi_hal_i2c_handle_power, rows, true));
        EXPECT_TRUE(bq27220_data_memory_check(&tovi_hal_i2c_handle_power, rows, false));
        tovi_hal_i2c_release(&tovi_hal_i2c_handle_power);
        EXPECT_EQ(chip().parameter(0x9300, 4), 0xA1B2C3D4u);
        // Signed rows are kept in two's complement at their own width: -2 in one byte is 0xFE, -3
        // in four is 0xFFFFFFFD. 1.5f is 0x3FC00000 in IEEE 754.
        EXPECT_EQ(chip().parameter(0x9304, 1), 0xFEu);
        EXPECT_EQ(chip().parameter(0x9305, 4), 0xFFFFFFFDu);
        EXPECT_EQ(chip().parameter(0x9309, 4), 0x3FC00000u);
        EXPECT_EQ(chip().parameter(0x930D, 4), 0x01020304u);
        EXPECT_FALSE(chip().cfgupdate());
    });
    EXPECT_RUN_OK(run);
}
