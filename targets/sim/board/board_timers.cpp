// The RTC with its backup registers, LPTIM1 and the PWM timers TIM16/TIM17.
#include "blocks.h"
#include "rtc_model.h"
#include "speaker_model.h"
#include "vcpu.h"

namespace sim::board {

namespace {

constexpr uint32_t ISR_INITS = 1u << 4, ISR_RSF = 1u << 5, ISR_INITF = 1u << 6, ISR_INIT = 1u << 7;
constexpr uint32_t CR_BYPSHAD = 1u << 5, CR_FMT = 1u << 6, CR_POL = 1u << 20;

// read32() and write32() split each register between the rtc_model functions and three local
// words, which keep the bits the model does not hold. Backup registers start at 0x50, so offset
// 0x58 is register (0x58 - 0x50) / 4 = 2.
class Rtc : public Block {
protected:
    bool read32(uint32_t offset, uint32_t& value) override {
        if(offset >= 0x50 && offset < 0x50 + 4 * rtc_model::kBackupRegisters) {
            value = rtc_model::backup_read((offset - 0x50) / 4);
            return true;
        }
        switch(offset) {
        case 0x00: value = rtc_model::read_tr(); return true;
        case 0x04: value = rtc_model::read_dr(); return true;
        case 0x08:
            // The bypass bit, the two output-selection bits and the polarity bit come from the
            // model and replace whatever cr_ holds there. The other bits read back as last
            // written.
            value = (cr_ & ~(CR_BYPSHAD | (3u << 21) | CR_POL)) | (rtc_model::shadow_bypass() ? CR_BYPSHAD : 0u) |
                    (rtc_model::output_selection() << 21) | (rtc_model::output_polarity() ? CR_POL : 0u);
            return true;
        case 0x0C:
            // INIT echoes the request in init_, while INITF comes from the model, so a driver that
            // polls INITF waits until the model reports init mode ready.
            value = (init_ ? ISR_INIT : 0u) | (rtc_model::init_mode_ready() ? ISR_INITF : 0u) |
                    (rtc_model::rsf() ? ISR_RSF : 0u) | (((rtc_model::read_dr() >> 16) & 0xFFu) ? ISR_INITS : 0u); // a year set
            return true;
        case 0x10: value = prer_; return true;
        case 0x4C: value = (or_ & ~1u) | (rtc_model::output_type() ? 1u : 0u); return true; // RTC_ALARM_TYPE
        default: return false;
        }
    }
    bool write32(uint32_t offset, uint32_t value) override {
        if(offset >= 0x50 && offset < 0x50 + 4 * rtc_model::kBackupRegisters) {
            rtc_model::backup_write((offset - 0x50) / 4, value);
            return true;
        }
        switch(offset) {
        case 0x00: rtc_model::write_tr(value); return true;
        case 0x04: rtc_model::write_dr(value); return true;
        case 0x08:
            cr_ = value;
            if(!(value & CR_FMT)) rtc_model::set_hour_format_24();
            rtc_model::set_output_selection((value >> 21) & 3u);
            rtc_model::set_output_polarity(value & CR_POL);
            return true;
        case 0x0C:
            // Only a change of the INIT bit enters or leaves init mode; repeating the same value
            // does nothing. Writing 0x80 with init_ false enters it, and since bit 5 is 0 in that
            // value, it clears RSF too.
            if((value & ISR_INIT) && !init_) rtc_model::init_mode_enter();
            if(!(value & ISR_INIT) && init_) rtc_model::init_mode_exit();
            init_ = value & ISR_INIT;
            if(!(value & ISR_RSF)) rtc_model::clear_rsf();
            return true;
        case 0x10:
            prer_ = value;
            // The two divider fields go to the model separately: 0x007F00FF gives 0x7F and 0xFF,
            // and (127 + 1) * (255 + 1) = 32768.
            rtc_model::set_prescalers((value >> 16) & 0x7Fu, value & 0x7FFFu);
            return true;
        case 0x24: rtc_model::write_protection_key(static_cast<uint8_t>(value)); return true;
        case 0x4C:
            or_ = value;
            rtc_model::set_output_type(value & 1u);
            return true;
        default: return false;
        }
    }

private:
    bool init_ = false;
    uint32_t cr_ = 0, prer_ = 0x007F00FFu, or_ = 0;
};

// LPTIM1: a single shot on the 32.768 kHz clock for tickless idle.
class Lptim : public Block {
protected:
    bool read32(uint32_t offset, uint32_t& value) override {
        switch(offset) {
        case 0x00: value = isr(); return true;
        case 0x08: value = ier_; return true;
        case 0x0C: value = cfgr_; return true;
        case 0x10: value = cr_; return true;
        case 0x14: value = cmp_; return true;
        case 0x18: value = arr_; return true;
        case 0x1C: value = counter(); return true;
        default: return false;
        }
    }
    bool write32(uint32_t offset, uint32_t value) override {
        switch(offset) {
        // Flags are not stored but worked out in isr(), so a clear is remembered as a mask. A
        // cleared flag then reads 0 until the next start() empties the mask.
        case 0x04: cleared_ |= value; return true;
        case 0x08: ier_ = value; return true;
        case 0x0C: cfgr_ = value; return true;
        case 0x10:
            // Only the enable bit is kept, so the start bit reads back as 0. A start needs the
            // enable bit in the same write: 3 starts a shot, 2 stops the timer and starts nothing.
            cr_ = value & 1u;
            if(!(value & 1u)) stop();
            if((value & 2u) && (cr_ & 1u)) start();
            return true;
        case 0x14: cmp_ = value & 0xFFFFu; return true;
        case 0x18: arr_ = value & 0xFFFFu; return true;
        default: return false;
        }
    }

private:
    static constexpr uint64_t kHz = 32768;
    // The count is derived from the core clock on each read instead of being ticked. It stops at
    // arr_: with arr_ at 100, an elapsed time worth 150 counts reads as 100. A stopped timer reads
    // 0.
    uint32_t counter() const {
        if(!running_) return 0;
        const uint64_t counts = (vcpu::now() - start_) * kHz / vcpu::kCoreHz;
        return counts > arr_ ? arr_ : static_cast<uint32_t>(counts);
    }
    uint32_t isr() const {
        // CMPOK and ARROK always set: the registers take writes at once.
        uint32_t v = (1u << 3) | (1u << 4);
        if(running_ && counter() >= cmp_) v |= 1u;
        if(running_ && counter() >= arr_) v |= 2u;
        return v & ~(cleared_ & 3u);
    }
    // Compare value and interrupt enable are taken here for the event, so they must be written
    // before the start bit; later writes change the flags isr() shows but do not move the event.
    void start() {
        stop();
        running_ = true;
        cleared_ = 0;
        start_ = vcpu::now();
        // Rounds up to a whole core cycle. Rounded down, the event could fire while counter()
        // still gives cmp_ - 1, and a handler would read the compare flag as clear.
        const uint64_t at = start_ + (static_cast<uint64_t>(cmp_) * vcpu::kCoreHz + kHz - 1) / kHz;
        // Exception numbers count 16 system slots before the first interrupt, so interrupt 47 is
        // exception 63.
        if(ier_ & 1u) event_ = vcpu::schedule_at(at, [] { vcpu::set_pending(16 + 47); });
    }
    void stop() {
        if(event_) vcpu::cancel(event_);
        event_ = 0;
        running_ = false;
    }
    bool running_ = false;
    uint64_t start_ = 0;
    uint64_t event_ = 0;
    uint32_t ier_ = 0, cfgr_ = 0, cr_ = 0, cmp_ = 0, arr_ = 0, cleared_ = 0;
};

// TIM16 drives the speaker (channel 1 on PB8); TIM17 has nothing behind it on this board.
class PwmTimer : public Block {
public:
    explicit PwmTimer(bool speaker) : speaker_(speaker) {}

protected:
    bool read32(uint32_t offset, uint32_t& value) override {
        const speaker_model::Tim16& t = regs();
        switch(offset) {
        case 0x00: value = (t.counter ? 1u : 0u) | (cr1_ & ~1u); return true;
        case 0x0C: value = dier_; return true;
        case 0x10: value = 0; return true;
        // The output mode is four bits held in two places. Mode 14 is binary 1110: the low three
        // bits give 0x60 and the fourth goes to bit 16, so it reads as 0x10060. write32() joins
        // them the same way.
        case 0x18: value = (t.oc1_mode & 7u) << 4 | ((t.oc1_mode >> 3) & 1u) << 16 | (ccmr1_ & 0x0Cu); return true;
        case 0x20: value = t.oc1_enabled ? 1u : 0u; return true;
        case 0x24: value = 0; return true;
        case 0x28: value = t.prescaler; return true;
        case 0x2C: value = t.autoreload; return true;
        case 0x34: value = t.compare; return true;
        case 0x44: value = t.main_output ? 1u << 15 : 0u; return true;
        default: return false;
        }
    }
    bool write32(uint32_t offset, uint32_t value) override {
        speaker_model::Tim16& t = regs();
        switch(offset) {
        case 0x00: cr1_ = value; t.counter = value & 1u; t.count_up = true; break;
        // These offsets accept a write and drop the value; for the speaker timer the write still
        // reaches the notification below.
        case 0x04: case 0x10: case 0x14: case 0x24: case 0x30: case 0x50: break;
        case 0x0C: dier_ = value; break;
        case 0x18: ccmr1_ = value; t.oc1_mode = ((value >> 4) & 7u) | ((value >> 16) & 1u) << 3; break;
        case 0x20: t.oc1_enabled = value & 1u; break;
        case 0x28: t.prescaler = value & 0xFFFFu; break;
        case 0x2C: t.autoreload = value & 0xFFFFu; break;
        case 0x34: t.compare = value & 0xFFFFu; break;
        case 0x44: t.main_output = value & (1u << 15); break;
        default: return false;
        }
        // Runs after the field is updated, so the speaker model sees the new settings. Offsets
        // that are not handled return before this point.
        if(speaker_) speaker_model::speaker().changed();
        return true;
    }

private:
    // With speaker_ set, the registers are the speaker model's own timer state, so a register
    // write changes it directly. Otherwise own_ holds the values and nothing else is told of them.
    speaker_model::Tim16& regs() { return speaker_ ? speaker_model::speaker().timer() : own_; }
    bool speaker_;
    speaker_model::Tim16 own_;
    uint32_t cr1_ = 0, dier_ = 0, ccmr1_ = 0;
};

} // namespace

// Each entry gives base address, size, name and the block itself, which the list then owns. The
// flag passed to PwmTimer decides which of the two instances works on the speaker's state.
void add_timer_blocks(std::vector<Mapped>& out) {
    out.push_back({0x40002800u, 0x400, "RTC", std::make_unique<Rtc>()});
    out.push_back({0x40007C00u, 0x400, "LPTIM1", std::make_unique<Lptim>()});
    out.push_back({0x40014400u, 0x400, "TIM16", std::make_unique<PwmTimer>(true)});
    out.push_back({0x40014800u, 0x400, "TIM17", std::make_unique<PwmTimer>(false)});
}

} // namespace sim::board
