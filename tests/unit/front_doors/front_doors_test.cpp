// The models' hardware rules, each case run through both front doors: the host build's
// low-level backend (ll calls) and the emulated board's register blocks (bus writes encoded
// from the chip's register description). The rule is the model's, so a rule broken in a
// model fails both doors alike, and a door that decides a rule on its own shows up as the
// one that differs.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "blocks.h"
#include "ll/ll_rcc.h"
#include "rcc_model.h"
#include "runtime_harness.h"
#include "system.h"

using test::run_runtime;

namespace {

// What a case asks of a door.
struct Door {
    virtual ~Door() = default;
    virtual void pll_config(sim::PllSource source, uint32_t m, uint32_t n, uint32_t r) = 0;
    virtual void pll_on() = 0;
    virtual void pllsai1_config(uint32_t n, uint32_t q, uint32_t r) = 0;
    virtual void pllsai1_on() = 0;
    virtual void hse_key(uint32_t key) = 0;
    virtual void hse_tune(uint32_t tuning) = 0;
};

struct LlDoor : Door {
    void pll_config(sim::PllSource source, uint32_t m, uint32_t n, uint32_t r) override {
        ll_rcc_pll_config(static_cast<LlRccPllSource>(source), m, n, r);
    }
    void pll_on() override { ll_rcc_pll_enable(); }
    void pllsai1_config(uint32_t n, uint32_t q, uint32_t r) override { ll_rcc_pllsai1_config(n, q, r); }
    void pllsai1_on() override { ll_rcc_pllsai1_enable(); }
    void hse_key(uint32_t key) override { ll_rcc_hse_write_key(key); }
    void hse_tune(uint32_t tuning) override { ll_rcc_hse_set_tuning(tuning); }
};

namespace rr = chip::rcc;

// The board's blocks, fresh for the case; registers read, modified and written back as the
// firmware does.
struct RegisterDoor : Door {
    RegisterDoor() { sim::board::add_system_blocks(blocks); }
    sim::cpu::Peripheral& block(const chip::Block& b) {
        for(auto& m : blocks)
            if(m.base == b.base) return *m.block;
        throw std::runtime_error("no such block");
    }
    uint32_t read(const chip::Register& r) {
        uint32_t v = 0;
        EXPECT_TRUE(block(rr::kBlock).read(r.offset, 4, v)) << r.name;
        return v;
    }
    void write(const chip::Register& r, uint32_t v) { EXPECT_TRUE(block(rr::kBlock).write(r.offset, 4, v)) << r.name; }
    static uint32_t put(uint32_t v, const chip::Field& f, uint32_t x) { return (v & ~f.mask()) | ((x << f.pos) & f.mask()); }

    void pll_config(sim::PllSource source, uint32_t m, uint32_t n, uint32_t r) override {
        uint32_t v = read(rr::PLLCFGR);
        v = put(v, rr::PLLCFGR.field("PLLSRC"), static_cast<uint32_t>(source));
        v = put(v, rr::PLLCFGR.field("PLLM"), m - 1);
        v = put(v, rr::PLLCFGR.field("PLLN"), n);
        v = put(v, rr::PLLCFGR.field("PLLR"), r - 1);
        write(rr::PLLCFGR, v);
    }
    void pll_on() override { write(rr::CR, read(rr::CR) | rr::CR.bit("PLLON")); }
    void pllsai1_config(uint32_t n, uint32_t q, uint32_t r) override {
        uint32_t v = read(rr::PLLSAI1CFGR);
        v = put(v, rr::PLLSAI1CFGR.field("PLLN"), n);
        v = put(v, rr::PLLSAI1CFGR.field("PLLQ"), q - 1);
        v = put(v, rr::PLLSAI1CFGR.field("PLLR"), r - 1);
        write(rr::PLLSAI1CFGR, v);
    }
    void pllsai1_on() override { write(rr::CR, read(rr::CR) | rr::CR.bit("PLLSAI1ON")); }
    void hse_key(uint32_t key) override { write(rr::HSECR, key); }
    void hse_tune(uint32_t tuning) override { write(rr::HSECR, put(read(rr::HSECR), rr::HSECR.field("HSETUNE"), tuning)); }

    std::vector<sim::board::Mapped> blocks;
};

// A case: steps on a door from reset, then what the model holds.
struct Case {
    const char* rule;
    void (*steps)(Door&);
    void (*expect)(const sim::Rcc&);
};

const Case kCases[] = {
    {"the main PLL takes its settings while both PLLs are off",
     [](Door& d) { d.pll_config(sim::PllSource::Hse, 2, 8, 2); },
     [](const sim::Rcc& r) {
         EXPECT_EQ(r.config().pll_source, sim::PllSource::Hse);
         EXPECT_EQ(r.config().pll_m, 2u);
         EXPECT_EQ(r.config().pll_n, 8u);
         EXPECT_EQ(r.config().pll_r, 2u);
     }},
    {"the main PLL keeps its settings while it runs",
     [](Door& d) {
         d.pll_config(sim::PllSource::Hsi16, 1, 8, 2);
         d.pll_on();
         d.pll_config(sim::PllSource::Hse, 4, 20, 4);
     },
     [](const sim::Rcc& r) {
         EXPECT_EQ(r.config().pll_source, sim::PllSource::Hsi16);
         EXPECT_EQ(r.config().pll_m, 1u);
         EXPECT_EQ(r.config().pll_n, 8u);
     }},
    {"the main PLL keeps its settings while PLLSAI1 runs",
     [](Door& d) {
         d.pllsai1_on();
         d.pll_config(sim::PllSource::Hse, 4, 20, 4);
     },
     [](const sim::Rcc& r) {
         EXPECT_EQ(r.config().pll_source, sim::PllSource::None);
         EXPECT_EQ(r.config().pll_m, 1u);
     }},
    {"PLLSAI1 keeps its settings while it runs",
     [](Door& d) {
         d.pllsai1_config(6, 2, 2);
         d.pllsai1_on();
         d.pllsai1_config(12, 4, 4);
     },
     [](const sim::Rcc& r) {
         EXPECT_EQ(r.config().sai1_n, 6u);
         EXPECT_EQ(r.config().sai1_q, 2u);
         EXPECT_EQ(r.config().sai1_r, 2u);
     }},
    {"PLLSAI1 takes its settings while only the main PLL runs",
     [](Door& d) {
         d.pll_config(sim::PllSource::Hsi16, 1, 8, 2);
         d.pll_on();
         d.pllsai1_config(12, 4, 4);
     },
     [](const sim::Rcc& r) {
         EXPECT_EQ(r.config().sai1_n, 12u);
         EXPECT_EQ(r.config().sai1_q, 4u);
         EXPECT_EQ(r.config().sai1_r, 4u);
     }},
    {"the crystal's tuning is taken once after the key",
     [](Door& d) {
         d.hse_key(sim::kHseKey);
         d.hse_tune(0x26);
         d.hse_tune(0x11);
     },
     [](const sim::Rcc& r) {
         EXPECT_EQ(r.config().hse_tuning, 0x26u);
         EXPECT_FALSE(r.config().hse_unlocked);
     }},
    {"the crystal's tuning without the key is ignored",
     [](Door& d) { d.hse_tune(0x26); },
     [](const sim::Rcc& r) { EXPECT_EQ(r.config().hse_tuning, sim::kHseTuningReset); }},
};

template <typename D> void run_case(const Case& c) {
    static const Case* current;
    current = &c;
    auto run = run_runtime([] {
        D d;
        current->steps(d);
        current->expect(sim::rcc());
    });
    EXPECT_RUN_OK(run);
}

class ClockRules : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(ClockRules, ThroughTheLowLevelBackend) {
    run_case<LlDoor>(GetParam());
}

TEST_P(ClockRules, ThroughTheBoardsRegisters) {
    run_case<RegisterDoor>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(FrontDoors, ClockRules, ::testing::ValuesIn(kCases), [](const auto& info) {
    // The rule's words, each capitalised.
    std::string name;
    for(const char* c = info.param.rule; *c; c++) {
        const bool starts = c == info.param.rule || c[-1] == ' ';
        if(std::isalnum(static_cast<unsigned char>(*c))) name += starts ? static_cast<char>(std::toupper(*c)) : *c;
    }
    return name;
});
