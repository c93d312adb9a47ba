// The RTC and its backup domain: 20 backup registers, the calendar (TR/DR, BCD), the LSE and
// LSI1 oscillators with start-up times, the LSE clock-security flag, the RTC clock selection
// and the write protection. The backup domain survives resets; a backup-domain reset clears it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace rtc_model {

constexpr uint32_t kBackupRegisters = 20;
constexpr uint32_t kLseHz = 32768;
constexpr uint32_t kLsiHz = 32000;
// Start-up of the 32.768 kHz crystal with the supply stable: about 2 s typical (tSU(LSE) in
// the datasheets of this family). A crystal that kept running (backup domain powered) needs
// none.
constexpr uint64_t kLseStartupUs = 2'000'000;
// LSI1 start-up: a plausible figure (not in the device figures), well below the polls' 1 ms.
constexpr uint64_t kLsiStartupUs = 130;

enum class Clock : uint32_t { None = 0, Lse = 1, Lsi = 2, HseDiv32 = 3 };

// A fault injected into the LSE for one boot.
enum class LseFault {
    None,
    Once, // does not start until the backup domain is reset
    Dead, // never starts
    Css,  // does not start, and the clock-security system reports the failure
};

// What survives a reset (and is saved in the state directory).
struct Persistent {
    std::array<uint32_t, kBackupRegisters> backup{};
    uint32_t tr = 0;              // time register (BCD, 24 h)
    uint32_t dr = 0x00002101;     // date register: reset value 2000-01-01, Monday
    uint32_t prediv_a = 127;
    uint32_t prediv_s = 255;
    bool lse_on = false;
    // A crystal switched on shortly before a reset goes on starting through it: the part of
    // its start-up still to run.
    uint64_t lse_startup_left_us = 0;
    Clock clock = Clock::None;
    bool rtc_enabled = false;
};

// The state of a device that has been running: LSE on, RTC on LSE, a set calendar.
Persistent running_device();

void load(const Persistent& state);
// Brings the calendar up to now and returns everything that survives.
Persistent save();

void inject_lse_fault(LseFault fault);
// Host access to a backup register, past the write protection (a prepared device).
void set_backup_direct(uint32_t index, uint32_t value);

// Register-level access (the ll backend forwards here).
uint32_t backup_read(uint32_t index);
void backup_write(uint32_t index, uint32_t value);
void bus_clock_enable();
void backup_access_enable();
void lsi1_enable();
bool lsi1_ready();
void lse_set_drive(uint32_t level);
void lse_enable();
void lse_disable();
bool lse_ready();
// LSEON and RTCEN as the backup domain holds them (they survive resets).
bool lse_enabled();
bool rtc_running();
bool lse_css_fired();
void lse_css_clear();
void lse_css_disable();
void clock_select(Clock clock);
Clock clock_selected();
void rtc_enable();
void backup_domain_reset();
void write_protection_key(uint8_t key);
void init_mode_enter();
bool init_mode_ready();
void init_mode_exit();
void set_hour_format_24();
void set_prescalers(uint32_t asynchronous, uint32_t synchronous);
void write_tr(uint32_t tr);
void write_dr(uint32_t dr);
uint32_t read_tr();
uint32_t read_dr();
bool shadow_bypass();
void clear_rsf();
bool rsf();
void set_output_selection(uint32_t osel);
void set_output_polarity(bool value);
void set_output_type(bool value);

// Observations for tests.
uint32_t backup_domain_resets();
uint32_t output_selection();
bool output_polarity();
bool output_type();
bool write_protected();
uint32_t drive_level();

// "YYYY-MM-DD hh:mm:ss" of TR/DR, and its parser (false if malformed).
std::string format_calendar(uint32_t tr, uint32_t dr);
bool parse_calendar(const std::string& text, uint32_t& tr, uint32_t& dr);

} // namespace rtc_model
