// The clock controller, backed by the RCC model.
#include <cstdio>

#include "ll/ll_rcc.h"
#include "rcc_model.h"
#include "vcpu.h"

namespace {

using sim::Oscillator;

// Cast by number, so both bus enums must list the buses with equal values.
sim::RccBus bus_of(LlRccBus bus) {
    return static_cast<sim::RccBus>(bus);
}

// Gives direct access to the model's settings: writes through it skip any checks, so the functions
// below that need a condition test it themselves.
sim::Rcc::Config& cfg() {
    return sim::rcc().config();
}

// Reports whether an oscillator is ready, moving virtual time towards its ready moment if it is
// not. Without that step a loop polling the flag would have nothing here to let time pass. The
// answer may still be false, so callers keep looping.
bool polled_ready(Oscillator o) {
    if(sim::rcc().is_ready(o)) return true;
    sim::poll_towards(sim::rcc().ready_at(o));
    return sim::rcc().is_ready(o);
}

// Flash reads need enough wait states for the bus clock: too few and the core fetches
// garbage, which ends in a hard fault.
void check_flash_latency() {
    uint64_t hclk = sim::rcc().hclk_hz();
    // Each wait state allows another 18 MHz: 3 allow 72 MHz, enough for 64 MHz, while 2 allow only
    // 54 MHz and raise the fault. Callers must therefore add wait states before speeding up the
    // clock and remove them only after slowing it down.
    uint64_t allowed = (cfg().flash_latency + 1) * 18'000'000ull;
    if(hclk > allowed) {
        std::fprintf(stderr, "sim: HCLK %llu Hz with %u flash wait states\n", static_cast<unsigned long long>(hclk),
                     cfg().flash_latency);
        vcpu::raise_fault(vcpu::ExceptionHardFault);
    }
}

} // namespace

extern "C" {

void ll_rcc_clock_enable(LlRccBus bus, uint32_t mask) {
    // Requests for APB3 are dropped here and in `ll_rcc_clock_disable()`, so they never reach the
    // model.
    if(bus != LlRccBusApb3) sim::rcc().clock_enable(bus_of(bus), mask);
}

void ll_rcc_clock_disable(LlRccBus bus, uint32_t mask) {
    if(bus != LlRccBusApb3) sim::rcc().clock_disable(bus_of(bus), mask);
}

uint32_t ll_rcc_clock_read(LlRccBus bus) {
    return sim::rcc().clocks(bus_of(bus));
}

// Assert and release are separate calls, so resetting a peripheral takes both, with the same mask.
void ll_rcc_reset_assert(LlRccBus bus, uint32_t mask) {
    sim::rcc().reset_assert(bus_of(bus), mask);
}

void ll_rcc_reset_release(LlRccBus bus, uint32_t mask) {
    sim::rcc().reset_release(bus_of(bus), mask);
}

uint32_t ll_rcc_reset_read(LlRccBus bus) {
    return sim::rcc().resets(bus_of(bus));
}

void ll_rcc_hse_write_key(uint32_t key) {
    sim::rcc().hse_key(key);
}

void ll_rcc_hse_set_tuning(uint32_t tuning) {
    sim::rcc().hse_tune(tuning);
}

uint32_t ll_rcc_hse_get_tuning(void) {
    return cfg().hse_tuning;
}

void ll_rcc_hse_enable(void) {
    sim::rcc().enable(Oscillator::Hse);
}

bool ll_rcc_hse_is_ready(void) {
    return polled_ready(Oscillator::Hse);
}

// Sets the option only; `ll_rcc_hse_css_fired()` reads a separate flag.
void ll_rcc_hse_css_enable(void) {
    cfg().hse_css = true;
}

void ll_rcc_hsi_enable(void) {
    sim::rcc().enable(Oscillator::Hsi16);
}

bool ll_rcc_hsi_is_ready(void) {
    return polled_ready(Oscillator::Hsi16);
}

void ll_rcc_set_stop_wakeup_hsi(bool hsi) {
    cfg().stop_wakeup_hsi = hsi;
}

void ll_rcc_msi_disable(void) {
    sim::rcc().disable(Oscillator::Msi);
}

bool ll_rcc_msi_is_ready(void) {
    // Asked while waiting for it to stop as well as to start: a poll either way.
    vcpu::poll_wait(16);
    return sim::rcc().is_ready(Oscillator::Msi);
}

void ll_rcc_lse_css_enable(void) {
    cfg().lse_css = true;
}

void ll_rcc_lse_css_enable_it(void) {
    cfg().lse_css_it = true;
}

uint32_t ll_rcc_reset_flags(void) {
    return sim::rcc().reset_flags;
}

void ll_rcc_clear_reset_flags(void) {
    sim::rcc().reset_flags = 0;
}

void ll_rcc_pll_config(LlRccPllSource source, uint32_t m, uint32_t n, uint32_t r) {
    sim::rcc().set_pll(static_cast<sim::PllSource>(source), m, n, r);
}

// The output enable is a setting apart from the PLL's own switch; turning on the PLL does not set
// it.
void ll_rcc_pll_enable_r(void) {
    cfg().pll_r_enabled = true;
}

void ll_rcc_pll_enable(void) {
    sim::rcc().enable(Oscillator::Pll);
}

bool ll_rcc_pll_is_ready(void) {
    return polled_ready(Oscillator::Pll);
}

void ll_rcc_pllsai1_config(uint32_t n, uint32_t q, uint32_t r) {
    sim::rcc().set_pllsai1(n, q, r);
}

void ll_rcc_pllsai1_enable_q(void) {
    cfg().sai1_q_enabled = true;
}

void ll_rcc_pllsai1_enable_r(void) {
    cfg().sai1_r_enabled = true;
}

void ll_rcc_pllsai1_enable(void) {
    sim::rcc().enable(Oscillator::PllSai1);
}

bool ll_rcc_pllsai1_is_ready(void) {
    return polled_ready(Oscillator::PllSai1);
}

void ll_rcc_set_sysclk_source(LlRccSysclk source) {
    sim::rcc().select(static_cast<sim::SysClk>(source));
    // Checks the clock in force right after the request. The switch may complete later, which is
    // why `ll_rcc_get_sysclk_source()` checks again.
    check_flash_latency();
}

LlRccSysclk ll_rcc_get_sysclk_source(void) {
    sim::SysClk before = sim::rcc().sysclk();
    // The switch completes after a few cycles of both clocks.
    vcpu::poll_wait(4);
    sim::SysClk now = sim::rcc().sysclk();
    // The wait may have completed a switch, changing HCLK without a setter having run, so the wait
    // states are checked against the new clock.
    if(now != before) check_flash_latency();
    return static_cast<LlRccSysclk>(now);
}

void ll_rcc_set_ahb_divider(uint32_t divider) {
    // The divider is the factor itself, not a register code. 0 is taken as 1, as in the other
    // divider setters, so a zero divisor is never stored.
    cfg().ahb_div = divider ? divider : 1;
    // A smaller divider raises HCLK, so the wait states must already suit the new speed.
    check_flash_latency();
}

void ll_rcc_set_c2_ahb_divider(uint32_t divider) {
    cfg().c2_ahb_div = divider ? divider : 1;
}

void ll_rcc_set_ahb4_divider(uint32_t divider) {
    cfg().ahb4_div = divider ? divider : 1;
}

void ll_rcc_set_apb1_divider(uint32_t divider) {
    cfg().apb1_div = divider ? divider : 1;
}

void ll_rcc_set_apb2_divider(uint32_t divider) {
    cfg().apb2_div = divider ? divider : 1;
}

void ll_rcc_set_flash_latency(uint32_t wait_states) {
    // Keeps three bits, so 8 becomes 0 wait states and the check that follows would fault above 18
    // MHz.
    cfg().flash_latency = wait_states & 7;
    check_flash_latency();
}

uint32_t ll_rcc_get_flash_latency(void) {
    return cfg().flash_latency;
}

// Stored as a setting only; the clock source chosen here is not started by this call.
void ll_rcc_set_clk48_source(LlRccClk48Source source) {
    cfg().clk48_source = source;
}

void ll_rcc_set_smps_source(LlRccSmpsSource source) {
    cfg().smps_source = source;
}

// The setting is read back at once as the selected source, with no switching delay.
LlRccSmpsSource ll_rcc_get_smps_source(void) {
    return static_cast<LlRccSmpsSource>(cfg().smps_source);
}

void ll_rcc_set_smps_prescaler(uint32_t setting) {
    cfg().smps_prescaler = setting;
}

void ll_rcc_set_rf_wakeup_source(LlRccRfWakeupSource source) {
    cfg().rf_wakeup_source = source;
}

void ll_rcc_set_adc_source(LlRccAdcSource source) {
    cfg().adc_source = source;
}

void ll_rcc_set_rng_source(LlRccRngSource source) {
    cfg().rng_source = source;
}

// The flag stays up until `ll_rcc_hse_css_clear()`, so a handler that has dealt with the failure
// must clear it.
bool ll_rcc_hse_css_fired(void) {
    return sim::rcc().hse_css_fired;
}

void ll_rcc_hse_css_clear(void) {
    sim::rcc().hse_css_fired = false;
}

void ll_systick_config(uint32_t reload) {
    // The reload value is stored before the tick is enabled, so the tick starts with the new
    // period. `ll_systick_suspend()` and `ll_systick_resume()` only switch the tick and leave this
    // value alone.
    cfg().systick_reload = reload;
    vcpu::systick_enable(true);
}

} // extern "C"
