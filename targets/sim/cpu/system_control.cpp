/*
 * Emulates the core's system registers, SysTick, MPU checks and cycle counter on virtual time.
 * Register accesses enter through the read and write methods of Scs and Dwt, which return false
 * for an offset or size they do not handle. Neither counter is ticked: SysTick keeps the time at
 * which it reaches zero, the cycle counter a base time, and reads derive the count from
 * vcpu::now(). Code that changes an enable or a clock source must therefore take the count under
 * the old setting, store the register, then rebase. Pending, enable and priority state lives in
 * vcpu; active flags and fault registers live in CortexM4.
 */
#include "system_control.h"

#include <unicorn/unicorn.h>

#include "vcpu.h"

namespace sim::cpu {

namespace {

// The enable, pending and active words stop at kIrqCount - 1, so they cover interrupts 0 to 62,
// which are exceptions 16 to 78. The priority bytes cover 64.
constexpr uint32_t kIrqCount = 64;
constexpr uint32_t kCpuid = 0x410FC241u; // Cortex-M4 r0p1
constexpr uint32_t kAircrKey = 0x05FAu;
constexpr uint32_t SYST_ENABLE = 1u << 0, SYST_TICKINT = 1u << 1, SYST_CLKSOURCE = 1u << 2, SYST_COUNTFLAG = 1u << 16;
constexpr uint32_t ICSR_NMIPENDSET = 1u << 31, ICSR_PENDSVSET = 1u << 28, ICSR_PENDSVCLR = 1u << 27,
                   ICSR_PENDSTSET = 1u << 26, ICSR_PENDSTCLR = 1u << 25, ICSR_ISRPENDING = 1u << 22,
                   ICSR_RETTOBASE = 1u << 11;
constexpr uint32_t kPendSv = 14, kSysTick = 15;
// The external SysTick reference of this device is HCLK / 8.
constexpr uint64_t kSysTickExternalDivider = 8;
constexpr uint32_t DEMCR_TRCENA = 1u << 24;

} // namespace

// SysTick -----------------------------------------------------------------------------------

uint32_t CortexM4::systick_current() const {
    // With the counter off or no event scheduled, the stored value is the count. Otherwise the
    // count follows from the time left to syst_zero_at_.
    if(!(syst_csr_ & SYST_ENABLE) || !syst_event_) return syst_cvr_;
    const uint64_t scale = (syst_csr_ & SYST_CLKSOURCE) ? 1 : kSysTickExternalDivider;
    const uint64_t now = vcpu::now();
    // Rounds up, so zero is reported only once the deadline is reached: with the divider of 8, 9
    // cycles left read as (9 + 7) / 8 = 2 and 1 cycle left reads as 1.
    return syst_zero_at_ > now ? static_cast<uint32_t>((syst_zero_at_ - now + scale - 1) / scale) : 0;
}

// Replaces the scheduled event by one at syst_zero_at_, so callers set that time first. With the
// counter disabled it only cancels.
void CortexM4::systick_schedule() {
    if(syst_event_) vcpu::cancel(syst_event_);
    syst_event_ = 0;
    if(!(syst_csr_ & SYST_ENABLE)) return;
    syst_event_ = vcpu::schedule_at(syst_zero_at_, [this] { systick_wrap(); });
}

void CortexM4::systick_wrap() {
    // This event has fired, so its id is dropped before systick_schedule() could try to cancel it.
    syst_event_ = 0;
    syst_countflag_ = true;
    if(syst_csr_ & SYST_TICKINT) vcpu::set_pending(kSysTick);
    if(!syst_rvr_) {
        syst_cvr_ = 0; // a zero reload stops the counter at zero
        return;
    }
    const uint64_t scale = (syst_csr_ & SYST_CLKSOURCE) ? 1 : kSysTickExternalDivider;
    // The next deadline counts from the last one and not from now, so a callback that runs late
    // adds no drift. A reload of 7999 on the external clock gives (7999 + 1) * 8 = 64000 cycles.
    syst_zero_at_ += (static_cast<uint64_t>(syst_rvr_) + 1) * scale;
    systick_schedule();
}

// MPU ---------------------------------------------------------------------------------------

bool CortexM4::mpu_denies(uint32_t address, bool write, bool fetch) const {
    if(!(mpu_ctrl_ & 1u)) return false;
    // HardFault, NMI and FAULTMASK run without the MPU unless HFNMIENA says otherwise. Asked
    // only of a refusal: reading FAULTMASK costs a library call, and most accesses pass.
    if(!mpu_ranges_deny(address, write, fetch)) return false;
    // A refusal stands if HFNMIENA is set, or if the active priority is not negative and FAULTMASK
    // is clear.
    return (mpu_ctrl_ & 2u) || (active_priority_ >= 0 && !read_register(UC_ARM_REG_FAULTMASK));
}

bool CortexM4::mpu_ranges_deny(uint32_t address, bool write, bool fetch) const {
    // The highest-numbered region that matches decides, so the walk goes down from 7 and returns
    // at the first hit.
    for(int r = 7; r >= 0; r--) {
        const MpuRegion& region = mpu_[r];
        if(!(region.rasr & 1u)) continue;
        const uint32_t size_code = (region.rasr >> 1) & 0x1Fu;
        if(size_code < 4) continue;
        // Code 4 gives 2 << 4 = 32 bytes, the smallest region. Code 31 gives 4 GiB, which needs
        // the 64-bit type; the base mask then becomes zero and the region starts at address 0.
        const uint64_t size = 2ull << size_code;
        const uint32_t base = static_cast<uint32_t>(region.rbar & ~static_cast<uint32_t>(size - 1) & 0xFFFFFFE0u);
        const uint64_t offset = static_cast<uint64_t>(address) - base;
        if(address < base || offset >= size) continue;
        // Regions from 256 bytes up have eight subregions with a disable bit each, from bit 8 of
        // RASR. In a 256-byte region, offset 69 lies in subregion 69 / 32 = 2, so bit 10 is
        // tested. A disabled subregion lets a lower region decide.
        if(size >= 256 && (region.rasr >> (8 + offset / (size / 8))) & 1u) continue;
        const uint32_t ap = (region.rasr >> 24) & 7u;
        // The execute-never bit refuses a fetch whatever the access permissions say.
        if(fetch && (region.rasr & (1u << 28))) return true;
        // Permissions are judged as for privileged code: 0 and 4 refuse every access, 1 to 3 allow
        // all, and 5 to 7 refuse writes only.
        if(ap == 0 || ap == 4) return true;
        return write && ap >= 5;
    }
    return !(mpu_ctrl_ & 4u); // no background map without PRIVDEFENA
}

// The System Control Space ------------------------------------------------------------------

bool CortexM4::Scs::priority_byte(uint32_t offset, uint32_t& exception) const {
    // One byte for each interrupt: offset 0x405 is interrupt 5, exception 21.
    if(offset >= 0x400 && offset < 0x400 + kIrqCount) {
        exception = 16 + (offset - 0x400);
        return true;
    }
    // The system handlers start at exception 4, so 0xD22 is PendSV (14) and 0xD23 is SysTick (15).
    if(offset >= 0xD18 && offset < 0xD24) {
        exception = 4 + (offset - 0xD18);
        return true;
    }
    return false;
}

bool CortexM4::Scs::read(uint32_t offset, unsigned size, uint32_t& value) {
    uint32_t exception;
    if(priority_byte(offset, exception) || (offset >= 0x400 && offset < 0x4F0)) {
        // Byte, halfword or word reads of the priority registers.
        value = 0;
        // The bytes are gathered in little-endian order. Offsets past the last interrupt, and the
        // reserved exceptions 7 to 10 and 13, contribute zero. A priority has four bits in the top
        // of its byte, so priority 5 reads as 0x50.
        for(unsigned i = 0; i < size; i++) {
            uint32_t e;
            if(priority_byte(offset + i, e) && e < 16 + kIrqCount && e != 8 && e != 9 && e != 10 && e != 13 && e != 7)
                value |= (vcpu::exception_priority(e) << 4) << (8 * i);
        }
        return true;
    }
    // Besides the priorities, only the fault status register can be read in parts: MMFSR at 0xD28,
    // BFSR at 0xD29, UFSR at 0xD2A.
    if(size != 4 && offset != 0xD28 && offset != 0xD29 && offset != 0xD2A) return false;
    uint32_t word;
    if(!read_word(offset & ~3u, word)) return false;
    // A byte read of 0xD29 shifts the word right by 8 and keeps 0xFF. Full words bypass the mask,
    // since shifting a 32-bit one by 32 is undefined.
    value = size == 4 ? word : (word >> (8 * (offset & 3))) & ((1u << (8 * size)) - 1);
    return true;
}

bool CortexM4::Scs::write(uint32_t offset, unsigned size, uint32_t value) {
    uint32_t exception;
    if(priority_byte(offset, exception) || (offset >= 0x400 && offset < 0x4F0)) {
        // Only the upper four bits of each byte are kept: 0x57 sets priority 5 and reads back as
        // 0x50. The active priority is updated once, after all the bytes are stored.
        for(unsigned i = 0; i < size; i++) {
            uint32_t e;
            if(priority_byte(offset + i, e) && e < 16 + kIrqCount)
                vcpu::set_exception_priority(e, ((value >> (8 * i)) & 0xFFu) >> 4);
        }
        cpu_.update_active_priority();
        return true;
    }
    // The fault status registers clear by byte as well (MMFSR, BFSR, UFSR).
    if(offset >= 0xD28 && offset < 0xD2C) {
        // Ones clear and zeros leave a flag alone. A byte write of 0x02 to 0xD29 is shifted by 8
        // and clears bit 9 of CFSR.
        const uint32_t shift = 8 * (offset - 0xD28);
        cpu_.cfsr_ &= ~((value & (size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1)) << shift);
        return true;
    }
    if(size != 4) return false;
    return write_word(offset, value);
}

bool CortexM4::Scs::read_word(uint32_t offset, uint32_t& value) {
    CortexM4& c = cpu_;
    // Bit b of word n stands for exception 16 + 32 * n + b: bit 3 at 0x104 is exception 51. Bits
    // past the last interrupt read as zero.
    auto nvic_bits = [&](uint32_t base, auto bit) {
        const uint32_t index = (offset - base) / 4;
        value = 0;
        for(uint32_t b = 0; b < 32 && index * 32 + b < kIrqCount - 1; b++)
            if(bit(16 + index * 32 + b)) value |= 1u << b;
    };
    if(offset >= 0x100 && offset < 0x120) return nvic_bits(0x100, vcpu::is_enabled), true;
    if(offset >= 0x180 && offset < 0x1A0) return nvic_bits(0x180, vcpu::is_enabled), true;
    if(offset >= 0x200 && offset < 0x220) return nvic_bits(0x200, vcpu::is_pending), true;
    if(offset >= 0x280 && offset < 0x2A0) return nvic_bits(0x280, vcpu::is_pending), true;
    if(offset >= 0x300 && offset < 0x320) return nvic_bits(0x300, [&](uint32_t e) { return c.active_[e]; }), true;
    // The alias pairs repeat every 8 bytes: 0xDA4 becomes 0xD9C (RBAR) and 0xDA8 becomes 0xDA0
    // (RASR).
    if(offset >= 0xDA4 && offset <= 0xDB8) offset = 0xD9C + ((offset - 0xD9C) % 8); // MPU aliases
    switch(offset) {
    case 0x004: value = (kIrqCount / 32) - 1; return true; // ICTR
    case 0x008: value = c.actlr_; return true;
    case 0x010: {
        value = c.syst_csr_ | (c.syst_countflag_ ? SYST_COUNTFLAG : 0u);
        // Reading the register clears the flag, so a second read before the next wrap returns it
        // as zero.
        c.syst_countflag_ = false;
        return true;
    }
    case 0x014: value = c.syst_rvr_; return true;
    case 0x018: value = c.systick_current(); return true;
    case 0x01C: value = 64'000'000 / kSysTickExternalDivider / 100 - 1; return true; // CALIB: 10 ms, exact
    case 0xD00: value = kCpuid; return true;
    case 0xD04: {
        const uint32_t ipsr = c.read_register(UC_ARM_REG_XPSR) & 0x1FFu;
        uint32_t actives = 0;
        // RETTOBASE is reported when at most one exception is active.
        for(bool a : c.active_) actives += a;
        bool external = false;
        for(uint32_t e = 16; e < 16 + kIrqCount - 1 && !external; e++) external = vcpu::is_pending(e);
        // A pending NMI, exception 2, goes ahead of whatever vcpu has ready.
        const uint32_t pending = c.nmi_pending_ ? 2u : vcpu::ready_exception();
        value = ipsr | (actives <= 1 ? ICSR_RETTOBASE : 0u) | (pending << 12) | (external ? ICSR_ISRPENDING : 0u) |
                (vcpu::is_pending(kSysTick) ? ICSR_PENDSTSET : 0u) | (vcpu::is_pending(kPendSv) ? ICSR_PENDSVSET : 0u) |
                (c.nmi_pending_ ? ICSR_NMIPENDSET : 0u);
        return true;
    }
    case 0xD08: value = c.vtor_; return true;
    case 0xD0C: value = 0xFA050000u | (c.prigroup_ << 8); return true;
    case 0xD10: value = c.scr_; return true;
    case 0xD14: value = c.ccr_; return true;
    case 0xD24: {
        // Active and pending bits of the system handlers, and the fault enables.
        value = c.shcsr_ & 0x70000u;
        if(c.active_[4]) value |= 1u << 0;
        if(c.active_[5]) value |= 1u << 1;
        if(c.active_[6]) value |= 1u << 3;
        if(c.active_[11]) value |= 1u << 7;
        if(c.active_[12]) value |= 1u << 8;
        if(c.active_[14]) value |= 1u << 10;
        if(c.active_[15]) value |= 1u << 11;
        return true;
    }
    case 0xD28: value = c.cfsr_; return true;
    case 0xD2C: value = c.hfsr_; return true;
    case 0xD30: value = 0; return true; // DFSR
    case 0xD34: value = c.mmfar_; return true;
    case 0xD38: value = c.bfar_; return true;
    case 0xD3C: value = 0; return true; // AFSR
    case 0xD88: value = c.cpacr_; return true;
    case 0xD90: value = 8u << 8; return true; // MPU_TYPE: eight unified regions
    case 0xD94: value = c.mpu_ctrl_; return true;
    case 0xD98: value = c.mpu_rnr_; return true;
    // The base is stored without its low five bits and the region number is put in on reading:
    // region 3 at 0x20000000 reads as 0x20000003.
    case 0xD9C: value = (c.mpu_[c.mpu_rnr_ & 7].rbar & ~0x1Fu) | (c.mpu_rnr_ & 7); return true;
    case 0xDA0: value = c.mpu_[c.mpu_rnr_ & 7].rasr; return true;
    case 0xDF0: value = 0; return true; // DHCSR: no debugger
    case 0xDFC: value = c.demcr_; return true;
    case 0xF34: value = c.fpccr_; return true;
    case 0xF38: value = c.fpcar_; return true;
    case 0xF3C: value = c.fpdscr_; return true;
    case 0xF40: value = 0x10110021u; return true; // MVFR0: single precision
    case 0xF44: value = 0x11000011u; return true; // MVFR1
    default: return false;
    }
}

bool CortexM4::Scs::write_word(uint32_t offset, uint32_t value) {
    CortexM4& c = cpu_;
    // Only the one bits of the written word act; zeros leave their interrupts as they are, which
    // lets software change one interrupt without reading the register first.
    auto nvic_bits = [&](uint32_t base, auto action) {
        const uint32_t index = (offset - base) / 4;
        for(uint32_t b = 0; b < 32 && index * 32 + b < kIrqCount - 1; b++)
            if(value & (1u << b)) action(16 + index * 32 + b);
    };
    if(offset >= 0x100 && offset < 0x120)
        return nvic_bits(0x100, [](uint32_t e) { vcpu::set_enabled(e, true); }), true;
    if(offset >= 0x180 && offset < 0x1A0)
        return nvic_bits(0x180, [](uint32_t e) { vcpu::set_enabled(e, false); }), true;
    if(offset >= 0x200 && offset < 0x220) return nvic_bits(0x200, vcpu::set_pending), true;
    if(offset >= 0x280 && offset < 0x2A0) return nvic_bits(0x280, vcpu::clear_pending), true;
    if(offset >= 0x300 && offset < 0x320) return true; // IABR: read-only
    if(offset >= 0xDA4 && offset <= 0xDB8) {
        // RBAR_A1-3 / RASR_A1-3 address the region selected by the last RBAR's REGION field.
        offset = 0xD9C + ((offset - 0xD9C) % 8);
    }
    switch(offset) {
    case 0x008: c.actlr_ = value; return true;
    case 0x010: {
        const bool was = c.syst_csr_ & SYST_ENABLE;
        // Must come before syst_csr_ is replaced, because systick_current() takes the enable and
        // the clock scale from it.
        const uint32_t current = c.systick_current();
        const bool tick_source_changed = (c.syst_csr_ ^ value) & SYST_CLKSOURCE;
        c.syst_csr_ = value & (SYST_ENABLE | SYST_TICKINT | SYST_CLKSOURCE);
        const bool now_on = c.syst_csr_ & SYST_ENABLE;
        const uint64_t scale = (c.syst_csr_ & SYST_CLKSOURCE) ? 1 : kSysTickExternalDivider;
        // A write that changes only TICKINT leaves the deadline alone and loses no counts;
        // systick_wrap() looks at that bit when the counter expires.
        if(now_on && (!was || tick_source_changed)) {
            // On a change of clock the remaining count is kept and its duration rescaled: 100
            // counts left take 800 cycles at HCLK / 8 but 100 on the core clock.
            const uint32_t start = was ? current : c.syst_cvr_;
            // A counter at zero loads the reload value on the next count.
            c.syst_zero_at_ = vcpu::now() + (start ? start : static_cast<uint64_t>(c.syst_rvr_) + 1) * scale;
            if(start || c.syst_rvr_) c.systick_schedule();
        } else if(!now_on && was) {
            // Freezes the count taken above, so that a later enable resumes from it.
            c.syst_cvr_ = current;
            c.systick_schedule(); // cancels
        }
        return true;
    }
    // The current deadline stays. The new reload is used at the next wrap, at a start from zero or
    // after a write to the counter.
    case 0x014: c.syst_rvr_ = value & 0xFFFFFFu; return true;
    case 0x018: {
        // Any write clears the counter and COUNTFLAG; it reloads on the next count.
        c.syst_cvr_ = 0;
        c.syst_countflag_ = false;
        // While the counter is off, the zero just stored is enough: the next enable then starts
        // from the reload value.
        if(c.syst_csr_ & SYST_ENABLE) {
            const uint64_t scale = (c.syst_csr_ & SYST_CLKSOURCE) ? 1 : kSysTickExternalDivider;
            c.syst_zero_at_ = vcpu::now() + (static_cast<uint64_t>(c.syst_rvr_) + 1) * scale;
            if(c.syst_rvr_) c.systick_schedule();
        }
        return true;
    }
    case 0xD04:
        // Sets come before clears, so a write with both bits of PendSV or SysTick leaves that
        // exception not pending. NMI can only be set here.
        if(value & ICSR_NMIPENDSET) c.nmi_pending_ = true;
        if(value & ICSR_PENDSVSET) vcpu::set_pending(kPendSv);
        if(value & ICSR_PENDSVCLR) vcpu::clear_pending(kPendSv);
        if(value & ICSR_PENDSTSET) vcpu::set_pending(kSysTick);
        if(value & ICSR_PENDSTCLR) vcpu::clear_pending(kSysTick);
        return true;
    case 0xD08: c.vtor_ = value & 0xFFFFFF80u; return true;
    case 0xD0C:
        if((value >> 16) != kAircrKey) return true; // ignored without its key
        c.prigroup_ = (value >> 8) & 7u;
        c.update_active_priority();
        // An installed callback handles the reset request; without one the run stops with
        // StopReason::Reset.
        if(value & (1u << 2)) {
            if(c.on_system_reset_) c.on_system_reset_();
            else c.stop(StopReason::Reset, "system reset requested");
        }
        return true;
    case 0xD10: c.scr_ = value & 0x16u; return true;
    // Bit 9, the stack alignment bit, stays set: writing 0 reads back as 0x200.
    case 0xD14: c.ccr_ = (value & 0x31Bu) | 0x200u; return true;
    case 0xD24: c.shcsr_ = value & 0x70000u; return true; // the enables; the state bits are the processor's
    case 0xD2C: c.hfsr_ &= ~value; return true;
    case 0xD34: c.mmfar_ = value; return true;
    case 0xD38: c.bfar_ = value; return true;
    case 0xD3C: return true;
    case 0xD88: c.cpacr_ = value & 0x00F00000u; return true;
    // mpu_changed() follows the store here and for RBAR and RASR. Selecting a region alters no
    // mapping, so RNR does not call it.
    case 0xD94: c.mpu_ctrl_ = value & 7u; c.mpu_changed(); return true;
    case 0xD98: c.mpu_rnr_ = value & 0xFFu; return true;
    case 0xD9C:
        if(value & 0x10u) c.mpu_rnr_ = value & 0xFu; // VALID: REGION selects the region
        // Writing 0x20000012 selects region 2 and stores the base 0x20000000.
        c.mpu_[c.mpu_rnr_ & 7].rbar = value & ~0x1Fu;
        c.mpu_changed();
        return true;
    case 0xDA0: c.mpu_[c.mpu_rnr_ & 7].rasr = value & 0x1737FF3Fu; c.mpu_changed(); return true;
    case 0xDF0: return true; // DHCSR: the debug key does nothing without a debugger
    case 0xDFC: {
        // TRCENA gates the cycle counter, so the count is taken under the old value and carried
        // over to the new one.
        const uint32_t count = c.dwt_count();
        c.demcr_ = value & 0x010F07F1u;
        c.dwt_restart(count);
        return true;
    }
    case 0xF00:
        // The value is an interrupt number: 5 pends exception 21, and 63 or more is ignored.
        if(value < kIrqCount - 1) vcpu::set_pending(16 + value); // STIR
        return true;
    case 0xF34: c.fpccr_ = (value & 0xC0000000u) | (c.fpccr_ & 0x1FFu); return true;
    case 0xF38: c.fpcar_ = value & ~7u; return true;
    case 0xF3C: c.fpdscr_ = value & 0x07C00000u; return true;
    default: return false;
    }
}

// DWT: the cycle counter ---------------------------------------------------------------------

bool CortexM4::dwt_counting() const {
    return (dwt_ctrl_ & 1u) && (demcr_ & DEMCR_TRCENA);
}

uint32_t CortexM4::dwt_count() const {
    // The cast makes the count wrap at 32 bits, as the hardware counter does.
    return dwt_counting() ? static_cast<uint32_t>(vcpu::now() - dwt_base_) : dwt_frozen_;
}

// The count goes on from `count` if the counter runs, else stays there.
void CortexM4::dwt_restart(uint32_t count) {
    // The base may wrap below zero and the unsigned difference still holds: a count of 500 set at
    // time 100 gives base -400, and time 150 reads 550.
    if(dwt_counting()) dwt_base_ = vcpu::now() - count;
    else dwt_frozen_ = count;
}

bool CortexM4::Dwt::read(uint32_t offset, unsigned size, uint32_t& value) {
    if(size != 4) return false;
    CortexM4& c = cpu_;
    switch(offset) {
    case 0x000: value = c.dwt_ctrl_; return true;
    case 0x004: value = c.dwt_count(); return true;
    case 0xFB4: value = 0; return true; // LSR: no lock
    default: return false;
    }
}

bool CortexM4::Dwt::write(uint32_t offset, unsigned size, uint32_t value) {
    if(size != 4) return false;
    CortexM4& c = cpu_;
    switch(offset) {
    case 0x000: {
        // The enable bit may change below, so the count is read first. The top four bits of the
        // control register are read-only.
        const uint32_t count = c.dwt_count();
        c.dwt_ctrl_ = (c.dwt_ctrl_ & 0xF0000000u) | (value & 0x0FFFFFFFu);
        c.dwt_restart(count);
        return true;
    }
    case 0x004: c.dwt_restart(value); return true;
    case 0xFB0: return true; // LAR
    default: return false;
    }
}

} // namespace sim::cpu
