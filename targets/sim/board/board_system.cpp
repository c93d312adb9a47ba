// The reset and clock controller (with the backup-domain control it holds), the power
// controller and the MCU debug block.
#include <algorithm>

#include "blocks.h"
#include "chip_system.h"
#include "gpio_model.h"
#include "i2c_model.h"
#include "power_model.h"
#include "radio.h"
#include "rcc_model.h"
#include "rtc_model.h"
#include "usart_model.h"
#include "vcpu.h"

namespace sim::board {

namespace {

namespace rr = chip::rcc;
constexpr uint32_t CR_MSION = rr::CR.bit("MSION"), CR_MSIRDY = rr::CR.bit("MSIRDY"), CR_HSION = rr::CR.bit("HSION"),
                   CR_HSIRDY = rr::CR.bit("HSIRDY"), CR_HSEON = rr::CR.bit("HSEON"), CR_HSERDY = rr::CR.bit("HSERDY"),
                   CR_CSSON = rr::CR.bit("CSSON"), CR_HSEPRE = rr::CR.bit("HSEPRE"), CR_PLLON = rr::CR.bit("PLLON"),
                   CR_PLLRDY = rr::CR.bit("PLLRDY"), CR_PLLSAI1ON = rr::CR.bit("PLLSAI1ON"),
                   CR_PLLSAI1RDY = rr::CR.bit("PLLSAI1RDY");
constexpr uint32_t BDCR_LSEON = rr::BDCR.bit("LSEON"), BDCR_LSERDY = rr::BDCR.bit("LSERDY"),
                   BDCR_LSECSSON = rr::BDCR.bit("LSECSSON"), BDCR_LSECSSD = rr::BDCR.bit("LSECSSD"),
                   BDCR_RTCSEL = rr::BDCR.bit("RTCSEL"), BDCR_RTCEN = rr::BDCR.bit("RTCEN"),
                   BDCR_BDRST = rr::BDCR.bit("BDRST");
constexpr uint32_t CSR_LSI1ON = rr::CSR.bit("LSI1ON"), CSR_LSI1RDY = rr::CSR.bit("LSI1RDY"), CSR_RMVF = rr::CSR.bit("RMVF");

// HPRE / SHDHPRE / C2HPRE codes as dividers.
uint32_t ahb_divider(uint32_t code) {
    // Indexed by the raw 4-bit code. The upper half holds powers of two but skips 32, which has
    // code 7; codes 3 and 4 divide by 1. For example, code 8 gives 2 and code 12 gives 64.
    static const uint32_t table[16] = {1, 3, 5, 1, 1, 6, 10, 32, 2, 4, 8, 16, 64, 128, 256, 512};
    // The mask lets callers pass a shifted register word without cutting out the field first.
    return table[code & 15];
}
uint32_t apb_divider(uint32_t code) {
    // Bit 2 switches the divider on and the low two bits choose it: codes 4 to 7 give 2, 4, 8 and
    // 16, codes 0 to 3 give 1. Higher bits are ignored, so callers need not mask.
    return (code & 4) ? 2u << (code & 3) : 1;
}

class Rcc : public Block {
protected:
    bool read32(uint32_t offset, uint32_t& value) override;
    bool write32(uint32_t offset, uint32_t value) override;

private:
    void bus_write(RccBus bus, uint32_t& stored, uint32_t value, bool resets);
    uint32_t cr_ = rr::CR.reset, cfgr_ = rr::CFGR.reset, pllcfgr_ = rr::PLLCFGR.reset,
             sai1cfgr_ = rr::PLLSAI1CFGR.reset, cier_ = rr::CIER.reset, ccipr_ = rr::CCIPR.reset,
             smpscr_ = rr::SMPSCR.reset & rr::SMPSCR.writable, extcfgr_ = rr::EXTCFGR.reset & rr::EXTCFGR.writable,
             bdcr_ = rr::BDCR.reset, apb1smenr1_ = rr::APB1SMENR1.reset, crrcr_ = rr::CRRCR.reset;
    uint32_t enables_[static_cast<size_t>(RccBus::Count)] = {rr::AHB1ENR.reset, rr::AHB2ENR.reset, rr::AHB3ENR.reset,
                                                             rr::APB1ENR1.reset, rr::APB1ENR2.reset, rr::APB2ENR.reset},
             resets_[static_cast<size_t>(RccBus::Count)] = {};
    // HSEGMC and HSES as stored; HSETUNE and UNLOCKED are the model's.
    uint32_t hsecr_ = rr::HSECR.reset & (rr::HSECR.bit("HSEGMC") | rr::HSECR.bit("HSES"));
};

// The buses in the order of their reset (and enable) registers; APB3 has no enable register.
constexpr RccBus kBuses[] = {RccBus::Ahb1, RccBus::Ahb2, RccBus::Ahb3, RccBus::Apb1R1, RccBus::Apb1R2, RccBus::Apb2,
                             RccBus::Apb3};
constexpr const chip::Register* kResetRegisters[] = {&rr::AHB1RSTR,  &rr::AHB2RSTR,  &rr::AHB3RSTR, &rr::APB1RSTR1,
                                                     &rr::APB1RSTR2, &rr::APB2RSTR,  &rr::APB3RSTR};

bool Rcc::read32(uint32_t offset, uint32_t& value) {
    sim::Rcc& r = rcc();
    auto& cfg = r.config();
    switch(offset) {
    case rr::CR.offset: {
        // Ready flags are status polls: asking while an oscillator starts lets time pass.
        uint64_t wait = kNever;
        for(Oscillator o : {Oscillator::Msi, Oscillator::Hsi16, Oscillator::Hse, Oscillator::Pll, Oscillator::PllSai1})
            if(r.is_on(o) && !r.is_ready(o)) wait = std::min(wait, r.ready_at(o));
        if(wait != kNever) poll_towards(wait);
        value = (cr_ & rr::CR.field("MSIRANGE").mask()) | (r.is_on(Oscillator::Msi) ? CR_MSION : 0) |
                (r.is_ready(Oscillator::Msi) ? CR_MSIRDY : 0) | (r.is_on(Oscillator::Hsi16) ? CR_HSION : 0) |
                (r.is_ready(Oscillator::Hsi16) ? CR_HSIRDY : 0) | (r.is_on(Oscillator::Hse) ? CR_HSEON : 0) |
                (r.is_ready(Oscillator::Hse) ? CR_HSERDY : 0) | (cfg.hse_css ? CR_CSSON : 0) |
                (r.is_on(Oscillator::Pll) ? CR_PLLON : 0) | (r.is_ready(Oscillator::Pll) ? CR_PLLRDY : 0) |
                (r.is_on(Oscillator::PllSai1) ? CR_PLLSAI1ON : 0) |
                (r.is_ready(Oscillator::PllSai1) ? CR_PLLSAI1RDY : 0) | (cr_ & CR_HSEPRE);
        return true;
    }
    case rr::CFGR.offset: {
        // The switch completes after a few cycles of both clocks.
        vcpu::poll_wait(4);
        value = (cfgr_ & ~rr::CFGR.bit("SWS")) | (static_cast<uint32_t>(r.sysclk()) << rr::CFGR.pos("SWS")) |
                rr::CFGR.bit("HPREF") | rr::CFGR.bit("PPRE1F") | rr::CFGR.bit("PPRE2F");
        return true;
    }
    case rr::PLLCFGR.offset: value = pllcfgr_; return true;
    case rr::PLLSAI1CFGR.offset: value = sai1cfgr_; return true;
    case rr::CIER.offset: value = cier_; return true;
    case rr::CIFR.offset:
        value = (r.hse_css_fired ? rr::CIFR.bit("HSECSSF") : 0) | (rtc_model::lse_css_fired() ? rr::CIFR.bit("LSECSSF") : 0);
        return true;
    case rr::SMPSCR.offset:
        // The switch to the selected source is done at once.
        value = smpscr_ | ((smpscr_ & rr::SMPSCR.bit("SMPSSEL")) << rr::SMPSCR.pos("SMPSSWS"));
        return true;
    case rr::AHB1RSTR.offset: case rr::AHB2RSTR.offset: case rr::AHB3RSTR.offset: case rr::APB1RSTR1.offset:
    case rr::APB1RSTR2.offset: case rr::APB2RSTR.offset: case rr::APB3RSTR.offset:
        for(size_t i = 0; i < std::size(kResetRegisters); i++)
            if(kResetRegisters[i]->offset == offset) value = r.resets(kBuses[i]);
        return true;
    case rr::AHB1ENR.offset: value = r.clocks(RccBus::Ahb1); return true;
    case rr::AHB2ENR.offset: value = r.clocks(RccBus::Ahb2); return true;
    case rr::AHB3ENR.offset: value = r.clocks(RccBus::Ahb3); return true;
    case rr::APB1ENR1.offset: value = r.clocks(RccBus::Apb1R1); return true;
    case rr::APB1ENR2.offset: value = r.clocks(RccBus::Apb1R2); return true;
    case rr::APB2ENR.offset: value = r.clocks(RccBus::Apb2); return true;
    case rr::APB1SMENR1.offset: value = apb1smenr1_; return true;
    case rr::CCIPR.offset: value = ccipr_; return true;
    case rr::BDCR.offset: {
        // The backup domain's state survives resets: it is the RTC model's, not this block's.
        value = (bdcr_ & ~(BDCR_LSEON | BDCR_LSERDY | BDCR_LSECSSD | BDCR_RTCSEL | BDCR_RTCEN)) |
                (rtc_model::lse_enabled() ? BDCR_LSEON : 0) | (rtc_model::lse_ready() ? BDCR_LSERDY : 0) |
                (rtc_model::lse_css_fired() ? BDCR_LSECSSD : 0) |
                (static_cast<uint32_t>(rtc_model::clock_selected()) << rr::BDCR.pos("RTCSEL")) |
                (rtc_model::rtc_running() ? BDCR_RTCEN : 0);
        return true;
    }
    case rr::CSR.offset:
        value = r.reset_flags | (rtc_model::lsi1_ready() ? CSR_LSI1RDY : 0) |
                (cfg.rf_wakeup_source << rr::CSR.pos("RFWKPSEL"));
        return true;
    case rr::CRRCR.offset: value = crrcr_; return true;
    case rr::HSECR.offset:
        value = hsecr_ | (cfg.hse_unlocked ? rr::HSECR.bit("UNLOCKED") : 0u) | (cfg.hse_tuning << rr::HSECR.pos("HSETUNE"));
        return true;
    case rr::EXTCFGR.offset: value = extcfgr_ | rr::EXTCFGR.bit("SHDHPREF") | rr::EXTCFGR.bit("C2HPREF"); return true;
    default: return false;
    }
}

// Turns a whole-register write into calls for the changed bits only. resets chooses between reset
// lines and clock enables.
void Rcc::bus_write(RccBus bus, uint32_t& stored, uint32_t value, bool resets) {
    sim::Rcc& r = rcc();
    // With 0b0101 stored and 0b0110 written, on is 0b0010 and off is 0b0001; the shared bit 2
    // causes no call. Both must be worked out before stored is overwritten.
    const uint32_t on = value & ~stored, off = stored & ~value;
    stored = value;
    if(resets) {
        if(on) r.reset_assert(bus, on);
        if(off) r.reset_release(bus, off);
    } else {
        if(on) r.clock_enable(bus, on);
        if(off) r.clock_disable(bus, off);
    }
}

bool Rcc::write32(uint32_t offset, uint32_t value) {
    sim::Rcc& r = rcc();
    auto& cfg = r.config();
    switch(offset) {
    case rr::CR.offset: {
        const uint32_t before = cr_;
        cr_ = value;
        auto edge = [&](uint32_t bit, Oscillator o) {
            if((value & bit) && !(before & bit)) r.enable(o);
            if(!(value & bit) && (before & bit)) r.disable(o);
        };
        edge(CR_MSION, Oscillator::Msi);
        edge(CR_HSION, Oscillator::Hsi16);
        edge(CR_HSEON, Oscillator::Hse);
        edge(CR_PLLON, Oscillator::Pll);
        edge(CR_PLLSAI1ON, Oscillator::PllSai1);
        if(value & CR_CSSON) cfg.hse_css = true; // cleared only by a reset
        return true;
    }
    case rr::CFGR.offset:
        cfgr_ = value;
        r.select(static_cast<SysClk>(rr::CFGR.field("SW").get(value)));
        cfg.ahb_div = ahb_divider(value >> rr::CFGR.pos("HPRE"));
        cfg.apb1_div = apb_divider(value >> rr::CFGR.pos("PPRE1"));
        cfg.apb2_div = apb_divider(value >> rr::CFGR.pos("PPRE2"));
        cfg.stop_wakeup_hsi = value & rr::CFGR.bit("STOPWUCK");
        return true;
    case rr::PLLCFGR.offset:
        // Fields hold the divider less one.
        if(!r.set_pll(static_cast<PllSource>(rr::PLLCFGR.field("PLLSRC").get(value)),
                      rr::PLLCFGR.field("PLLM").get(value) + 1, rr::PLLCFGR.field("PLLN").get(value),
                      rr::PLLCFGR.field("PLLR").get(value) + 1))
            return true;
        pllcfgr_ = value;
        cfg.pll_r_enabled = value & rr::PLLCFGR.bit("PLLREN");
        return true;
    case rr::PLLSAI1CFGR.offset:
        if(!r.set_pllsai1(rr::PLLSAI1CFGR.field("PLLN").get(value), rr::PLLSAI1CFGR.field("PLLQ").get(value) + 1,
                          rr::PLLSAI1CFGR.field("PLLR").get(value) + 1))
            return true;
        sai1cfgr_ = value;
        cfg.sai1_q_enabled = value & rr::PLLSAI1CFGR.bit("PLLQEN");
        cfg.sai1_r_enabled = value & rr::PLLSAI1CFGR.bit("PLLREN");
        return true;
    case rr::CIER.offset:
        cier_ = value;
        if(value & rr::CIER.bit("LSECSSIE")) cfg.lse_css_it = true;
        return true;
    case rr::CICR.offset:
        if(value & rr::CICR.bit("HSECSSC")) r.hse_css_fired = false;
        if(value & rr::CICR.bit("LSECSSC")) rtc_model::lse_css_clear();
        return true;
    case rr::SMPSCR.offset:
        smpscr_ = value & rr::SMPSCR.writable;
        cfg.smps_source = rr::SMPSCR.field("SMPSSEL").get(value);
        cfg.smps_prescaler = rr::SMPSCR.field("SMPSDIV").get(value);
        return true;
    case rr::AHB1RSTR.offset: case rr::AHB2RSTR.offset: case rr::AHB3RSTR.offset: case rr::APB1RSTR1.offset:
    case rr::APB1RSTR2.offset: case rr::APB2RSTR.offset: case rr::APB3RSTR.offset:
        for(size_t i = 0; i < std::size(kResetRegisters); i++)
            if(kResetRegisters[i]->offset == offset) bus_write(kBuses[i], resets_[i], value, true);
        return true;
    case rr::AHB1ENR.offset: bus_write(RccBus::Ahb1, enables_[0], value, false); return true;
    case rr::AHB2ENR.offset: bus_write(RccBus::Ahb2, enables_[1], value, false); return true;
    case rr::AHB3ENR.offset: bus_write(RccBus::Ahb3, enables_[2], value, false); return true;
    case rr::APB1ENR1.offset:
        if(value & rr::APB1ENR1.bit("RTCAPBEN")) rtc_model::bus_clock_enable();
        bus_write(RccBus::Apb1R1, enables_[3], value, false);
        return true;
    case rr::APB1ENR2.offset:
        usart_model::bus_clock(1, value & rr::APB1ENR2.bit("LPUART1EN"));
        bus_write(RccBus::Apb1R2, enables_[4], value, false);
        return true;
    case rr::APB2ENR.offset:
        usart_model::bus_clock(0, value & rr::APB2ENR.bit("USART1EN"));
        bus_write(RccBus::Apb2, enables_[5], value, false);
        return true;
    case rr::APB1SMENR1.offset: apb1smenr1_ = value; return true; // clocks in sleep mode: this image never sleeps
    case rr::CRRCR.offset: crrcr_ = value & rr::CRRCR.writable; return true; // HSI48: nothing runs on it
    case rr::CCIPR.offset:
        ccipr_ = value;
        if(!(value & rr::CCIPR.bit("USART1SEL"))) usart_model::select_pclk(0);
        if(!(value & rr::CCIPR.bit("LPUART1SEL"))) usart_model::select_pclk(1);
        if(!(value & rr::CCIPR.bit("I2C1SEL"))) i2c_model::controller(0).set_kernel_pclk();
        if(!(value & rr::CCIPR.bit("I2C3SEL"))) i2c_model::controller(1).set_kernel_pclk();
        cfg.clk48_source = rr::CCIPR.field("CLK48SEL").get(value);
        cfg.adc_source = rr::CCIPR.field("ADCSEL").get(value);
        cfg.rng_source = rr::CCIPR.field("RNGSEL").get(value);
        return true;
    case rr::BDCR.offset: {
        const uint32_t before = bdcr_;
        if((value & BDCR_BDRST) && !(before & BDCR_BDRST)) rtc_model::backup_domain_reset();
        bdcr_ = value & ~(BDCR_LSERDY | BDCR_LSECSSD);
        if(value & BDCR_BDRST) return true;
        rtc_model::lse_set_drive(rr::BDCR.field("LSEDRV").get(value));
        if((value & BDCR_LSEON) && !rtc_model::lse_enabled()) rtc_model::lse_enable();
        if(!(value & BDCR_LSEON) && rtc_model::lse_enabled()) rtc_model::lse_disable();
        if(value & BDCR_LSECSSON) cfg.lse_css = true;
        else if(before & BDCR_LSECSSON) rtc_model::lse_css_disable();
        const uint32_t rtcsel = (value & BDCR_RTCSEL) >> rr::BDCR.pos("RTCSEL");
        if(rtcsel) rtc_model::clock_select(static_cast<rtc_model::Clock>(rtcsel));
        if(value & BDCR_RTCEN) rtc_model::rtc_enable();
        return true;
    }
    case rr::CSR.offset:
        if(value & CSR_LSI1ON) rtc_model::lsi1_enable();
        cfg.rf_wakeup_source = rr::CSR.field("RFWKPSEL").get(value);
        if(value & CSR_RMVF) r.reset_flags = 0;
        return true;
    case rr::HSECR.offset:
        if(value == kHseKey) r.hse_key(value);
        else if(r.hse_tune(rr::HSECR.field("HSETUNE").get(value)))
            hsecr_ = value & (rr::HSECR.bit("HSEGMC") | rr::HSECR.bit("HSES"));
        return true;
    case rr::EXTCFGR.offset:
        extcfgr_ = value & rr::EXTCFGR.writable;
        cfg.ahb4_div = ahb_divider(value >> rr::EXTCFGR.pos("SHDHPRE"));
        cfg.c2_ahb_div = ahb_divider(value >> rr::EXTCFGR.pos("C2HPRE"));
        return true;
    default: return false;
    }
}

namespace pr = chip::pwr;

class Pwr : public Block {
protected:
    bool read32(uint32_t offset, uint32_t& value) override {
        power_model::State& p = power_model::state();
        switch(offset) {
        case pr::CR1.offset:
            value = (cr1_ & ~pr::CR1.bit("VOS")) | (p.voltage_scaling << pr::CR1.pos("VOS")) | (p.c1_mode & 7u);
            return true;
        case pr::CR2.offset: value = cr2_; return true;
        case pr::CR3.offset: value = cr3_; return true;
        case pr::CR4.offset: value = cr4_; return true;
        case pr::SR1.offset: value = 0; return true;
        case pr::SR2.offset: value = 0; return true; // VOSF 0: a voltage scaling change is done at once
        case pr::CR5.offset: value = cr5_ | (p.smps ? pr::CR5.bit("SMPSEN") : 0u); return true;
        case pr::C2CR1.offset: value = c2cr1_ | (p.c2_mode & 7u); return true;
        case pr::EXTSCR.offset:
            value = extscr_ | (p.c2_deep_sleep ? pr::EXTSCR.bit("C2DS") : 0u) | (p.c2_standby ? pr::EXTSCR.bit("C2SBF") : 0u);
            return true;
        default:
            if(const int i = pull_index(offset); i >= 0) {
                value = pull_[i];
                return true;
            }
            return false;
        }
    }
    bool write32(uint32_t offset, uint32_t value) override {
        power_model::State& p = power_model::state();
        switch(offset) {
        case pr::CR1.offset:
            if((value & pr::CR1.bit("DBP")) && !(cr1_ & pr::CR1.bit("DBP"))) rtc_model::backup_access_enable();
            cr1_ = value;
            p.voltage_scaling = pr::CR1.field("VOS").get(value);
            p.c1_mode = pr::CR1.field("LPMS").get(value);
            return true;
        case pr::CR2.offset: cr2_ = value; return true;
        case pr::CR3.offset:
            cr3_ = value;
            if(value & pr::CR3.bit("APC")) gpio().standby_pull_enabled = true;
            return true;
        case pr::CR4.offset:
            cr4_ = value;
            if(value & pr::CR4.bit("C2BOOT")) radio::boot();
            return true;
        case pr::SCR.offset: return true; // clears wake-up flags
        case pr::CR5.offset:
            cr5_ = value;
            if(value & pr::CR5.bit("SMPSEN")) p.smps = true;
            return true;
        case pr::C2CR1.offset: c2cr1_ = value; p.c2_mode = pr::C2CR1.field("LPMS").get(value); return true;
        case pr::EXTSCR.offset: return true; // the write-1-to-clear bits of CPU1's flags
        default:
            if(const int i = pull_index(offset); i >= 0) {
                const uint32_t changed = pull_[i] ^ value;
                pull_[i] = value;
                const Port port = kPullPorts[i / 2];
                const bool up = !(i & 1);
                gpio().set_standby_pull(port, static_cast<uint16_t>(changed & value), up, true);
                gpio().set_standby_pull(port, static_cast<uint16_t>(changed & ~value), up, false);
                return true;
            }
            return false;
        }
    }

private:
    // PUCRx / PDCRx pairs of ports A-E, then H.
    static constexpr const chip::Register* kPulls[] = {&pr::PUCRA, &pr::PDCRA, &pr::PUCRB, &pr::PDCRB,
                                                       &pr::PUCRC, &pr::PDCRC, &pr::PUCRD, &pr::PDCRD,
                                                       &pr::PUCRE, &pr::PDCRE, &pr::PUCRH, &pr::PDCRH};
    static constexpr Port kPullPorts[] = {Port::A, Port::B, Port::C, Port::D, Port::E, Port::H};
    static int pull_index(uint32_t offset) {
        for(size_t i = 0; i < std::size(kPulls); i++)
            if(kPulls[i]->offset == offset) return static_cast<int>(i);
        return -1;
    }
    uint32_t cr1_ = pr::CR1.reset, cr2_ = pr::CR2.reset, cr3_ = pr::CR3.reset, cr4_ = pr::CR4.reset,
             cr5_ = pr::CR5.reset, c2cr1_ = pr::C2CR1.reset, extscr_ = pr::EXTSCR.reset;
    uint32_t pull_[std::size(kPulls)] = {};
};

namespace dr = chip::dbgmcu;

// The id code and the debug-in-low-power bits.
class DbgMcu : public Block {
protected:
    bool read32(uint32_t offset, uint32_t& value) override {
        switch(offset) {
        case dr::IDCODE.offset: value = dr::IDCODE.reset; return true;
        case dr::CR.offset: value = cr_; return true;
        case dr::APB1FZR1.offset: case dr::C2APB1FZR1.offset: case dr::APB2FZR.offset: value = 0; return true;
        default: return false;
        }
    }
    bool write32(uint32_t offset, uint32_t value) override {
        switch(offset) {
        case dr::CR.offset: cr_ = value & dr::CR.writable; return true;
        case dr::APB1FZR1.offset: case dr::C2APB1FZR1.offset: case dr::APB2FZR.offset: return true; // freeze bits
        default: return false;
        }
    }

private:
    uint32_t cr_ = dr::CR.reset;
};

} // namespace

void add_system_blocks(std::vector<Mapped>& out) {
    out.push_back({rr::kBlock.base, rr::kBlock.size, "RCC", std::make_unique<Rcc>()});
    out.push_back({pr::kBlock.base, pr::kBlock.size, "PWR", std::make_unique<Pwr>()});
    out.push_back({dr::kBlock.base, dr::kBlock.size, "DBGMCU", std::make_unique<DbgMcu>()});
}

} // namespace sim::board
