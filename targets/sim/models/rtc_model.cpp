/*
 * Keeps a calendar clock and its backup domain without ticking it: sync() turns the virtual cycles
 * since its last call into RTC ticks, seconds and dates, for instance when the calendar is read or
 * its clock source is changed. The functions share one Model, whose Persistent part passes through
 * save() and load() across a reset. Writes pass gates in order: backup access for the domain's
 * clocks and registers, the key sequence for the RTC registers, and initialisation mode for time,
 * date and prescalers. Ready flags are deadlines in virtual time, and some polls move the clock up
 * to them.
 */
#include "rtc_model.h"

#include <cstdio>

#include "vcpu.h"

namespace rtc_model {

namespace {

constexpr uint64_t us_to_cycles(uint64_t us) {
    return us * (vcpu::kCoreHz / 1'000'000);
}

struct Model {
    Persistent p = running_device();
    // Reset state of the power controller: DBP is cleared by every reset. A process that
    // never loaded a device (a unit test) starts as if the start-up had already opened it.
    bool backup_access = true;
    bool lsi_on = false;
    uint64_t lsi_ready_at = 0;
    uint64_t lse_ready_at = 0;
    uint32_t lse_drive = 0;
    bool lse_css_on = false;
    bool lse_css_fired = false;
    LseFault fault = LseFault::None;
    uint32_t bdrst_count = 0;
    // RTC core registers (not kept across a reset by this model beyond what Persistent holds).
    int wp_stage = 0; // 0 locked, 1 first key seen, 2 open
    bool init_mode = false;
    uint64_t initf_at = 0;
    bool rsf = true;
    uint64_t rsf_at = 0;
    bool bypass_shadow = false;
    uint32_t osel = 0;
    bool pol = false;
    bool type = false;
    // Calendar phase: the clock's cycle that TR/DR correspond to, and the prescaler count.
    uint64_t ref_cycle = 0;
    uint64_t prescaler_count = 0;
};

Model& m() {
    static Model model;
    return model;
}

uint32_t bcd(uint32_t v) {
    return ((v / 10) << 4) | (v % 10);
}

uint32_t unbcd(uint32_t v) {
    return ((v >> 4) & 0xF) * 10 + (v & 0xF);
}

bool leap(uint32_t year) { // 2000..2099 as the RTC counts: every fourth year
    return year % 4 == 0;
}

uint32_t month_days(uint32_t year, uint32_t month) {
    static constexpr uint8_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if(month < 1 || month > 12) return 31;
    return month == 2 && leap(year) ? 29 : days[month - 1];
}

uint32_t clock_hz(const Model& s) {
    if(!s.p.rtc_enabled) return 0;
    switch(s.p.clock) {
    case Clock::Lse: return s.p.lse_on && vcpu::now() >= s.lse_ready_at && s.fault == LseFault::None ? kLseHz : 0;
    case Clock::Lsi: return s.lsi_on ? kLsiHz : 0;
    case Clock::HseDiv32: return 32'000'000 / 32;
    default: return 0;
    }
}

// Adds whole seconds to the BCD calendar.
void add_seconds(Persistent& p, uint64_t seconds) {
    uint32_t sec = unbcd(p.tr & 0x7F), min = unbcd((p.tr >> 8) & 0x7F), hour = unbcd((p.tr >> 16) & 0x3F);
    uint32_t day = unbcd(p.dr & 0x3F), month = unbcd((p.dr >> 8) & 0x1F), year = unbcd((p.dr >> 16) & 0xFF);
    uint32_t wd = (p.dr >> 13) & 0x7;
    // Example: 23:59:50 plus 15 seconds is 86390 + 15 = 86405, which leaves one day to carry and 5
    // seconds, so 00:00:05.
    uint64_t total = sec + 60ull * min + 3600ull * hour + seconds;
    uint64_t days = total / 86400;
    total %= 86400;
    hour = static_cast<uint32_t>(total / 3600);
    min = static_cast<uint32_t>(total / 60 % 60);
    sec = static_cast<uint32_t>(total % 60);
    // A weekday field of 0 stays 0. Values 1 to 7 wrap: 7 plus one day gives (6 + 1) % 7 + 1 = 1.
    if(wd) wd = static_cast<uint32_t>((wd - 1 + days) % 7 + 1);
    // Days are stepped singly so that month lengths and leap days apply; the two-digit year wraps
    // from 99 to 0.
    while(days--) {
        if(++day > month_days(2000 + year, month)) {
            day = 1;
            if(++month > 12) {
                month = 1;
                year = (year + 1) % 100;
            }
        }
    }
    p.tr = (p.tr & 0x400000u) | (bcd(hour) << 16) | (bcd(min) << 8) | bcd(sec);
    p.dr = (bcd(year) << 16) | (wd << 13) | (bcd(month) << 8) | bcd(day);
}

// Brings TR/DR up to the current virtual time.
void sync() {
    Model& s = m();
    uint64_t now = vcpu::now();
    uint32_t hz = clock_hz(s);
    if(!hz || s.init_mode) {
        // Moving the reference drops the stopped time, which would otherwise be counted as ticks
        // once the clock runs again.
        s.ref_cycle = now;
        return;
    }
    uint64_t ticks = (now - s.ref_cycle) * hz / vcpu::kCoreHz;
    // The reference moves only by whole ticks, so the remainder carries to the next call. Example
    // with a 64 MHz core and the 1 MHz HSE/32 clock: 100 cycles give 1 tick, the reference moves
    // by 64 and 36 cycles remain.
    s.ref_cycle += ticks * vcpu::kCoreHz / hz;
    s.prescaler_count += ticks;
    // For prescalers 127 and 255 this is 128 * 256 = 32768 ticks. The added ones also keep the
    // divisor from being zero.
    uint64_t per_second = static_cast<uint64_t>(s.p.prediv_a + 1) * (s.p.prediv_s + 1);
    uint64_t seconds = s.prescaler_count / per_second;
    s.prescaler_count %= per_second;
    if(seconds) add_seconds(s.p, seconds);
}

bool unlocked() {
    return m().wp_stage == 2;
}

// Waits on hardware: the clock moves to the moment the model is ready.
bool poll_until(uint64_t at) {
    uint64_t now = vcpu::now();
    if(now >= at) return true;
    vcpu::poll_wait(at - now);
    return vcpu::now() >= at;
}

} // namespace

Persistent running_device() {
    Persistent p;
    p.lse_on = true;
    p.clock = Clock::Lse;
    p.rtc_enabled = true;
    p.tr = 0x00120000;             // 12:00:00
    p.dr = (0x26u << 16) | (4u << 13) | (0x01u << 8) | 0x01u; // 2026-01-01, a Thursday
    return p;
}

void load(const Persistent& state) {
    Model& s = m();
    // State outside Persistent returns to its start values, an injected fault and the count of
    // domain resets included. Backup access is then closed and must be opened again before domain
    // writes.
    s = Model{};
    s.p = state;
    s.backup_access = false;
    // A system reset leaves the backup domain alone: a crystal still starting carries on.
    s.lse_ready_at = state.lse_on ? vcpu::now() + us_to_cycles(state.lse_startup_left_us) : 0;
    s.ref_cycle = vcpu::now();
}

Persistent save() {
    sync();
    Model& s = m();
    const uint64_t now = vcpu::now();
    const uint64_t per_us = vcpu::kCoreHz / 1'000'000;
    // Rounded up, so that a restored crystal is not ready early: with 64 cycles per microsecond,
    // 65 cycles left give (65 + 63) / 64 = 2.
    s.p.lse_startup_left_us = s.p.lse_on && s.lse_ready_at > now ? (s.lse_ready_at - now + per_us - 1) / per_us : 0;
    return s.p;
}

void inject_lse_fault(LseFault fault) {
    Model& s = m();
    s.fault = fault;
    // The latched flag also lets clock_select() replace a source that was already chosen.
    if(fault == LseFault::Css) s.lse_css_fired = true;
}

void set_backup_direct(uint32_t index, uint32_t value) {
    if(index < kBackupRegisters) m().p.backup[index] = value;
}

uint32_t backup_read(uint32_t index) {
    return index < kBackupRegisters ? m().p.backup[index] : 0;
}

void backup_write(uint32_t index, uint32_t value) {
    if(index < kBackupRegisters && m().backup_access) m().p.backup[index] = value;
}

void bus_clock_enable() {
}

void backup_access_enable() {
    m().backup_access = true;
}

void lsi1_enable() {
    Model& s = m();
    if(s.lsi_on) return;
    s.lsi_on = true;
    s.lsi_ready_at = vcpu::now() + us_to_cycles(kLsiStartupUs);
}

bool lsi1_ready() {
    Model& s = m();
    // With LSI off this answers at once and lets no time pass; otherwise the poll waits towards
    // the deadline.
    return s.lsi_on && poll_until(s.lsi_ready_at);
}

void lse_set_drive(uint32_t level) {
    if(m().backup_access) m().lse_drive = level & 3;
}

void lse_enable() {
    Model& s = m();
    if(!s.backup_access || s.p.lse_on) return;
    // Must come before lse_on changes: for an RTC clocked by LSE, sync() discards the time the
    // crystal was off.
    sync();
    s.p.lse_on = true;
    s.lse_ready_at = vcpu::now() + us_to_cycles(kLseStartupUs);
}

void lse_disable() {
    Model& s = m();
    if(!s.backup_access) return;
    sync();
    s.p.lse_on = false;
}

bool lse_ready() {
    // The HAL waits 1 ms between polls itself; the flag is read as it is now.
    Model& s = m();
    return s.p.lse_on && s.fault == LseFault::None && vcpu::now() >= s.lse_ready_at;
}

bool lse_enabled() {
    return m().p.lse_on;
}

bool rtc_running() {
    return m().p.rtc_enabled;
}

bool lse_css_fired() {
    return m().lse_css_fired;
}

void lse_css_clear() {
    m().lse_css_fired = false;
}

void lse_css_disable() {
    m().lse_css_on = false;
}

void clock_select(Clock clock) {
    Model& s = m();
    if(!s.backup_access) return;
    // RTCSEL can be written once after a backup-domain reset; later writes are ignored,
    // unless the clock-security system has detected an LSE failure.
    if(s.p.clock != Clock::None && s.p.clock != clock && !s.lse_css_fired) return;
    // Settles the elapsed time at the old source's rate before the new rate applies.
    sync();
    s.p.clock = clock;
}

Clock clock_selected() {
    return m().p.clock;
}

void rtc_enable() {
    Model& s = m();
    if(!s.backup_access) return;
    sync();
    s.p.rtc_enabled = true;
}

void backup_domain_reset() {
    Model& s = m();
    if(!s.backup_access) return;
    Persistent cleared;
    s.p = cleared;
    s.lse_css_on = false;
    s.lse_css_fired = false;
    s.lse_drive = 0;
    s.bdrst_count++;
    // These two faults end with a domain reset, so the crystal can start again; another fault
    // stays until load() or a new injection.
    if(s.fault == LseFault::Once || s.fault == LseFault::Css) s.fault = LseFault::None;
    s.wp_stage = 0;
    s.init_mode = false;
    s.ref_cycle = vcpu::now();
    s.prescaler_count = 0;
}

void write_protection_key(uint8_t key) {
    Model& s = m();
    // 0xCA then 0x53 opens the registers; another value, or 0x53 without 0xCA just before it,
    // locks them. A 0xCA written while they are open also closes them until 0x53 follows.
    if(key == 0xCA) s.wp_stage = 1;
    else if(key == 0x53 && s.wp_stage == 1) s.wp_stage = 2;
    else s.wp_stage = 0;
}

void init_mode_enter() {
    Model& s = m();
    if(!unlocked() || s.init_mode) return;
    // Needed before the flag is set, since sync() discards elapsed time in initialisation mode.
    sync();
    s.init_mode = true;
    // INITF after about two RTC clock periods.
    s.initf_at = vcpu::now() + 2 * vcpu::kCoreHz / kLseHz;
}

bool init_mode_ready() {
    Model& s = m();
    return s.init_mode && poll_until(s.initf_at);
}

void init_mode_exit() {
    Model& s = m();
    if(!unlocked() || !s.init_mode) return;
    s.init_mode = false;
    // Counting restarts from zero ticks, so the time just written lasts a full second before it
    // advances.
    s.ref_cycle = vcpu::now();
    s.prescaler_count = 0;
    s.rsf = false;
    s.rsf_at = vcpu::now() + 2 * vcpu::kCoreHz / kLseHz;
}

void set_hour_format_24() {
    Model& s = m();
    if(unlocked()) s.p.tr &= ~0x400000u;
}

void set_prescalers(uint32_t asynchronous, uint32_t synchronous) {
    Model& s = m();
    if(!unlocked() || !s.init_mode) return;
    s.p.prediv_a = asynchronous & 0x7F;
    s.p.prediv_s = synchronous & 0x7FFF;
}

void write_tr(uint32_t tr) {
    Model& s = m();
    // The caller must supply valid BCD: the mask only drops bits outside the fields.
    if(unlocked() && s.init_mode) s.p.tr = tr & 0x007F7F7F;
}

void write_dr(uint32_t dr) {
    Model& s = m();
    if(unlocked() && s.init_mode) s.p.dr = dr & 0x00FFFF3F;
}

uint32_t read_tr() {
    sync();
    return m().p.tr;
}

uint32_t read_dr() {
    sync();
    return m().p.dr;
}

bool shadow_bypass() {
    return m().bypass_shadow;
}

void clear_rsf() {
    Model& s = m();
    // While the flag is already clear, the pending deadline stands, so repeated calls cannot put
    // it off.
    if(!s.rsf) return;
    s.rsf = false;
    s.rsf_at = vcpu::now() + 2 * vcpu::kCoreHz / kLseHz;
}

bool rsf() {
    Model& s = m();
    if(s.rsf) return true;
    if(clock_hz(s) == 0) return false; // no RTC clock: the shadow registers never resynchronise
    if(poll_until(s.rsf_at)) s.rsf = true;
    return s.rsf;
}

void set_output_selection(uint32_t osel) {
    if(unlocked()) m().osel = osel & 3;
}

void set_output_polarity(bool value) {
    if(unlocked()) m().pol = value;
}

void set_output_type(bool value) {
    if(unlocked()) m().type = value;
}

uint32_t backup_domain_resets() {
    return m().bdrst_count;
}

uint32_t output_selection() {
    return m().osel;
}

bool output_polarity() {
    return m().pol;
}

bool output_type() {
    return m().type;
}

bool write_protected() {
    return !unlocked();
}

uint32_t drive_level() {
    return m().lse_drive;
}

std::string format_calendar(uint32_t tr, uint32_t dr) {
    char text[40];
    std::snprintf(text, sizeof text, "20%02u-%02u-%02u %02u:%02u:%02u", unbcd((dr >> 16) & 0xFF),
                  unbcd((dr >> 8) & 0x1F), unbcd(dr & 0x3F), unbcd((tr >> 16) & 0x3F), unbcd((tr >> 8) & 0x7F),
                  unbcd(tr & 0x7F));
    return text;
}

bool parse_calendar(const std::string& text, uint32_t& tr, uint32_t& dr) {
    unsigned y, mo, d, h, mi, s;
    char tail;
    // The %c makes trailing text count as a seventh item, so both short and overlong input fail
    // the test for 6. On failure tr and dr are left untouched.
    if(std::sscanf(text.c_str(), "%4u-%2u-%2u %2u:%2u:%2u%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6) return false;
    if(y < 2000 || y > 2099 || mo < 1 || mo > 12 || d < 1 || d > month_days(y, mo) || h > 23 || mi > 59 || s > 59)
        return false;
    // Weekday from the date (2000-01-01 was a Saturday; the RTC counts Monday = 1).
    uint32_t days = 0;
    for(uint32_t yy = 2000; yy < y; yy++) days += leap(yy) ? 366 : 365;
    for(uint32_t mm = 1; mm < mo; mm++) days += month_days(y, mm);
    days += d - 1;
    // Day 0 gives 5 % 7 + 1 = 6, Saturday. For 2026-01-01, days is 26 * 365 + 7 = 9497, and 9502 %
    // 7 + 1 = 4, Thursday.
    uint32_t weekday = (days + 5) % 7 + 1;
    tr = (bcd(h) << 16) | (bcd(mi) << 8) | bcd(s);
    dr = (bcd(y - 2000) << 16) | (weekday << 13) | (bcd(mo) << 8) | bcd(d);
    return true;
}

} // namespace rtc_model
