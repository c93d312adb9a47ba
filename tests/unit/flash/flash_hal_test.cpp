// The flash driver on the running system: geometry, erase and programming with their
// timings and operation counts, the option words, and the handshake with a running CPU2.
#include <array>
#include <cstdio>
#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include "core/kernel.h"
#include "core/log.h"
#include "hsem.h"
#include "ll/ll_flash.h"
#include "ll/ll_hsem.h"
#include "shci.h"
#include "radio_support.h"
#include "test_util.h"
#include "tovi_hal_flash.h"
#include "tovi_hal_power.h"
#include "tovi_hal_rtc.h"

namespace {

using test::run_runtime;

// The address is used as it stands, so a read through the pointer is a data read by this core.
// Where the controller forbids one, the run ends in a BusFault, which the radio-area and PCROP
// tests rely on.
const uint8_t* device_flash(size_t address) {
    return reinterpret_cast<const uint8_t*>(address);
}

// The i >> 8 term keeps 256-byte blocks from being identical, so data written to the wrong block
// shows up in a comparison. With seed 3, byte 0 is 3, byte 1 is 10 and byte 256 is 4 instead of 3
// again.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> data(size);
    for(size_t i = 0; i < size; i++) data[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return data;
}

TEST(FlashHal, Geometry) {
    auto run = run_runtime([] {
        EXPECT_EQ(tovi_hal_flash_get_base(), 0x08000000u);
        EXPECT_EQ(tovi_hal_flash_get_page_size(), 4096u);
        // The first and last byte of the 1 MiB flash, then the addresses just outside it on both
        // sides, which give -1, and the first byte of page 1.
        const std::pair<size_t, int16_t> pages[] = {
            {0x08000000, 0}, {0x080FFFFF, 255}, {0x07FFFFFF, -1}, {0x08100000, -1}, {0x08001000, 1}};
        for(auto [address, page] : pages) EXPECT_EQ(tovi_hal_flash_get_page_number(address), page) << address;
        // The free area ends where the radio core's begins: page 0xCE, or 206, at 0x080CE000. The
        // page number is the low byte of option word 14, checked below.
        EXPECT_EQ(tovi_hal_flash_get_free_end_address(), 0x08000000u + 0xCEu * 4096u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(tovi_hal_flash_ob_get_raw_ptr()), 0x1FFF8000u);
        EXPECT_EQ(tovi_hal_flash_ob_get_raw_ptr()->obs[14].values.base & 0xFF, 0xCEu);
    });
    EXPECT_RUN_OK(run);
}

// What a length should cost: full 512-byte rows first, then 8-byte double-words for the rest, the
// last one padded. 600 bytes are one row and 88 bytes, so 11 double-words; 5 bytes still take one.
struct ProgramCase {
    uint16_t length;
    uint64_t rows;
    uint64_t double_words;
};

// Erase plus the programming, at the datasheet's times.
double expected_ms(const ProgramCase& c) {
    // Every call pays for the page erase, even with length 0. For 4096 bytes this gives 22 + 8 *
    // 3.8 = 52.4 ms, for 600 bytes 22 + 3.8 + 11 * 0.082 = 26.7 ms.
    return 22.0 + c.rows * 3.8 + c.double_words * 0.082;
}

TEST(FlashHal, ProgramPageUsesRowsThenDoubleWords) {
    const ProgramCase cases[] = {{4096, 8, 0}, {600, 1, 11}, {5, 0, 1}, {512, 1, 0}, {1000, 1, 61}, {0, 0, 0}};
    for(const auto& c : cases) {
        SCOPED_TRACE(c.length);
        auto run = run_runtime([&] {
            test::start_without_cpu2();
            // Old contents the erase must remove.
            std::vector<uint8_t> old = pattern(4096, 99);
            tovi_hal_flash_program_page(20, old.data(), 4096);
            // Drops the counts of the preparing call, so the numbers below belong to the second
            // programming alone.
            sim::flash::reset_counters();
            std::vector<uint8_t> data = pattern(c.length, 3);
            double start = test::ms_now();
            tovi_hal_flash_program_page(20, data.data(), c.length);
            EXPECT_NEAR(test::ms_now() - start, expected_ms(c), 0.2);
            auto counters = sim::flash::counters();
            EXPECT_EQ(counters.erases, 1u);
            EXPECT_EQ(counters.fast_rows, c.rows);
            EXPECT_EQ(counters.double_words, c.double_words);
            const uint8_t* page = device_flash(0x08000000 + 20 * 4096);
            // An empty vector may have a null data pointer, which memcmp must not be given even
            // for zero bytes.
            if(c.length) {
                EXPECT_EQ(std::memcmp(page, data.data(), c.length), 0);
            }
            // The last double-word is padded with zeros, the rest of the page stays erased.
            size_t padded = (c.length + 7u) & ~7u;
            // Rounding up to 8 gives the end of the last double-word: for 5 bytes padded is 8, so
            // bytes 5 to 7 must be zero and byte 8 onwards erased. For 600 the length is already a
            // multiple and this loop does nothing.
            for(size_t i = c.length; i < padded; i++) EXPECT_EQ(page[i], 0x00) << i;
            for(size_t i = padded; i < 4096; i++) ASSERT_EQ(page[i], 0xFF) << i;
            EXPECT_EQ(sim::flash::read_sr(), 0u);
            // Bit 31 of the control register is the lock bit, which must be set again after the
            // operation.
            EXPECT_TRUE(sim::flash::read_cr() & (1u << 31)) << "left unlocked";
        });
        EXPECT_RUN_OK(run);
    }
}

TEST(FlashHal, EraseTakesThePageEraseTimeAndLogsIt) {
    auto run = run_runtime([] {
        // The duration lines checked after the run come out at trace level, so the level is raised
        // before the first operation.
        tovi_log_set_level(ToviLogLevelTrace);
        test::start_without_cpu2();
        std::vector<uint8_t> data = pattern(64, 1);
        tovi_hal_flash_program_page(3, data.data(), 64);
        double start = test::ms_now();
        tovi_hal_flash_erase(3);
        EXPECT_NEAR(test::ms_now() - start, 22.0, 0.1);
        for(size_t i = 0; i < 4096; i++) ASSERT_EQ(device_flash(0x08003000)[i], 0xFF);
    });
    EXPECT_RUN_OK(run);
    // Both figures describe the same time: 1408000 clocks at 64 MHz are 22000 us.
    EXPECT_TRUE(contains(run.output, "erase took 1408000 clocks or 22000us")) << run.output;
    EXPECT_TRUE(contains(run.output, "program_page took")) << run.output;
}

// A length above the page size or a word index past the last word stops the system instead of
// returning false. Index 15 is still a valid word and is merely refused, as the read-only test
// shows; 16 is the first one out of range.
TEST(FlashHal, MisuseIsFatal) {
    expect_crash(run_runtime([] {
        std::vector<uint8_t> data(4100, 0);
        tovi_hal_flash_program_page(20, data.data(), 4100);
    }), "tovi_check failed");
    expect_crash(run_runtime([] { tovi_hal_flash_ob_set_word(16, 0); }), "tovi_check failed");
}

TEST(FlashHal, StartupClearsStaleErrors) {
    auto run = run_runtime([] {
        // A stale error flag from before the reset.
        sim::flash::write_word(0x08000000, 0);
        ASSERT_NE(sim::flash::read_sr(), 0u);
        test::start_without_cpu2();
        EXPECT_EQ(sim::flash::read_sr(), 0u);
    });
    EXPECT_RUN_OK(run);
    EXPECT_TRUE(contains(run.output, "FLASH->SR 0x00000080(Known ERRATA)")) << run.output;
}

TEST(FlashHal, ReadOnlyOptionWordsAreRefused) {
    for(size_t word : {7u, 12u, 14u, 15u}) {
        auto run = run_runtime([word] {
            // Collects what the controller does from here on. An empty list proves that the
            // refusal comes before any unlock, erase or write, which an unchanged option area
            // alone would not.
            std::vector<std::string> events;
            sim::flash::set_observer([&](const std::string& e) { events.push_back(e); });
            auto before = sim::flash::option_bytes();
            EXPECT_FALSE(tovi_hal_flash_ob_set_word(word, 0x12345678));
            EXPECT_TRUE(events.empty());
            EXPECT_EQ(sim::flash::option_bytes(), before);
        });
        EXPECT_RUN_OK(run);
        EXPECT_TRUE(contains(run.output, "Attempt to set RO OB word " + std::to_string(word))) << run.output;
    }
    // The package checks off the device go by the mask; it must name the same words.
    for(size_t word = 0; word < TOVI_HAL_FLASH_OB_TOTAL_VALUES; word++) {
        // A word is writable when the map has a register for it. The mask is a second statement of
        // the same fact, so a change to one without the other fails here.
        EXPECT_EQ(tovi_hal_flash_ob_reg_map[word].ob_register_address != nullptr,
                  ((TOVI_HAL_FLASH_OB_WRITABLE_WORDS >> word) & 1) != 0)
            << word;
    }
}

TEST(FlashHal, OptionWordsTakeEffectAfterTheReloadReset) {
    // Carries the device's state from one run to the next, so that the second and third runs boot
    // with what the first one programmed.
    test::SavedDevice device;
    auto set = run_runtime([&] {
        device.boot();
        test::start_without_cpu2();
        EXPECT_TRUE(tovi_hal_flash_ob_set_word(3, 0x00200010u)); // WRP A: pages 16 to 32
        EXPECT_TRUE(tovi_hal_flash_ob_set_word(13, 0x20030400u));
        const auto* ob = tovi_hal_flash_ob_get_raw_ptr();
        EXPECT_EQ(ob->obs[3].values.base, 0x00200010u);
        // Each option word is stored with its bitwise complement beside it; a pair that does not
        // match is what OPTVERR reports at loading.
        EXPECT_EQ(ob->obs[3].values.complementary_value, ~0x00200010u);
        // Stored, not yet in effect.
        EXPECT_EQ(sim::flash::loaded_option_word(3), 0x000000FFu);
        tovi_hal_flash_ob_apply();
        // Reached only if the apply returns. The reload resets the device, which ends the run with
        // ExitReset instead.
        ADD_FAILURE() << "the option-byte reload did not reset the device";
    });
    EXPECT_EQ(set.status, vcpu::ExitReset) << set.output;
    EXPECT_TRUE(contains(set.output, "Setting OB reg 4 for word 3 (addr 0x5800402C) to 0x00200010")) << set.output;
    EXPECT_TRUE(contains(set.output, "Setting OB reg 8 for word 13 (addr 0x5800403C) to 0x20030400")) << set.output;

    auto after = run_runtime([&] {
        device.boot();
        EXPECT_EQ(sim::flash::loaded_option_word(3), 0x00200010u);
        EXPECT_EQ(sim::flash::loaded_option_word(13), 0x20030400u);
        EXPECT_EQ(sim::flash::read_sr() & LL_FLASH_SR_OPTVERR, 0u);
    });
    EXPECT_RUN_OK(after);
    // The new write protection holds: erasing page 20 is refused.
    auto refused = run_runtime([&] {
        device.boot();
        test::start_without_cpu2();
        // Page 20 lies within the protected range of 16 to 32 set in the first run.
        EXPECT_FALSE(tovi_hal_flash_erase(20));
    });
    EXPECT_RUN_OK(refused);
}

// Option programming erases the user option area and writes it again a double-word at a time
// (15 steps a power cut can end). After a cut at any step, and after a second cut at any step
// of the programming that completes it, the device ends with the words the first one was to
// write, without a mismatch; a record of a finished programming is dropped.
TEST(FlashHal, AnOptionProgrammingCutShortIsCompletedFromItsRecord) {
    constexpr int kSteps = 15;
    struct Case {
        int cut, second_cut; // -1: none
    };
    std::vector<Case> cases;
    for(int cut = 0; cut < kSteps; cut++) cases.push_back({cut, -1});
    // Second cuts are sampled at steps 0, 7 and 14, all after a first cut at step 1. With the 15
    // single cuts that makes 18 cases.
    for(int second = 0; second < kSteps; second += 7) cases.push_back({1, second});
    for(const Case& c : cases) {
        SCOPED_TRACE("cut at step " + std::to_string(c.cut) + ", then " + std::to_string(c.second_cut));
        test::SavedDevice device;
        // The record of the intended words lives in the backup registers. They have to survive the
        // cut here; the next test leaves this call out and so has nothing to complete from.
        device.keep_backup_registers();
        // The expected end state is the factory words with one change. Comparing all of them at
        // the end shows that the words erased along with word 2 were restored too.
        auto want = sim::flash::factory_option_words();
        want[2] = 0x00000010u; // PCROP A end
        auto first = run_runtime([&] {
            device.boot();
            test::start_without_cpu2();
            sim::flash::set_power_cut_after(c.cut);
            tovi_hal_flash_ob_set_word(2, want[2]);
            ADD_FAILURE() << "the programming ran to its end";
        });
        ASSERT_EQ(first.status, vcpu::ExitReset) << first.output;
        // With a second cut this goes round twice: the first completion is cut, the next one runs
        // to its end. Without one, the first value is already -1 and the break below stops after
        // one round.
        for(int second_cut : {c.second_cut, -1}) {
            auto again = run_runtime([&] {
                device.boot();
                EXPECT_NE(sim::flash::read_sr() & LL_FLASH_SR_OPTVERR, 0u);
                EXPECT_EQ(sim::flash::loaded_option_word(13), 0xFFFFFFFFu); // no mailbox
                test::start_without_cpu2();
                if(second_cut >= 0) sim::flash::set_power_cut_after(second_cut);
                tovi_hal_flash_ob_complete_interrupted();
                // Neither way of ending comes back to this line: a power cut stops the
                // programming, and a finished one reloads the option bytes. Both end the run with
                // ExitReset.
                ADD_FAILURE() << "the completed programming was not loaded";
            });
            ASSERT_EQ(again.status, vcpu::ExitReset) << again.output;
            EXPECT_TRUE(contains(again.output, "OB programming was cut short")) << again.output;
            if(second_cut < 0) break;
        }
        auto after = run_runtime([&] {
            device.boot();
            EXPECT_EQ(sim::flash::read_sr() & LL_FLASH_SR_OPTVERR, 0u);
            for(uint32_t i = 0; i < sim::flash::kObWords; i++)
                EXPECT_EQ(sim::flash::loaded_option_word(i), want[i]) << "word " << i;
            test::start_without_cpu2();
            // With nothing left to complete the call returns true, programs nothing and clears the
            // record's check register, so the old words cannot be written again at a later boot.
            EXPECT_TRUE(tovi_hal_flash_ob_complete_interrupted());
            EXPECT_EQ(sim::flash::counters().option_programs, 0u);
            EXPECT_EQ(tovi_hal_rtc_get_register(ToviHalRtcRegisterObRecordCheck), 0u); // dropped
        });
        EXPECT_RUN_OK(after);
    }
}

// Half-written option bytes without a record of what was being written (the backup domain
// lost, or another firmware's programming): nothing to complete them with, and nothing is
// programmed.
TEST(FlashHal, HalfWrittenOptionBytesWithoutARecordAreLeft) {
    test::SavedDevice device;
    auto first = run_runtime([&] {
        device.boot();
        test::start_without_cpu2();
        // Five steps cover the erase and words 0 to 3, which leaves word 4 as the first one
        // without its complement, the one named in the log.
        sim::flash::set_power_cut_after(5);
        tovi_hal_flash_ob_set_word(2, 0x00000010u);
    });
    ASSERT_EQ(first.status, vcpu::ExitReset) << first.output;
    auto again = run_runtime([&] {
        device.boot();
        test::start_without_cpu2();
        EXPECT_TRUE(tovi_hal_flash_ob_complete_interrupted());
        EXPECT_EQ(sim::flash::counters().option_programs, 0u);
    });
    EXPECT_RUN_OK(again);
    EXPECT_TRUE(contains(again.output, "OB word 4 has no complement and no record to restore it")) << again.output;
}

// Every controller, semaphore and radio-core event of one erase, in order.
struct Trace {
    std::vector<std::string> events;
    // The observers keep a pointer to this object, so it must stay in place for as long as events
    // can arrive. All three append to one list, which is what makes the order between controller,
    // semaphores and radio core visible.
    void attach() {
        sim::flash::set_observer([this](const std::string& e) {
            events.push_back(e);
            // Right after each erase or write, notes whether the system could sleep at that
            // moment. That state is gone once the driver returns, so it has to be sampled from
            // inside the operation.
            if(e.rfind("erase ", 0) == 0 || e.rfind("dword", 0) == 0 || e.rfind("row", 0) == 0)
                events.push_back(tovi_hal_power_sleep_available() ? "sleep allowed" : "insomnia");
        });
        sim::hsem::set_observer([this](const std::string& e) { events.push_back(e); });
        sim::radio::set_observer([this](const std::string& e) {
            if(e.rfind("erase-activity", 0) == 0) events.push_back(e);
        });
    }
};

// Turns off the runtime's own hold on sleep, so that tovi_hal_power_sleep_available reflects what
// the driver holds. The tests that record or check it run with these options.
test::RuntimeOptions sleepy() {
    test::RuntimeOptions options;
    options.insomnia = false;
    return options;
}

// Checks the nesting of the handshake. Semaphore 2 encloses everything, the announcement comes
// before semaphore 7, and 7 is held just around the operation and the cache resets; the release
// runs in the reverse order. Sleep must be blocked during the erase and possible again afterwards.
TEST(FlashHal, HandshakeWithARunningCpu2) {
    auto run = run_runtime([] {
        ASSERT_TRUE(test::start_radio());
        Trace trace;
        trace.attach();
        tovi_hal_flash_erase(10);
        const std::vector<std::string> expected = {
            "hsem lock 2",     "unlock",       "erase-activity on", "hsem lock 7",  "erase 10",
            "insomnia",        "icache reset", "dcache reset",      "hsem release 7", "erase-activity off",
            "lock",            "hsem release 2",
        };
        EXPECT_EQ(trace.events, expected);
        EXPECT_TRUE(tovi_hal_power_sleep_available());

        trace.events.clear();
        std::vector<uint8_t> data = pattern(8, 1);
        tovi_hal_flash_program_page(11, data.data(), 8);
        // Programming a page is two full handshakes, one for the erase and one for the
        // double-word, with semaphore 2 given up in between. The write lands at 0x08000000 + 11 *
        // 0x1000 = 0x0800B000.
        const std::vector<std::string> program = {
            "hsem lock 2", "unlock", "erase-activity on", "hsem lock 7", "erase 11", "insomnia", "icache reset",
            "dcache reset", "hsem release 7", "erase-activity off", "lock", "hsem release 2",
            // Programming announces no erase.
            "hsem lock 2", "unlock", "hsem lock 7", "dword 0x0800B000", "insomnia", "hsem release 7", "lock",
            "hsem release 2",
        };
        EXPECT_EQ(trace.events, program);
    }, sleepy());
    EXPECT_RUN_OK(run);
}

TEST(FlashHal, WithoutCpu2NoHandshake) {
    auto run = run_runtime([] {
        test::start_without_cpu2();
        Trace trace;
        trace.attach();
        tovi_hal_flash_erase(10);
        // Without CPU2 no semaphore is taken, nothing is announced and sleep stays allowed; the
        // unlock, cache resets and lock remain.
        const std::vector<std::string> expected = {"unlock", "erase 10", "sleep allowed", "icache reset",
                                                   "dcache reset", "lock"};
        EXPECT_EQ(trace.events, expected);
    }, sleepy());
    EXPECT_RUN_OK(run);
}

TEST(FlashHal, Cpu2BlockingTheFlash) {
    // CPU2 holds semaphore 6 for a second: the erase waits, then runs.
    auto waits = run_runtime([] {
        ASSERT_TRUE(test::start_radio());
        sim::hsem::lock(6, sim::hsem::kCoreCpu2, 0);
        // The delay is in core clocks, so kCoreHz of them are one second. The release must be
        // scheduled before the erase is called, since that call does not return while the
        // semaphore is held.
        vcpu::schedule_in(vcpu::kCoreHz, [] { sim::hsem::release(6, sim::hsem::kCoreCpu2, 0); });
        double start = test::ms_now();
        tovi_hal_flash_erase(10);
        EXPECT_GE(test::ms_now() - start, 1000.0);
        EXPECT_LT(test::ms_now() - start, 1100.0);
    });
    EXPECT_RUN_OK(waits);
    // Suspended operations (PESD) hold it off the same way.
    auto suspended = run_runtime([] {
        ASSERT_TRUE(test::start_radio());
        sim::flash::set_operation_suspended(true);
        vcpu::schedule_in(vcpu::kCoreHz / 2, [] { sim::flash::set_operation_suspended(false); });
        double start = test::ms_now();
        tovi_hal_flash_erase(10);
        EXPECT_GE(test::ms_now() - start, 500.0);
    });
    EXPECT_RUN_OK(suspended);
    // Held for good: the driver gives up after 3 s (what it then leaves: below).
    auto held = run_runtime([] {
        ASSERT_TRUE(test::start_radio());
        sim::hsem::lock(6, sim::hsem::kCoreCpu2, 0);
        double start = test::ms_now();
        EXPECT_FALSE(tovi_hal_flash_erase(10));
        EXPECT_GE(test::ms_now() - start, 3000.0);
        // The tight upper bound shows that the driver gave up without erasing: an erase after the
        // wait would add another 22 ms.
        EXPECT_LT(test::ms_now() - start, 3010.0);
    });
    EXPECT_RUN_OK(held);
}

// The factory option words with some changed, loaded as the state of a prepared device.
void load_option_words(std::initializer_list<std::pair<uint32_t, uint32_t>> changes,
                       const std::vector<uint8_t>& flash = sim::flash::flash_image()) {
    auto words = std::array<uint32_t, sim::flash::kObWords>{};
    // Starts from the words in force, so the ones not listed keep their values. The result applies
    // at once, without the reload and reset that a change through the driver needs, so a test can
    // use it within the same run.
    for(uint32_t i = 0; i < sim::flash::kObWords; i++) words[i] = sim::flash::option_word(i);
    for(auto [word, value] : changes) words[word] = value;
    sim::flash::load(flash, sim::flash::make_option_bytes(words));
}

TEST(FlashHal, TheRadioCoresAreaCannotBeReadByThisCore) {
    auto below = run_runtime([] {
        const volatile uint8_t* last = device_flash(tovi_hal_flash_get_free_end_address() - 1);
        EXPECT_EQ(*last, 0xFF);
    });
    EXPECT_RUN_OK(below);
    // A check or a copy that runs one byte too far ends in a bus error, as on the device.
    expect_crash(run_runtime([] {
        // volatile keeps the read from being optimised away, since the access itself is what is
        // tested.
        const volatile uint8_t* first = device_flash(tovi_hal_flash_get_free_end_address());
        std::printf("read %u\n", *first);
    }), "BusFault");
}

TEST(FlashHal, PcropAreaRefusesTheDriverAndDataReads) {
    // Area A: 2 KiB units 40-41, all of page 20.
    auto layout = [] { load_option_words({{1, 40}, {2, 41}}); };
    auto neighbour = run_runtime([&] {
        layout();
        test::start_without_cpu2();
        std::vector<uint8_t> data = pattern(4096, 3);
        tovi_hal_flash_program_page(21, data.data(), 4096);
        EXPECT_EQ(std::memcmp(device_flash(0x08015000), data.data(), 4096), 0);
    });
    EXPECT_RUN_OK(neighbour);
    auto refused = run_runtime([&] {
        layout();
        test::start_without_cpu2();
        EXPECT_FALSE(tovi_hal_flash_erase(20));
    });
    EXPECT_RUN_OK(refused);
    expect_crash(run_runtime([&] {
        layout();
        uint32_t sum = 0;
        for(size_t i = 0; i < 4096; i++) sum += device_flash(0x08014000)[i];
        std::printf("sum %u\n", sum);
    }), "BusFault");
}

TEST(FlashHal, ReadOutProtectionBackToLevel0ErasesTheFirmwareAtTheReload) {
    test::SavedDevice device;
    auto set = run_runtime([&] {
        device.boot();
        // The low byte of word 0 is the protection level: 0xBB here for level 1, 0xAA below for
        // level 0. Filling the flash with 0x33 makes an erased part easy to tell from a kept one.
        load_option_words({{0, 0x0F8F71BBu}}, std::vector<uint8_t>(sim::flash::kSize, 0x33)); // level 1
        test::start_without_cpu2();
        EXPECT_TRUE(tovi_hal_flash_ob_set_word(0, 0x0F8F71AAu));
        EXPECT_EQ(*device_flash(0x08000000), 0x33); // programmed, not loaded yet
        tovi_hal_flash_ob_apply();
        ADD_FAILURE() << "the option-byte reload did not reset the device";
    });
    EXPECT_EQ(set.status, vcpu::ExitReset) << set.output;
    std::string flash = device.flash();
    ASSERT_EQ(flash.size(), sim::flash::kSize);
    // The first byte that is not 0xFF sits at page 0xCE, so everything below was erased while the
    // 0x33 of the radio core's area survived.
    EXPECT_EQ(flash.find_first_not_of('\xFF'), 0xCEu * 4096u); // the radio core's area stays
    auto after = run_runtime([&] {
        device.boot();
        EXPECT_EQ(sim::flash::read_protection_level(), 0u);
    });
    EXPECT_RUN_OK(after);
}

// A refused operation fails with the reason logged, and leaves the controller locked, its
// flags clear and everything of the CPU2 handshake given back: the next operation works.
TEST(FlashHal, RefusedOperationsFailAndGiveTheFlashBack) {
    // One refused operation with the option words that cause it. The operation is a plain function
    // pointer, so its lambdas capture nothing and set up all they need themselves.
    struct Case {
        const char* name;
        bool cpu2;
        std::initializer_list<std::pair<uint32_t, uint32_t>> words;
        bool (*operation)();
        const char* logged;
    } const cases[] = {
        {"an erase in the radio core's area", false, {}, [] { return tovi_hal_flash_erase(0xCE); },
         "Erase of page 206 failed: refused by the controller (FLASH->SR 0x00000010)"},
        {"an erase of a write-protected page", false, {{3, 0x00200010u}}, [] { return tovi_hal_flash_erase(20); },
         "Erase of page 20 failed: refused by the controller (FLASH->SR 0x00000010)"},
        {"programming a PCROP page, CPU2 running", true, {{1, 40}, {2, 41}},
         [] {
             // The page erase comes first and is what gets refused, so the logged reason speaks of
             // an erase although the call was to program.
             std::vector<uint8_t> data = pattern(4096, 3);
             return tovi_hal_flash_program_page(20, data.data(), 4096);
         },
         "Erase of page 20 failed: refused by the controller (FLASH->SR 0x00000010)"},
        {"an erase CPU2 holds back for good", true, {},
         [] {
             sim::hsem::lock(6, sim::hsem::kCoreCpu2, 0);
             const bool done = tovi_hal_flash_erase(10);
             // Given back before the common checks, because the programming that follows them
             // would otherwise be held off by the same semaphore.
             sim::hsem::release(6, sim::hsem::kCoreCpu2, 0);
             return done;
         },
         "Erase of page 10 failed: core 2 held the flash back for 3 s"},
        {"an option word at read-out protection level 2", false, {{0, 0x0F8F71CCu}},
         [] { return tovi_hal_flash_ob_set_word(3, 0x00100010u); }, "Setting OB word 3 failed: the option bytes stay locked"},
        {"an option word at read-out protection level 2, CPU2 running", true, {{0, 0x0F8F71CCu}},
         [] { return tovi_hal_flash_ob_set_word(3, 0x00100010u); }, "Setting OB word 3 failed: the option bytes stay locked"},
    };
    for(const Case& c : cases) {
        auto run = run_runtime([&c] {
            // Loaded before either start, so that the system comes up with the changed words
            // already in force.
            load_option_words(c.words);
            const auto before = sim::flash::option_bytes();
            if(c.cpu2) {
                ASSERT_TRUE(test::start_radio());
            } else {
                test::start_without_cpu2();
            }
            EXPECT_FALSE(c.operation());
            EXPECT_EQ(sim::flash::option_bytes(), before);
            EXPECT_EQ(sim::flash::read_sr(), 0u);
            // Both lock bits, for the flash and for the option bytes, must be set.
            EXPECT_EQ(sim::flash::read_cr() & (3u << 30), 3u << 30) << "left unlocked";
            for(uint32_t semaphore : {2u, 7u}) EXPECT_FALSE(ll_hsem_is_locked(semaphore)) << semaphore;
            EXPECT_TRUE(tovi_hal_power_sleep_available());
            std::vector<uint8_t> data = pattern(64, 5);
            // Shows that the driver still works after the refusal. Page 40 lies outside the
            // protected ranges used in the cases, so this must succeed in each of them.
            EXPECT_TRUE(tovi_hal_flash_program_page(40, data.data(), 64));
            EXPECT_EQ(std::memcmp(device_flash(0x08028000), data.data(), 64), 0);
            if(c.cpu2) {
                EXPECT_EQ(ble_glue_get_hardfault_info(), nullptr);
            }
        }, sleepy());
        EXPECT_RUN_OK(run) << c.name;
        EXPECT_TRUE(contains(run.output, c.logged)) << c.name << ": " << run.output;
    }
}

TEST(FlashHal, AnEraseWaitsWhileTheStackMovesItsRadioActivityOutOfTheWay) {
    // The stack holds the request back for one BLE slot after the announcement; FUS has
    // no radio activity to move.
    for(bool fus : {false, true}) {
        auto run = run_runtime([fus] {
            if(fus) {
                sim::radio::State s = sim::radio::state();
                s.mode = sim::radio::Mode::Fus;
                sim::radio::set_state(s);
            }
            ASSERT_TRUE(test::start_radio());
            double start = test::ms_now();
            tovi_hal_flash_erase(10);
            double took = test::ms_now() - start;
            // The setup time is given in nanoseconds and turned into milliseconds here. The window
            // below is 0.5 ms wide, enough to tell a run with the hold from one without as long as
            // the hold is longer than that.
            double setup = fus ? 0.0 : sim::radio::kEraseWindowSetupNs / 1e6;
            EXPECT_GE(took, 22.0 + setup) << took;
            EXPECT_LT(took, 22.5 + setup) << took;
            EXPECT_EQ(ble_glue_get_hardfault_info(), nullptr);
        });
        EXPECT_RUN_OK(run) << (fus ? "FUS" : "stack");
    }
}

TEST(FlashHal, AStackStalledOnTheFlashWithoutTheHandshakeHardFaults) {
    // Each case leaves out one part of the handshake and keeps the others, so the fault can be put
    // down to that part.
    struct Case {
        const char* broken;
        bool flash_semaphore, request, announced, blocked;
    } const cases[] = {
        // By default the stack watches the suspension flag, not semaphore 7.
        {"without the flash semaphore", false, true, true, false},
        {"an erase not announced", true, true, false, false},
    };
    for(const Case& c : cases) {
        auto run = run_runtime([&c] {
            ASSERT_TRUE(test::start_radio());
            if(c.announced) SHCI_C2_FLASH_EraseActivity(ERASE_ACTIVITY_ON);
            tovi_delay_ms(5); // past the stack's own hold
            if(c.flash_semaphore) {
                EXPECT_TRUE(ll_hsem_1step_lock(2));
            }
            if(c.request) {
                EXPECT_TRUE(ll_hsem_1step_lock(7));
            }
            if(c.blocked) sim::hsem::lock(6, sim::hsem::kCoreCpu2, 0);
            // The erase itself, straight at the controller.
            ll_flash_write_keyr(LL_FLASH_KEY1);
            ll_flash_write_keyr(LL_FLASH_KEY2);
            // The page number and erase mode are written first and the start bit in a second write
            // that keeps them. Going straight to the registers skips the driver's waits and
            // announcements, which would prevent the stall.
            ll_flash_write_cr(LL_FLASH_CR_PER | (10u << LL_FLASH_CR_PNB_POS));
            ll_flash_write_cr(ll_flash_read_cr() | LL_FLASH_CR_STRT);
            // The image's next command finds the fault record.
            SHCI_C2_FLASH_EraseActivity(ERASE_ACTIVITY_OFF);
        });
        expect_crash(run, "ST(R) Copro(R) HardFault");
        EXPECT_TRUE(contains(run.output, "core2: hardfaulted.")) << c.broken << ": " << run.output;
    }
    // With the handshake the same erase leaves the stack running.
    auto proper = run_runtime([] {
        ASSERT_TRUE(test::start_radio());
        tovi_hal_flash_erase(10);
        tovi_hal_flash_erase(11);
        EXPECT_EQ(ble_glue_get_hardfault_info(), nullptr);
    });
    EXPECT_RUN_OK(proper);
}

TEST(FlashHal, FusHoldsTheFlashWhileItDeletesTheStack) {
    auto run = run_runtime([] {
        sim::radio::State s = sim::radio::state();
        s.mode = sim::radio::Mode::Fus;
        sim::radio::set_state(s);
        ASSERT_TRUE(test::start_radio());
        // As if the restart that ends the delete never came: the erase can then go on.
        sim::radio::set_reset_handler([] {});
        EXPECT_EQ(ble_glue_fus_stack_delete(), BleGlueCommandResultOperationOngoing);
        double start = test::ms_now();
        tovi_hal_flash_erase(10);
        // The factory stack's 38 pages erased and 100 ms, then the page erase of CPU1.
        double delete_ms = 38 * 22.0 + 100.0;
        EXPECT_GE(test::ms_now() - start, delete_ms + 22.0);
        EXPECT_LT(test::ms_now() - start, delete_ms + 30.0);
        EXPECT_FALSE(sim::radio::state().stack_installed);
    });
    EXPECT_RUN_OK(run);
}

} // namespace
