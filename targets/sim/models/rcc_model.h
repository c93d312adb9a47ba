// The reset and clock controller of the simulated device: peripheral clock gating and
// resets, the oscillators with their start-up times, the PLLs, the system clock switch,
// the prescalers and peripheral clock sources. Other models ask it whether their
// peripheral is clocked (a peripheral whose clock is off, or that is held in reset, does
// not respond) and at what rate their bus runs.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "chip_system.h"

namespace sim {

enum class RccBus : uint8_t { Ahb1, Ahb2, Ahb3, Apb1R1, Apb1R2, Apb2, Apb3, Count };

struct Peripheral {
    RccBus bus;
    uint32_t bit;
    const char* name;
};

namespace periph {
inline constexpr Peripheral Dma1{RccBus::Ahb1, 1u << 0, "DMA1"};
inline constexpr Peripheral Dma2{RccBus::Ahb1, 1u << 1, "DMA2"};
inline constexpr Peripheral Dmamux1{RccBus::Ahb1, 1u << 2, "DMAMUX1"};
inline constexpr Peripheral GpioA{RccBus::Ahb2, 1u << 0, "GPIOA"};
inline constexpr Peripheral GpioB{RccBus::Ahb2, 1u << 1, "GPIOB"};
inline constexpr Peripheral GpioC{RccBus::Ahb2, 1u << 2, "GPIOC"};
inline constexpr Peripheral GpioD{RccBus::Ahb2, 1u << 3, "GPIOD"};
inline constexpr Peripheral GpioE{RccBus::Ahb2, 1u << 4, "GPIOE"};
inline constexpr Peripheral GpioH{RccBus::Ahb2, 1u << 7, "GPIOH"};
inline constexpr Peripheral Rng{RccBus::Ahb3, 1u << 18, "RNG"};
inline constexpr Peripheral Spi2{RccBus::Apb1R1, 1u << 14, "SPI2"};
inline constexpr Peripheral I2c1{RccBus::Apb1R1, 1u << 21, "I2C1"};
inline constexpr Peripheral I2c3{RccBus::Apb1R1, 1u << 23, "I2C3"};
inline constexpr Peripheral Lpuart1{RccBus::Apb1R2, 1u << 0, "LPUART1"};
inline constexpr Peripheral Spi1{RccBus::Apb2, 1u << 12, "SPI1"};
inline constexpr Peripheral Usart1{RccBus::Apb2, 1u << 14, "USART1"};
inline constexpr Peripheral Tim16{RccBus::Apb2, 1u << 17, "TIM16"};
inline constexpr Peripheral Radio{RccBus::Apb3, 1u << 0, "RF"};
} // namespace periph

// (LSE and LSI1 belong to the backup domain: the RTC model.)
enum class Oscillator : uint8_t { Msi, Hsi16, Hse, Pll, PllSai1, Count };
enum class SysClk : uint8_t { Msi = 0, Hsi16 = 1, Hse = 2, Pll = 3 };
enum class PllSource : uint8_t { None = 0, Msi = 1, Hsi16 = 2, Hse = 3 };

// Start-up figures (plausible datasheet values; see the issue notes).
inline constexpr uint64_t kMsiHz = 4'000'000;
inline constexpr uint64_t kHsi16Hz = 16'000'000;
inline constexpr uint64_t kHseHz = 32'000'000;
inline constexpr uint32_t kHsi16StartupUs = 2;
inline constexpr uint32_t kHseStartupUs = 1000;
inline constexpr uint32_t kPllLockUs = 20;
inline constexpr uint32_t kMsiStartupUs = 10;
inline constexpr uint32_t kHseTuningReset = chip::rcc::HSECR.reset >> chip::rcc::HSECR.pos("HSETUNE") & 0x3Fu;
inline constexpr uint32_t kAhb1EnrReset = chip::rcc::AHB1ENR.reset, kAhb3EnrReset = chip::rcc::AHB3ENR.reset,
                          kApb1Enr1Reset = chip::rcc::APB1ENR1.reset;
inline constexpr uint32_t kHseKey = 0xCAFECAFE;

inline constexpr uint64_t kNever = UINT64_MAX;

// RCC_CSR's reset flags. Every system reset pulses the reset pin, so the pin's flag comes with
// each; a cold start sets the brown-out flag too (the register's reset value, 0x0C000000).
inline constexpr uint32_t kResetFlagOptionLoad = 1u << 25, kResetFlagPin = 1u << 26, kResetFlagBrownout = 1u << 27,
                          kResetFlagSoftware = 1u << 28, kResetFlagIndependentWatchdog = 1u << 29,
                          kResetFlagWindowWatchdog = 1u << 30, kResetFlagLowPower = 1u << 31;
inline constexpr uint32_t kResetFlagsColdStart = kResetFlagBrownout | kResetFlagPin;

class Rcc {
public:
    Rcc();

    // Gating ------------------------------------------------------------------------------
    void clock_enable(RccBus bus, uint32_t mask);
    void clock_disable(RccBus bus, uint32_t mask);
    uint32_t clocks(RccBus bus) const;
    void reset_assert(RccBus bus, uint32_t mask);
    void reset_release(RccBus bus, uint32_t mask);
    uint32_t resets(RccBus bus) const;
    // Clock on and out of reset.
    bool clocked(const Peripheral& p) const {
        return (clocks_[static_cast<size_t>(p.bus)] & p.bit) && !(resets_[static_cast<size_t>(p.bus)] & p.bit);
    }
    // Runs when the peripheral's reset is asserted (its registers go back to reset values).
    void on_reset(const Peripheral& p, std::function<void()> action);
    // Reports, once per peripheral, a register access the peripheral ignored for lack of clock.
    void note_unclocked_access(const Peripheral& p);

    // Oscillators --------------------------------------------------------------------------
    void enable(Oscillator o);
    void disable(Oscillator o);
    bool is_on(Oscillator o) const;
    bool is_ready(Oscillator o) const;
    // When the oscillator will be ready (now if it is, kNever if it will not be).
    uint64_t ready_at(Oscillator o) const;

    // The system clock: selection (SW) and the source in use (SWS).
    void select(SysClk source);
    SysClk sysclk() const;
    uint64_t sysclk_hz() const;
    uint64_t hclk_hz() const;
    uint64_t pclk1_hz() const;
    uint64_t pclk2_hz() const;

    struct Config {
        PllSource pll_source = PllSource::None;
        uint32_t pll_m = 1, pll_n = 8, pll_r = 2;
        bool pll_r_enabled = false;
        uint32_t sai1_n = 8, sai1_q = 2, sai1_r = 2;
        bool sai1_q_enabled = false, sai1_r_enabled = false;
        uint32_t ahb_div = 1, c2_ahb_div = 1, ahb4_div = 1, apb1_div = 1, apb2_div = 1;
        uint32_t flash_latency = 0;
        uint32_t hse_tuning = kHseTuningReset;
        bool hse_unlocked = false;
        bool hse_css = false;
        bool stop_wakeup_hsi = false;
        bool lse_css = false, lse_css_it = false;
        uint32_t clk48_source = 0, smps_source = 1, smps_prescaler = 0, rf_wakeup_source = 0,
                 adc_source = 0, rng_source = 0;
        uint32_t systick_reload = 0;
    };
    // Whoever may change the configuration changes the clock rates.
    Config& config() {
        clocks_changed();
        return cfg_;
    }
    const Config& config() const { return cfg_; }
    // Changes whenever a clock rate may have changed, so that rates can be kept; while a
    // switch of the system clock waits for its oscillator it is kClocksChanging.
    static constexpr uint64_t kClocksChanging = UINT64_MAX;
    uint64_t clock_generation() const {
        if(sw_ != sws_) (void)sysclk();
        return sw_ != sws_ ? kClocksChanging : generation_;
    }
    uint64_t pll_output_hz() const;

    // The PLLs' settings are taken only while they may change: the main PLL's (source, M, N,
    // R) while both PLLs are off, PLLSAI1's while it is off. False when the write is ignored.
    bool set_pll(PllSource source, uint32_t m, uint32_t n, uint32_t r);
    bool set_pllsai1(uint32_t n, uint32_t q, uint32_t r);
    // HSECR takes one write after its key: the key unlocks it (any other key locks it), the
    // tuning write that follows is taken and locks it again. False when the tuning is ignored.
    void hse_key(uint32_t key);
    bool hse_tune(uint32_t tuning);

    // The radio core's side of its system-clock command: 0 moves the system clock from HSE
    // to the PLL, 1 from the PLL back to HSE, each with the flash wait states it needs.
    void c2_set_system_clock(uint8_t code);

    // Faults and facts the device brings --------------------------------------------------
    // Set by the reset that started this boot and kept through later resets until the
    // firmware removes them (RMVF).
    uint32_t reset_flags = kResetFlagsColdStart;
    bool hse_css_fired = false;
    // The 32 MHz crystal never starts.
    bool hse_dead = false;
    // The running crystal stops: the clock-security system (when on) flags it, moves a system
    // clock that depends on it to HSI16 and raises the NMI.
    void hse_failure();

private:
    struct Osc {
        bool on = false;
        uint64_t ready_time = 0; // for a running oscillator: when its start-up ends
    };
    uint64_t startup_cycles(Oscillator o) const;
    uint64_t source_ready_at(PllSource s) const;

    std::array<uint32_t, static_cast<size_t>(RccBus::Count)> clocks_{};
    std::array<uint32_t, static_cast<size_t>(RccBus::Count)> resets_{};
    std::array<Osc, static_cast<size_t>(Oscillator::Count)> osc_{};
    struct ResetHook {
        Peripheral p;
        std::function<void()> action;
    };
    std::vector<ResetHook> hooks_;
    std::vector<const char*> warned_;
    SysClk sw_ = SysClk::Msi;
    mutable SysClk sws_ = SysClk::Msi;
    // Generations are unique across instances, so a fresh controller never repeats one.
    static inline uint64_t generations_ = 0;
    mutable uint64_t generation_ = ++generations_;
    void clocks_changed() const { generation_ = ++generations_; }
    Config cfg_{};
};

inline Rcc& rcc() {
    static Rcc instance;
    return instance;
}

// Polls a status that becomes true at `ready_at`: lets time pass towards it (at most a
// millisecond at once when it will never come, so time keeps moving).
void poll_towards(uint64_t ready_at);

} // namespace sim
