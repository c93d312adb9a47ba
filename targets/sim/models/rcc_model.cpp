/*
 * Works out clock state when asked instead of scheduling events. Starting an oscillator only
 * stores the virtual time at which its start-up ends, and readiness compares that time with
 * vcpu::now(). A system-clock switch is requested by select() and lands in a later sysclk() call,
 * once the new source is ready. The rate functions build on sysclk(), so asking for a rate can
 * finish a switch. Code that alters a clock calls clocks_changed(), so that rates kept by callers
 * expire.
 */
#include "rcc_model.h"

#include <algorithm>
#include <cstdio>

#include "vcpu.h"

namespace sim {

namespace {

constexpr uint64_t us(uint32_t micros) {
    return static_cast<uint64_t>(micros) * (vcpu::kCoreHz / 1'000'000);
}

size_t index(RccBus bus) {
    return static_cast<size_t>(bus);
}

size_t index(Oscillator o) {
    return static_cast<size_t>(o);
}

} // namespace

Rcc::Rcc() {
    // Out of reset: MSI runs and is the system clock; the flash interface, the hardware
    // semaphores and the RTC's bus interface are clocked.
    osc_[index(Oscillator::Msi)] = {true, 0};
    clocks_[index(RccBus::Ahb1)] = kAhb1EnrReset;
    clocks_[index(RccBus::Ahb3)] = kAhb3EnrReset;
    clocks_[index(RccBus::Apb1R1)] = kApb1Enr1Reset;
}

void Rcc::clock_enable(RccBus bus, uint32_t mask) {
    clocks_[index(bus)] |= mask;
}

void Rcc::clock_disable(RccBus bus, uint32_t mask) {
    clocks_[index(bus)] &= ~mask;
}

uint32_t Rcc::clocks(RccBus bus) const {
    return clocks_[index(bus)];
}

void Rcc::reset_assert(RccBus bus, uint32_t mask) {
    // Hooks run only for bits that go from 0 to 1: with 0x1 already held, a mask of 0x3 gives
    // newly = 0x2. The bits are set before the hooks run, so an action that asks clocked() sees
    // its peripheral in reset. An action must not call on_reset(), which could reallocate the list
    // during this loop.
    uint32_t newly = mask & ~resets_[index(bus)];
    resets_[index(bus)] |= mask;
    for(auto& hook : hooks_)
        if(hook.p.bus == bus && (hook.p.bit & newly)) hook.action();
}

void Rcc::reset_release(RccBus bus, uint32_t mask) {
    resets_[index(bus)] &= ~mask;
}

uint32_t Rcc::resets(RccBus bus) const {
    return resets_[index(bus)];
}

void Rcc::on_reset(const Peripheral& p, std::function<void()> action) {
    hooks_.push_back({p, std::move(action)});
}

void Rcc::note_unclocked_access(const Peripheral& p) {
    if(std::find(warned_.begin(), warned_.end(), p.name) != warned_.end()) return;
    warned_.push_back(p.name);
    std::fprintf(stderr, "sim: %s accessed while its clock is off or it is held in reset (ignored)\n", p.name);
}

bool Rcc::set_pll(PllSource source, uint32_t m, uint32_t n, uint32_t r) {
    if(is_on(Oscillator::Pll) || is_on(Oscillator::PllSai1)) return false;
    clocks_changed();
    cfg_.pll_source = source;
    cfg_.pll_m = m;
    cfg_.pll_n = n;
    cfg_.pll_r = r;
    return true;
}

bool Rcc::set_pllsai1(uint32_t n, uint32_t q, uint32_t r) {
    if(is_on(Oscillator::PllSai1)) return false;
    clocks_changed();
    cfg_.sai1_n = n;
    cfg_.sai1_q = q;
    cfg_.sai1_r = r;
    return true;
}

void Rcc::hse_key(uint32_t key) {
    cfg_.hse_unlocked = key == kHseKey;
}

bool Rcc::hse_tune(uint32_t tuning) {
    if(!cfg_.hse_unlocked) return false;
    clocks_changed();
    cfg_.hse_tuning = tuning & 0x3Fu;
    cfg_.hse_unlocked = false;
    return true;
}

uint64_t Rcc::startup_cycles(Oscillator o) const {
    switch(o) {
    case Oscillator::Msi: return us(kMsiStartupUs);
    case Oscillator::Hsi16: return us(kHsi16StartupUs);
    case Oscillator::Hse: return us(kHseStartupUs);
    case Oscillator::Pll:
    case Oscillator::PllSai1: return us(kPllLockUs);
    case Oscillator::Count: break;
    }
    return 0;
}

void Rcc::enable(Oscillator o) {
    Osc& osc = osc_[index(o)];
    // A repeated enable must not restart the start-up, so the first deadline stands.
    if(osc.on) return;
    clocks_changed();
    osc.on = true;
    osc.ready_time = vcpu::now() + startup_cycles(o);
}

void Rcc::disable(Oscillator o) {
    // The controller refuses to stop the clock the system runs on, or a PLL's running source.
    SysClk in_use = sysclk();
    // sysclk() may just have finished a pending switch, so this tests the source in use now, not
    // the one requested.
    bool refused = (o == Oscillator::Msi && in_use == SysClk::Msi) ||
                   (o == Oscillator::Hsi16 && in_use == SysClk::Hsi16) ||
                   (o == Oscillator::Hse && in_use == SysClk::Hse) || (o == Oscillator::Pll && in_use == SysClk::Pll);
    PllSource src = cfg_.pll_source;
    bool pll_running = osc_[index(Oscillator::Pll)].on || osc_[index(Oscillator::PllSai1)].on;
    if(pll_running && ((o == Oscillator::Hse && src == PllSource::Hse) ||
                       (o == Oscillator::Hsi16 && src == PllSource::Hsi16) ||
                       (o == Oscillator::Msi && src == PllSource::Msi)))
        refused = true;
    if(!refused) {
        osc_[index(o)].on = false;
        clocks_changed();
    }
}

bool Rcc::is_on(Oscillator o) const {
    return osc_[index(o)].on;
}

uint64_t Rcc::source_ready_at(PllSource s) const {
    switch(s) {
    case PllSource::Msi: return ready_at(Oscillator::Msi);
    case PllSource::Hsi16: return ready_at(Oscillator::Hsi16);
    case PllSource::Hse: return ready_at(Oscillator::Hse);
    case PllSource::None: break;
    }
    return kNever;
}

uint64_t Rcc::ready_at(Oscillator o) const {
    const Osc& osc = osc_[index(o)];
    if(!osc.on || (o == Oscillator::Hse && hse_dead)) return kNever;
    uint64_t t = osc.ready_time;
    if(o == Oscillator::Pll || o == Oscillator::PllSai1) {
        // A PLL locks only once its source runs.
        uint64_t src = source_ready_at(cfg_.pll_source);
        if(src == kNever) return kNever;
        // Example: HSE and the PLL enabled together give the PLL its own deadline at 20 us, but
        // HSE is ready only at 1000 us, so the result is 1020 us.
        t = std::max(t, src + startup_cycles(o));
    }
    return t;
}

bool Rcc::is_ready(Oscillator o) const {
    return ready_at(o) <= vcpu::now();
}

void Rcc::select(SysClk source) {
    sw_ = source;
    clocks_changed();
}

SysClk Rcc::sysclk() const {
    // sw_ is the request and sws_ the source in use. The old source stays in use until the new one
    // is ready; the PLL also needs its R output on. sws_ is mutable because this const query
    // completes the switch.
    if(sw_ != sws_) {
        Oscillator o = sw_ == SysClk::Msi ? Oscillator::Msi
                     : sw_ == SysClk::Hsi16 ? Oscillator::Hsi16
                     : sw_ == SysClk::Hse ? Oscillator::Hse : Oscillator::Pll;
        bool ok = is_ready(o);
        if(sw_ == SysClk::Pll) ok = ok && cfg_.pll_r_enabled;
        if(ok) {
            sws_ = sw_;
            clocks_changed();
        }
    }
    return sws_;
}

uint64_t Rcc::pll_output_hz() const {
    uint64_t in = cfg_.pll_source == PllSource::Hse ? kHseHz
                : cfg_.pll_source == PllSource::Hsi16 ? kHsi16Hz
                : cfg_.pll_source == PllSource::Msi ? kMsiHz : 0;
    // A zero divider gives 0 Hz instead of a division by zero. Example: HSE with M 2, N 8 and R 2
    // gives 32 / 2 * 8 / 2 = 64 MHz.
    if(!cfg_.pll_m || !cfg_.pll_r) return 0;
    return in / cfg_.pll_m * cfg_.pll_n / cfg_.pll_r;
}

uint64_t Rcc::sysclk_hz() const {
    switch(sysclk()) {
    case SysClk::Msi: return kMsiHz;
    case SysClk::Hsi16: return kHsi16Hz;
    case SysClk::Hse: return kHseHz;
    case SysClk::Pll: return pll_output_hz();
    }
    return kMsiHz;
}

uint64_t Rcc::hclk_hz() const {
    return sysclk_hz() / cfg_.ahb_div;
}

uint64_t Rcc::pclk1_hz() const {
    return hclk_hz() / cfg_.apb1_div;
}

uint64_t Rcc::pclk2_hz() const {
    return hclk_hz() / cfg_.apb2_div;
}

void Rcc::c2_set_system_clock(uint8_t code) {
    clocks_changed();
    if(code == 0) {
        if(!is_ready(Oscillator::Pll)) return;
        // Wait states go up before the switch to the PLL and, in the other branch, down only after
        // sysclk() has completed the switch to HSE. If the target is not ready, neither the
        // latency nor the selection changes.
        cfg_.flash_latency = 3;
        select(SysClk::Pll);
    } else {
        if(!is_ready(Oscillator::Hse)) return;
        select(SysClk::Hse);
        (void)sysclk();
        cfg_.flash_latency = 1;
    }
}

void Rcc::hse_failure() {
    Osc& hse = osc_[index(Oscillator::Hse)];
    if(!hse.on) return;
    clocks_changed();
    hse.on = false;
    if(!cfg_.hse_css) return;
    hse_css_fired = true;
    const SysClk in_use = sysclk();
    if(in_use == SysClk::Hse || (in_use == SysClk::Pll && cfg_.pll_source == PllSource::Hse)) {
        // HSI16 counts as ready at once, without its usual start-up, so the system has a clock
        // immediately. Setting sw_ and sws_ together below leaves no switch pending.
        osc_[index(Oscillator::Hsi16)] = {true, vcpu::now()};
        osc_[index(Oscillator::Pll)].on = false;
        sw_ = sws_ = SysClk::Hsi16;
    }
    // Raised even when the system clock did not depend on HSE.
    vcpu::set_pending(vcpu::ExceptionNmi);
}

void poll_towards(uint64_t ready_at) {
    uint64_t now = vcpu::now();
    if(ready_at <= now) return;
    constexpr uint64_t kQuantum = vcpu::kCoreHz / 1000;
    uint64_t wait = ready_at - now;
    // ready_at may be kNever, so a call asks for 1 ms at most.
    vcpu::poll_wait(wait < kQuantum ? wait : kQuantum);
}

} // namespace sim
