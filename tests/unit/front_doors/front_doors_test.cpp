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
#include "chip_bus.h"
#include "chip_io.h"
#include "exti_model.h"
#include "ll/ll_exti.h"
#include "ll/ll_rcc.h"
#include "ll/ll_spi.h"
#include "rcc_model.h"
#include "runtime_harness.h"
#include "spi_model.h"
#include "chip_system.h"

using test::run_runtime;

namespace {

// What a case asks of a door.
struct Door {
    virtual ~Door() = default;
    // m, n and r are the plain factors of the PLL, so each door does its own encoding and a case
    // reads the same for both.
    virtual void pll_config(sim::PllSource source, uint32_t m, uint32_t n, uint32_t r) = 0;
    virtual void pll_on() = 0;
    virtual void pllsai1_config(uint32_t n, uint32_t q, uint32_t r) = 0;
    virtual void pllsai1_on() = 0;
    virtual void hse_key(uint32_t key) = 0;
    virtual void hse_tune(uint32_t tuning) = 0;
    // SPI2, the board's bus.
    virtual void spi_clock_on() = 0;
    virtual void spi_configure(const LlSpiConfig& config) = 0;
    virtual void spi_enable() = 0;
    virtual void spi_write(uint8_t byte) = 0;
    // An EXTI line's rising trigger and its interrupt for CPU1.
    virtual void exti_rising_interrupt(uint32_t line) = 0;
};

namespace rr = chip::rcc;
namespace sr = chip::spi;

struct LlDoor : Door {
    void pll_config(sim::PllSource source, uint32_t m, uint32_t n, uint32_t r) override {
        // The source crosses by its number, so sim::PllSource and LlRccPllSource must keep equal
        // values for matching sources.
        ll_rcc_pll_config(static_cast<LlRccPllSource>(source), m, n, r);
    }
    void pll_on() override { ll_rcc_pll_enable(); }
    void pllsai1_config(uint32_t n, uint32_t q, uint32_t r) override { ll_rcc_pllsai1_config(n, q, r); }
    void pllsai1_on() override { ll_rcc_pllsai1_enable(); }
    void hse_key(uint32_t key) override { ll_rcc_hse_write_key(key); }
    void hse_tune(uint32_t tuning) override { ll_rcc_hse_set_tuning(tuning); }
    void spi_clock_on() override { ll_rcc_clock_enable(LlRccBusApb1R1, rr::APB1ENR1.bit("SPI2EN")); }
    void spi_configure(const LlSpiConfig& config) override { ll_spi_configure(LlSpi2, &config); }
    void spi_enable() override { ll_spi_enable(LlSpi2); }
    void spi_write(uint8_t byte) override { ll_spi_write8(LlSpi2, byte); }
    void exti_rising_interrupt(uint32_t line) override {
        ll_exti_enable_rising_trigger(line);
        ll_exti_enable_it(line);
    }
};

// The board's blocks, fresh for the case; registers read, modified and written back as the
// firmware does.
struct RegisterDoor : Door {
    RegisterDoor() {
        sim::board::add_system_blocks(blocks);
        sim::board::add_bus_blocks(blocks);
        sim::board::add_io_blocks(blocks);
    }
    // Finds a block by its base address, not by object identity, and throws when none matches, so
    // a block left out of the constructor ends the case instead of passing quietly. The reference
    // is good only while the blocks vector owns its entries.
    sim::cpu::Peripheral& block(const chip::Block& b) {
        for(auto& m : blocks)
            if(m.base == b.base) return *m.block;
        throw std::runtime_error("no such block");
    }
    uint32_t read(const chip::Register& r, const chip::Block& b = rr::kBlock) {
        // A refused read records a failure but does not stop the case; the zero set here is then
        // what a read-modify-write builds on, unless the block changed it.
        uint32_t v = 0;
        EXPECT_TRUE(block(b).read(r.offset, 4, v)) << r.name;
        return v;
    }
    void write(const chip::Register& r, uint32_t v, const chip::Block& b = rr::kBlock) {
        EXPECT_TRUE(block(b).write(r.offset, 4, v)) << r.name;
    }
    // Clears the field, then masks the shifted value so that one too large is cut off rather than
    // spilling into its neighbours. With a mask of 0x70 at position 4, put(0xFF, f, 2) gives 0x8F
    // | 0x20 = 0xAF.
    static uint32_t put(uint32_t v, const chip::Field& f, uint32_t x) { return (v & ~f.mask()) | ((x << f.pos) & f.mask()); }

    // The register holds the M and R dividers less one but N as it is: m 2, n 8, r 2 go in as 1,
    // 8, 1. Neither m nor r may be 0, since the subtraction would wrap and the mask would turn it
    // into the largest divider.
    void pll_config(sim::PllSource source, uint32_t m, uint32_t n, uint32_t r) override {
        uint32_t v = read(rr::PLLCFGR);
        v = put(v, rr::PLLCFGR.field("PLLSRC"), static_cast<uint32_t>(source));
        v = put(v, rr::PLLCFGR.field("PLLM"), m - 1);
        v = put(v, rr::PLLCFGR.field("PLLN"), n);
        v = put(v, rr::PLLCFGR.field("PLLR"), r - 1);
        // All four fields go out in one write, so the model accepts or refuses them together and
        // never sees a half-changed set.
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
    // Reads the register between the key and the new tuning, as firmware would, so the case that
    // tunes after the key also needs the model to keep its unlock across a read.
    void hse_tune(uint32_t tuning) override { write(rr::HSECR, put(read(rr::HSECR), rr::HSECR.field("HSETUNE"), tuning)); }
    void spi_clock_on() override { write(rr::APB1ENR1, read(rr::APB1ENR1) | rr::APB1ENR1.bit("SPI2EN")); }
    void spi_configure(const LlSpiConfig& c) override {
        // Finds the smallest br for which 2 << br reaches the divider: for 8 it steps through 2
        // and 4 and stops at br 2. A divider that is no power of two rounds up, so 6 also gives 2,
        // which means 8.
        uint32_t br = 0;
        while((2u << br) < c.clock_divider) br++;
        // The data size field holds the bit count less one, 7 for 8-bit frames. The rest of CR2
        // keeps its value, whereas CR1 below is built from zero.
        uint32_t cr2 = put(read(sr::CR2, sr::kSpi2), sr::CR2.field("DS"), c.data_bits - 1u);
        write(sr::CR2, cr2, sr::kSpi2);
        const bool master = c.role == LlSpiRoleMaster;
        // SSI goes with MSTR because, under software slave select, it stands in for the select
        // pin; a master that sees it low reports a mode fault. Starting from zero also clears SPE,
        // so spi_enable() has to come after this call.
        uint32_t cr1 = put(0, sr::CR1.field("BR"), br) | (master ? sr::CR1.bit("MSTR") | sr::CR1.bit("SSI") : 0) |
                       (c.nss == LlSpiNssSoft ? sr::CR1.bit("SSM") : 0) | (c.clock_phase ? sr::CR1.bit("CPHA") : 0) |
                       (c.clock_polarity ? sr::CR1.bit("CPOL") : 0);
        write(sr::CR1, cr1, sr::kSpi2);
    }
    void spi_enable() override { write(sr::CR1, read(sr::CR1, sr::kSpi2) | sr::CR1.bit("SPE"), sr::kSpi2); }
    // One byte wide, unlike the four-byte accesses of write(), so that a call stands for one 8-bit
    // frame. The width matters to the case that counts frames in the FIFO.
    void spi_write(uint8_t byte) override { EXPECT_TRUE(block(sr::kSpi2).write(sr::DR.offset, 1, byte)); }
    void exti_rising_interrupt(uint32_t line) override {
        namespace er = chip::exti;
        const bool second = line >= 32;
        const chip::Register& rtsr = second ? er::RTSR2 : er::RTSR1;
        const chip::Register& imr = second ? er::C1IMR2 : er::C1IMR1;
        const uint32_t bit = 1u << (line % 32);
        write(rtsr, read(rtsr, er::kBlock) | bit, er::kBlock);
        write(imr, read(imr, er::kBlock) | bit, er::kBlock);
    }

    // Owned by the door, so the emulated register blocks last exactly as long as one run of a
    // case.
    std::vector<sim::board::Mapped> blocks;
};

// The SD card's bus set-up: master, 8-bit frames, mode 3, software slave select.
constexpr LlSpiConfig kMaster{LlSpiDirectionFullDuplex, LlSpiRoleMaster, 8, 1, 1, LlSpiNssSoft, 8,
                              LlSpiBitOrderMsbFirst, false};

// A case: steps on a door from reset, then what the models hold.
struct Case {
    // Also the source of the test's name, so two rules must differ in their letters and digits,
    // not just in spaces or punctuation.
    const char* rule;
    // A plain function pointer: the lambdas in the table can capture nothing and reach the
    // hardware only through the door.
    void (*steps)(Door&);
    // Takes no door on purpose of its type: it reads the shared models, so both doors are held to
    // the same numbers.
    void (*expect)();
};

const Case kCases[] = {
    {"the main PLL takes its settings while both PLLs are off",
     [](Door& d) { d.pll_config(sim::PllSource::Hse, 2, 8, 2); },
     [] {
         const sim::Rcc& r = sim::rcc();
         EXPECT_EQ(r.config().pll_source, sim::PllSource::Hse);
         EXPECT_EQ(r.config().pll_m, 2u);
         EXPECT_EQ(r.config().pll_n, 8u);
         EXPECT_EQ(r.config().pll_r, 2u);
     }},
    {"the main PLL keeps its settings while it runs",
     [](Door& d) {
         d.pll_config(sim::PllSource::Hsi16, 1, 8, 2);
         d.pll_on();
         // The second set differs from the first in all its values, so a setting that slips
         // through while the PLL runs shows in the checks.
         d.pll_config(sim::PllSource::Hse, 4, 20, 4);
     },
     [] {
         const sim::Rcc& r = sim::rcc();
         EXPECT_EQ(r.config().pll_source, sim::PllSource::Hsi16);
         EXPECT_EQ(r.config().pll_m, 1u);
         EXPECT_EQ(r.config().pll_n, 8u);
     }},
    {"the main PLL keeps its settings while PLLSAI1 runs",
     [](Door& d) {
         // PLLSAI1 is started with no settings of its own, and the main PLL has had none either,
         // so the checks expect the main PLL's reset state: no source and M of 1.
         d.pllsai1_on();
         d.pll_config(sim::PllSource::Hse, 4, 20, 4);
     },
     [] {
         const sim::Rcc& r = sim::rcc();
         EXPECT_EQ(r.config().pll_source, sim::PllSource::None);
         EXPECT_EQ(r.config().pll_m, 1u);
     }},
    {"PLLSAI1 keeps its settings while it runs",
     [](Door& d) {
         d.pllsai1_config(6, 2, 2);
         d.pllsai1_on();
         d.pllsai1_config(12, 4, 4);
     },
     [] {
         const sim::Rcc& r = sim::rcc();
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
     [] {
         const sim::Rcc& r = sim::rcc();
         EXPECT_EQ(r.config().sai1_n, 12u);
         EXPECT_EQ(r.config().sai1_q, 4u);
         EXPECT_EQ(r.config().sai1_r, 4u);
     }},
    {"the crystal's tuning is taken once after the key",
     [](Door& d) {
         d.hse_key(sim::kHseKey);
         d.hse_tune(0x26);
         // The first tuning uses up the unlock, so this one must change nothing; 0x26 stays and
         // the register is locked again.
         d.hse_tune(0x11);
     },
     [] {
         const sim::Rcc& r = sim::rcc();
         EXPECT_EQ(r.config().hse_tuning, 0x26u);
         EXPECT_FALSE(r.config().hse_unlocked);
     }},
    {"the crystal's tuning without the key is ignored",
     [](Door& d) { d.hse_tune(0x26); },
     [] {
         const sim::Rcc& r = sim::rcc(); EXPECT_EQ(sim::rcc().config().hse_tuning, sim::kHseTuningReset); }},
    {"the SPI shifts at its bus clock over the divider, in the clock mode asked for",
     [](Door& d) {
         // The clock comes first, since on the chip a peripheral without its bus clock does not
         // take register writes.
         d.spi_clock_on();
         d.spi_configure(kMaster);
         d.spi_enable();
     },
     [] {
         EXPECT_EQ(sim::spi2().clock_hz(), sim::rcc().pclk1_hz() / kMaster.clock_divider);
         // The mode number is the polarity times two plus the phase; kMaster sets both to 1, which
         // gives 3.
         EXPECT_EQ(sim::spi2().mode(), 3u);
         EXPECT_FALSE(sim::spi2().sr() & sim::spi_reg::SR_MODF);
     }},
    {"a line of the second register set takes its trigger and interrupt there, and the first set stays as it was",
     [](Door& d) { d.exti_rising_interrupt(40); },
     [] {
         const sim::Exti& e = sim::exti();
         EXPECT_EQ(e.rtsr, uint64_t{1} << 40);
         EXPECT_TRUE(e.imr & (uint64_t{1} << 40));
         EXPECT_EQ(static_cast<uint32_t>(e.imr), chip::exti::C1IMR1.reset);
     }},
    {"a frame written into a full transmit FIFO is lost",
     [](Door& d) {
         d.spi_clock_on();
         d.spi_configure(kMaster);
         // The SPI is never enabled, so nothing drains the FIFO. Of the five frames 0 to 4, four
         // fit and the last is lost, and none is shifted out.
         for(uint8_t b = 0; b < 5; b++) d.spi_write(b);
     },
     [] {
         EXPECT_EQ(sim::spi2().bytes_lost, 1u);
         EXPECT_EQ(sim::spi2().bytes_shifted, 0u);
     }},
};

// The lambda captures nothing and finds its case through the static pointer, which therefore has
// to be set before the run starts. There is one pointer for each door type, so a case must finish
// before the next one of that type begins.
template <typename D> void run_case(const Case& c) {
    static const Case* current;
    current = &c;
    auto run = run_runtime([] {
        // Built inside the run, so a RegisterDoor makes its blocks within the runtime the harness
        // set up, and they are gone before the run returns.
        D d;
        current->steps(d);
        current->expect();
    });
    EXPECT_RUN_OK(run);
}

class Rules : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(Rules, ThroughTheLowLevelBackend) {
    run_case<LlDoor>(GetParam());
}

TEST_P(Rules, ThroughTheBoardsRegisters) {
    run_case<RegisterDoor>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(FrontDoors, Rules, ::testing::ValuesIn(kCases), [](const auto& info) {
    // The rule's words, each capitalised.
    std::string name;
    // Test names allow no spaces or punctuation, so only letters and digits are kept: "the
    // crystal's tuning" becomes "TheCrystalsTuning".
    for(const char* c = info.param.rule; *c; c++) {
        // The test for the first character must stay on the left, as it keeps c[-1] from reading
        // before the string.
        const bool starts = c == info.param.rule || c[-1] == ' ';
        // The cast matters because isalnum is undefined for a negative char.
        if(std::isalnum(static_cast<unsigned char>(*c))) name += starts ? static_cast<char>(std::toupper(*c)) : *c;
    }
    return name;
});
