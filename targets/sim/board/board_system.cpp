// The reset and clock controller (with the backup-domain control it holds), the power
// controller and the MCU debug block.
#include <algorithm>

#include "blocks.h"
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

// CR
constexpr uint32_t CR_MSION = 1u << 0, CR_MSIRDY = 1u << 1, CR_HSION = 1u << 8, CR_HSIRDY = 1u << 10,
                   CR_HSEON = 1u << 16, CR_HSERDY = 1u << 17, CR_CSSON = 1u << 19, CR_PLLON = 1u << 24,
                   CR_PLLRDY = 1u << 25, CR_PLLSAI1ON = 1u << 26, CR_PLLSAI1RDY = 1u << 27;
// BDCR
constexpr uint32_t BDCR_LSEON = 1u << 0, BDCR_LSERDY = 1u << 1, BDCR_LSECSSON = 1u << 5, BDCR_LSECSSD = 1u << 6,
                   BDCR_RTCEN = 1u << 15, BDCR_BDRST = 1u << 16;
// CSR
constexpr uint32_t CSR_LSI1ON = 1u << 0, CSR_LSI1RDY = 1u << 1, CSR_RMVF = 1u << 23;

// HPRE / SHDHPRE / C2HPRE codes as dividers.
uint32_t ahb_divider(uint32_t code) {
    static const uint32_t table[16] = {1, 3, 5, 1, 1, 6, 10, 32, 2, 4, 8, 16, 64, 128, 256, 512};
    return table[code & 15];
}
uint32_t apb_divider(uint32_t code) {
    return (code & 4) ? 2u << (code & 3) : 1;
}

class Rcc : public Block {
protected:
    bool read32(uint32_t offset, uint32_t& value) override;
    bool write32(uint32_t offset, uint32_t value) override;

private:
    void bus_write(RccBus bus, uint32_t& stored, uint32_t value, bool resets);
    uint32_t cr_ = 0x61, cfgr_ = 0x00070000u, pllcfgr_ = 0x22041000u, sai1cfgr_ = 0x22041000u, cier_ = 0, ccipr_ = 0,
             smpscr_ = 0x1, extcfgr_ = 0, bdcr_ = 0, apb1smenr1_ = 0xFFFFFFFFu, crrcr_ = 0;
    uint32_t enables_[static_cast<size_t>(RccBus::Count)] = {0, 0, kAhb3EnrReset, kApb1Enr1Reset},
             resets_[static_cast<size_t>(RccBus::Count)] = {};
    uint32_t hsecr_ = 0x30; // HSEGMC 3; HSETUNE and UNLOCKED are the model's
};

bool Rcc::read32(uint32_t offset, uint32_t& value) {
    sim::Rcc& r = rcc();
    auto& cfg = r.config();
    switch(offset) {
    case 0x000: {
        // Ready flags are status polls: asking while an oscillator starts lets time pass.
        uint64_t wait = kNever;
        for(Oscillator o : {Oscillator::Msi, Oscillator::Hsi16, Oscillator::Hse, Oscillator::Pll, Oscillator::PllSai1})
            if(r.is_on(o) && !r.is_ready(o)) wait = std::min(wait, r.ready_at(o));
        if(wait != kNever) poll_towards(wait);
        value = (cr_ & 0xF0u) | (r.is_on(Oscillator::Msi) ? CR_MSION : 0) | (r.is_ready(Oscillator::Msi) ? CR_MSIRDY : 0) |
                (r.is_on(Oscillator::Hsi16) ? CR_HSION : 0) | (r.is_ready(Oscillator::Hsi16) ? CR_HSIRDY : 0) |
                (r.is_on(Oscillator::Hse) ? CR_HSEON : 0) | (r.is_ready(Oscillator::Hse) ? CR_HSERDY : 0) |
                (cfg.hse_css ? CR_CSSON : 0) | (r.is_on(Oscillator::Pll) ? CR_PLLON : 0) |
                (r.is_ready(Oscillator::Pll) ? CR_PLLRDY : 0) | (r.is_on(Oscillator::PllSai1) ? CR_PLLSAI1ON : 0) |
                (r.is_ready(Oscillator::PllSai1) ? CR_PLLSAI1RDY : 0) | (cr_ & (1u << 20));
        return true;
    }
    case 0x008: {
        // The switch completes after a few cycles of both clocks.
        vcpu::poll_wait(4);
        value = (cfgr_ & ~0xCu) | (static_cast<uint32_t>(r.sysclk()) << 2) | (7u << 16);
        return true;
    }
    case 0x00C: value = pllcfgr_; return true;
    case 0x010: value = sai1cfgr_; return true;
    case 0x018: value = cier_; return true;
    case 0x01C: value = (r.hse_css_fired ? 1u << 8 : 0) | (rtc_model::lse_css_fired() ? 1u << 9 : 0); return true;
    case 0x024: value = smpscr_ | ((smpscr_ & 3u) << 8); return true;
    case 0x028: case 0x02C: case 0x030: case 0x038: case 0x03C: case 0x040: case 0x044: {
        static const RccBus buses[] = {RccBus::Ahb1, RccBus::Ahb2, RccBus::Ahb3, RccBus::Count, RccBus::Apb1R1,
                                       RccBus::Apb1R2, RccBus::Apb2, RccBus::Apb3};
        value = r.resets(buses[(offset - 0x028) / 4]);
        return true;
    }
    case 0x048: value = r.clocks(RccBus::Ahb1); return true;
    case 0x04C: value = r.clocks(RccBus::Ahb2); return true;
    case 0x050: value = r.clocks(RccBus::Ahb3); return true;
    case 0x058: value = r.clocks(RccBus::Apb1R1); return true;
    case 0x05C: value = r.clocks(RccBus::Apb1R2); return true;
    case 0x060: value = r.clocks(RccBus::Apb2); return true;
    case 0x078: value = apb1smenr1_; return true;
    case 0x088: value = ccipr_; return true;
    case 0x090: {
        value = (bdcr_ & ~(BDCR_LSERDY | BDCR_LSECSSD | (3u << 8) | BDCR_RTCEN)) |
                (rtc_model::lse_ready() ? BDCR_LSERDY : 0) | (rtc_model::lse_css_fired() ? BDCR_LSECSSD : 0) |
                (static_cast<uint32_t>(rtc_model::clock_selected()) << 8) | (bdcr_ & BDCR_RTCEN);
        return true;
    }
    case 0x094:
        value = r.reset_flags | (rtc_model::lsi1_ready() ? CSR_LSI1RDY : 0) | (cfg.rf_wakeup_source << 14);
        return true;
    case 0x098: value = crrcr_; return true;
    case 0x09C: value = hsecr_ | (cfg.hse_unlocked ? 1u : 0u) | (cfg.hse_tuning << 8); return true;
    case 0x108: value = extcfgr_ | (3u << 16); return true;
    default: return false;
    }
}

void Rcc::bus_write(RccBus bus, uint32_t& stored, uint32_t value, bool resets) {
    sim::Rcc& r = rcc();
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
    case 0x000: {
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
    case 0x008:
        cfgr_ = value;
        r.select(static_cast<SysClk>(value & 3u));
        cfg.ahb_div = ahb_divider(value >> 4);
        cfg.apb1_div = apb_divider(value >> 8);
        cfg.apb2_div = apb_divider(value >> 11);
        cfg.stop_wakeup_hsi = value & (1u << 15);
        return true;
    case 0x00C:
        // Writable only while both PLLs are off.
        if(r.is_on(Oscillator::Pll) || r.is_on(Oscillator::PllSai1)) return true;
        pllcfgr_ = value;
        cfg.pll_source = static_cast<PllSource>(value & 3u);
        cfg.pll_m = ((value >> 4) & 7u) + 1;
        cfg.pll_n = (value >> 8) & 0x7Fu;
        cfg.pll_r = ((value >> 29) & 7u) + 1;
        cfg.pll_r_enabled = value & (1u << 28);
        return true;
    case 0x010:
        if(r.is_on(Oscillator::PllSai1)) return true;
        sai1cfgr_ = value;
        cfg.sai1_n = (value >> 8) & 0x7Fu;
        cfg.sai1_q = ((value >> 25) & 7u) + 1;
        cfg.sai1_r = ((value >> 29) & 7u) + 1;
        cfg.sai1_q_enabled = value & (1u << 24);
        cfg.sai1_r_enabled = value & (1u << 28);
        return true;
    case 0x018:
        cier_ = value;
        if(value & (1u << 9)) cfg.lse_css_it = true;
        return true;
    case 0x020:
        if(value & (1u << 8)) r.hse_css_fired = false;
        if(value & (1u << 9)) rtc_model::lse_css_clear();
        return true;
    case 0x024:
        smpscr_ = value & 0x33u;
        cfg.smps_source = value & 3u;
        cfg.smps_prescaler = (value >> 4) & 3u;
        return true;
    case 0x028: bus_write(RccBus::Ahb1, resets_[0], value, true); return true;
    case 0x02C: bus_write(RccBus::Ahb2, resets_[1], value, true); return true;
    case 0x030: bus_write(RccBus::Ahb3, resets_[2], value, true); return true;
    case 0x038: bus_write(RccBus::Apb1R1, resets_[3], value, true); return true;
    case 0x03C: bus_write(RccBus::Apb1R2, resets_[4], value, true); return true;
    case 0x040: bus_write(RccBus::Apb2, resets_[5], value, true); return true;
    case 0x044: bus_write(RccBus::Apb3, resets_[6], value, true); return true;
    case 0x048: bus_write(RccBus::Ahb1, enables_[0], value, false); return true;
    case 0x04C: bus_write(RccBus::Ahb2, enables_[1], value, false); return true;
    case 0x050: bus_write(RccBus::Ahb3, enables_[2], value, false); return true;
    case 0x058:
        if(value & (1u << 10)) rtc_model::bus_clock_enable(); // RTCAPBEN
        bus_write(RccBus::Apb1R1, enables_[3], value, false);
        return true;
    case 0x05C:
        usart_model::bus_clock(1, value & 1u); // LPUART1EN
        bus_write(RccBus::Apb1R2, enables_[4], value, false);
        return true;
    case 0x060:
        usart_model::bus_clock(0, value & (1u << 14)); // USART1EN
        bus_write(RccBus::Apb2, enables_[5], value, false);
        return true;
    case 0x078: apb1smenr1_ = value; return true; // clocks in sleep mode: this image never sleeps
    case 0x098: crrcr_ = value & 1u; return true; // HSI48: nothing runs on it
    case 0x088:
        ccipr_ = value;
        if(!(value & 3u)) usart_model::select_pclk(0);
        if(!((value >> 10) & 3u)) usart_model::select_pclk(1);
        if(!((value >> 12) & 3u)) i2c_model::controller(0).set_kernel_pclk();
        if(!((value >> 16) & 3u)) i2c_model::controller(1).set_kernel_pclk();
        cfg.clk48_source = (value >> 26) & 3u;
        cfg.adc_source = (value >> 28) & 3u;
        cfg.rng_source = (value >> 30) & 3u;
        return true;
    case 0x090: {
        const uint32_t before = bdcr_;
        if((value & BDCR_BDRST) && !(before & BDCR_BDRST)) rtc_model::backup_domain_reset();
        bdcr_ = value & ~(BDCR_LSERDY | BDCR_LSECSSD);
        if(value & BDCR_BDRST) return true;
        rtc_model::lse_set_drive((value >> 3) & 3u);
        if((value & BDCR_LSEON) && !(before & BDCR_LSEON)) rtc_model::lse_enable();
        if(!(value & BDCR_LSEON) && (before & BDCR_LSEON)) rtc_model::lse_disable();
        if(value & BDCR_LSECSSON) cfg.lse_css = true;
        else if(before & BDCR_LSECSSON) rtc_model::lse_css_disable();
        const uint32_t rtcsel = (value >> 8) & 3u;
        if(rtcsel) rtc_model::clock_select(static_cast<rtc_model::Clock>(rtcsel));
        if(value & BDCR_RTCEN) rtc_model::rtc_enable();
        return true;
    }
    case 0x094:
        if(value & CSR_LSI1ON) rtc_model::lsi1_enable();
        cfg.rf_wakeup_source = (value >> 14) & 3u;
        if(value & CSR_RMVF) r.reset_flags = 0;
        return true;
    case 0x09C:
        // The HSE configuration register takes one write after its key.
        if(value == kHseKey) {
            cfg.hse_unlocked = true;
        } else if(cfg.hse_unlocked) {
            cfg.hse_tuning = (value >> 8) & 0x3Fu;
            hsecr_ = value & 0x78u; // HSEGMC, HSES
            cfg.hse_unlocked = false;
        }
        return true;
    case 0x108:
        extcfgr_ = value & 0xFFu;
        cfg.ahb4_div = ahb_divider(value);
        cfg.c2_ahb_div = ahb_divider(value >> 4);
        return true;
    default: return false;
    }
}

// PWR (0x58000400)
class Pwr : public Block {
protected:
    bool read32(uint32_t offset, uint32_t& value) override {
        power_model::State& p = power_model::state();
        switch(offset) {
        case 0x000: value = (cr1_ & ~(3u << 9)) | (p.voltage_scaling << 9) | (p.c1_mode & 7u); return true;
        case 0x004: value = cr2_; return true;
        case 0x008: value = cr3_; return true;
        case 0x00C: value = cr4_; return true;
        case 0x010: value = 0; return true; // SR1
        case 0x014: value = 0; return true; // SR2: VOSF 0, a voltage scaling change is done at once
        case 0x01C: value = cr5_ | (p.smps ? 1u << 15 : 0u); return true;
        case 0x080: value = c2cr1_ | (p.c2_mode & 7u); return true;
        case 0x088: value = extscr_ | (p.c2_deep_sleep ? 1u << 15 : 0u) | (p.c2_standby ? 1u << 10 : 0u); return true;
        default:
            if(offset >= 0x020 && offset < 0x060) {
                value = pull_[(offset - 0x020) / 4];
                return true;
            }
            return false;
        }
    }
    bool write32(uint32_t offset, uint32_t value) override {
        power_model::State& p = power_model::state();
        switch(offset) {
        case 0x000:
            if((value & (1u << 8)) && !(cr1_ & (1u << 8))) rtc_model::backup_access_enable(); // DBP
            cr1_ = value;
            p.voltage_scaling = (value >> 9) & 3u;
            p.c1_mode = value & 7u;
            return true;
        case 0x004: cr2_ = value; return true;
        case 0x008:
            cr3_ = value;
            if(value & (1u << 10)) gpio().standby_pull_enabled = true; // APC
            return true;
        case 0x00C:
            cr4_ = value;
            if(value & (1u << 15)) radio::boot(); // C2BOOT
            return true;
        case 0x018: return true; // SCR: clears wake-up flags
        case 0x01C:
            cr5_ = value;
            if(value & (1u << 15)) p.smps = true;
            return true;
        case 0x080: c2cr1_ = value; p.c2_mode = value & 7u; return true;
        case 0x088: return true; // EXTSCR: the write-1-to-clear bits of CPU1's flags
        default:
            if(offset >= 0x020 && offset < 0x060) {
                // PUCRx / PDCRx pairs for ports A-E, then H.
                const uint32_t index = (offset - 0x020) / 4;
                const uint32_t changed = pull_[index] ^ value;
                pull_[index] = value;
                static const Port ports[] = {Port::A, Port::B, Port::C, Port::D, Port::E, Port::A, Port::A, Port::H};
                const Port port = ports[index / 2];
                if(index / 2 == 5 || index / 2 == 6) return true;
                const bool up = !(index & 1);
                gpio().set_standby_pull(port, static_cast<uint16_t>(changed & value), up, true);
                gpio().set_standby_pull(port, static_cast<uint16_t>(changed & ~value), up, false);
                return true;
            }
            return false;
        }
    }

private:
    uint32_t cr1_ = 0x200, cr2_ = 0, cr3_ = 0x8000, cr4_ = 0, cr5_ = 0x4270, c2cr1_ = 0, extscr_ = 0;
    uint32_t pull_[16] = {};
};

// DBGMCU (0xE0042000): the id code and the debug-in-low-power bits.
class DbgMcu : public Block {
protected:
    bool read32(uint32_t offset, uint32_t& value) override {
        switch(offset) {
        case 0x000: value = 0x20016495u; return true; // IDCODE: STM32WB55, revision Y
        case 0x004: value = cr_; return true;
        case 0x03C: case 0x040: case 0x04C: value = 0; return true;
        default: return false;
        }
    }
    bool write32(uint32_t offset, uint32_t value) override {
        switch(offset) {
        case 0x004: cr_ = value & 7u; return true;
        case 0x03C: case 0x040: case 0x04C: return true; // peripheral freeze bits
        default: return false;
        }
    }

private:
    uint32_t cr_ = 0;
};

} // namespace

void add_system_blocks(std::vector<Mapped>& out) {
    out.push_back({0x58000000u, 0x400, "RCC", std::make_unique<Rcc>()});
    out.push_back({0x58000400u, 0x400, "PWR", std::make_unique<Pwr>()});
    out.push_back({0xE0042000u, 0x400, "DBGMCU", std::make_unique<DbgMcu>()});
}

} // namespace sim::board
