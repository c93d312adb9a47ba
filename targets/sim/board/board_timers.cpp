// The RTC with its backup registers, LPTIM1 and the PWM timers TIM16/TIM17.
#include "blocks.h"
#include "chip_timers.h"
#include "rtc_model.h"
#include "speaker_model.h"
#include "vcpu.h"

namespace sim::board {

namespace {

namespace tr = chip::rtc;
constexpr uint32_t ISR_INITS = tr::ISR.bit("INITS"), ISR_RSF = tr::ISR.bit("RSF"), ISR_INITF = tr::ISR.bit("INITF"),
                   ISR_INIT = tr::ISR.bit("INIT");
constexpr uint32_t CR_BYPSHAD = tr::CR.bit("BYPSHAD"), CR_FMT = tr::CR.bit("FMT"), CR_POL = tr::CR.bit("POL"),
                   CR_OSEL = tr::CR.bit("OSEL");
constexpr uint32_t OR_ALARM_TYPE = tr::OR.bit("RTC_ALARM_TYPE");
static_assert(tr::BKPR.count == rtc_model::kBackupRegisters);

class Rtc : public Block {
protected:
    bool read32(uint32_t offset, uint32_t& value) override {
        if(offset >= tr::BKPR.offset && offset < tr::BKPR.at(tr::BKPR.count)) {
            value = rtc_model::backup_read((offset - tr::BKPR.offset) / tr::BKPR.stride);
            return true;
        }
        switch(offset) {
        case tr::TR.offset: value = rtc_model::read_tr(); return true;
        case tr::DR.offset: value = rtc_model::read_dr(); return true;
        case tr::CR.offset:
            value = (cr_ & ~(CR_BYPSHAD | CR_OSEL | CR_POL)) | (rtc_model::shadow_bypass() ? CR_BYPSHAD : 0u) |
                    (rtc_model::output_selection() << tr::CR.pos("OSEL")) | (rtc_model::output_polarity() ? CR_POL : 0u);
            return true;
        case tr::ISR.offset:
            value = (init_ ? ISR_INIT : 0u) | (rtc_model::init_mode_ready() ? ISR_INITF : 0u) |
                    (rtc_model::rsf() ? ISR_RSF : 0u) | (((rtc_model::read_dr() >> 16) & 0xFFu) ? ISR_INITS : 0u); // a year set
            return true;
        case tr::PRER.offset: value = prer_; return true;
        case tr::OR.offset: value = (or_ & ~OR_ALARM_TYPE) | (rtc_model::output_type() ? OR_ALARM_TYPE : 0u); return true;
        default: return false;
        }
    }
    bool write32(uint32_t offset, uint32_t value) override {
        if(offset >= tr::BKPR.offset && offset < tr::BKPR.at(tr::BKPR.count)) {
            rtc_model::backup_write((offset - tr::BKPR.offset) / tr::BKPR.stride, value);
            return true;
        }
        switch(offset) {
        case tr::TR.offset: rtc_model::write_tr(value); return true;
        case tr::DR.offset: rtc_model::write_dr(value); return true;
        case tr::CR.offset:
            cr_ = value;
            if(!(value & CR_FMT)) rtc_model::set_hour_format_24();
            rtc_model::set_output_selection(tr::CR.field("OSEL").get(value));
            rtc_model::set_output_polarity(value & CR_POL);
            return true;
        case tr::ISR.offset:
            if((value & ISR_INIT) && !init_) rtc_model::init_mode_enter();
            if(!(value & ISR_INIT) && init_) rtc_model::init_mode_exit();
            init_ = value & ISR_INIT;
            if(!(value & ISR_RSF)) rtc_model::clear_rsf();
            return true;
        case tr::PRER.offset:
            prer_ = value;
            rtc_model::set_prescalers(tr::PRER.field("PREDIV_A").get(value), tr::PRER.field("PREDIV_S").get(value));
            return true;
        case tr::WPR.offset: rtc_model::write_protection_key(static_cast<uint8_t>(value)); return true;
        case tr::OR.offset:
            or_ = value;
            rtc_model::set_output_type(value & OR_ALARM_TYPE);
            return true;
        default: return false;
        }
    }

private:
    bool init_ = false;
    uint32_t cr_ = tr::CR.reset, prer_ = tr::PRER.reset, or_ = tr::OR.reset;
};

namespace lr = chip::lptim;

// LPTIM1: a single shot on the 32.768 kHz clock for tickless idle.
class Lptim : public Block {
protected:
    bool read32(uint32_t offset, uint32_t& value) override {
        switch(offset) {
        case lr::ISR.offset: value = isr(); return true;
        case lr::IER.offset: value = ier_; return true;
        case lr::CFGR.offset: value = cfgr_; return true;
        case lr::CR.offset: value = cr_; return true;
        case lr::CMP.offset: value = cmp_; return true;
        case lr::ARR.offset: value = arr_; return true;
        case lr::CNT.offset: value = counter(); return true;
        default: return false;
        }
    }
    bool write32(uint32_t offset, uint32_t value) override {
        switch(offset) {
        case lr::ICR.offset: cleared_ |= value; return true;
        case lr::IER.offset: ier_ = value; return true;
        case lr::CFGR.offset: cfgr_ = value; return true;
        case lr::CR.offset:
            cr_ = value & lr::CR.bit("ENABLE");
            if(!(value & lr::CR.bit("ENABLE"))) stop();
            if((value & lr::CR.bit("SNGSTRT")) && cr_) start();
            return true;
        case lr::CMP.offset: cmp_ = value & lr::CMP.writable; return true;
        case lr::ARR.offset: arr_ = value & lr::ARR.writable; return true;
        default: return false;
        }
    }

private:
    static constexpr uint64_t kHz = 32768;
    uint32_t counter() const {
        if(!running_) return 0;
        const uint64_t counts = (vcpu::now() - start_) * kHz / vcpu::kCoreHz;
        return counts > arr_ ? arr_ : static_cast<uint32_t>(counts);
    }
    uint32_t isr() const {
        // CMPOK and ARROK always set: the registers take writes at once.
        constexpr uint32_t kCmpm = lr::ISR.bit("CMPM"), kArrm = lr::ISR.bit("ARRM");
        uint32_t v = lr::ISR.bit("CMPOK") | lr::ISR.bit("ARROK");
        if(running_ && counter() >= cmp_) v |= kCmpm;
        if(running_ && counter() >= arr_) v |= kArrm;
        return v & ~(cleared_ & (kCmpm | kArrm));
    }
    void start() {
        stop();
        running_ = true;
        cleared_ = 0;
        start_ = vcpu::now();
        const uint64_t at = start_ + (static_cast<uint64_t>(cmp_) * vcpu::kCoreHz + kHz - 1) / kHz;
        if(ier_ & lr::IER.bit("CMPMIE")) event_ = vcpu::schedule_at(at, [] { vcpu::set_pending(16 + 47); });
    }
    void stop() {
        if(event_) vcpu::cancel(event_);
        event_ = 0;
        running_ = false;
    }
    bool running_ = false;
    uint64_t start_ = 0;
    uint64_t event_ = 0;
    uint32_t ier_ = lr::IER.reset, cfgr_ = lr::CFGR.reset, cr_ = lr::CR.reset, cmp_ = lr::CMP.reset,
             arr_ = lr::ARR.reset, cleared_ = 0;
};

namespace mr = chip::tim;

// TIM16 drives the speaker (channel 1 on PB8); TIM17 has nothing behind it on this board.
class PwmTimer : public Block {
public:
    explicit PwmTimer(bool speaker) : speaker_(speaker) {}

protected:
    bool read32(uint32_t offset, uint32_t& value) override {
        const speaker_model::Tim16& t = regs();
        switch(offset) {
        case mr::CR1.offset: value = (t.counter ? kCen : 0u) | (cr1_ & ~kCen); return true;
        case mr::DIER.offset: value = dier_; return true;
        case mr::SR.offset: value = 0; return true;
        case mr::CCMR1.offset:
            value = (t.oc1_mode & 7u) << mr::CCMR1.pos("OC1M") | ((t.oc1_mode >> 3) & 1u) << mr::CCMR1.pos("OC1M_3") |
                    (ccmr1_ & (mr::CCMR1.bit("OC1FE") | mr::CCMR1.bit("OC1PE")));
            return true;
        case mr::CCER.offset: value = t.oc1_enabled ? mr::CCER.bit("CC1E") : 0u; return true;
        case mr::CNT.offset: value = 0; return true;
        case mr::PSC.offset: value = t.prescaler; return true;
        case mr::ARR.offset: value = t.autoreload; return true;
        case mr::CCR1.offset: value = t.compare; return true;
        case mr::BDTR.offset: value = t.main_output ? mr::BDTR.bit("MOE") : 0u; return true;
        default: return false;
        }
    }
    bool write32(uint32_t offset, uint32_t value) override {
        speaker_model::Tim16& t = regs();
        switch(offset) {
        case mr::CR1.offset: cr1_ = value; t.counter = value & kCen; t.count_up = true; break;
        case mr::CR2.offset: case mr::SR.offset: case mr::EGR.offset: case mr::CNT.offset: case mr::RCR.offset:
        case mr::OR1.offset: break;
        case mr::DIER.offset: dier_ = value; break;
        case mr::CCMR1.offset:
            ccmr1_ = value;
            t.oc1_mode = mr::CCMR1.field("OC1M").get(value) | mr::CCMR1.field("OC1M_3").get(value) << 3;
            break;
        case mr::CCER.offset: t.oc1_enabled = value & mr::CCER.bit("CC1E"); break;
        case mr::PSC.offset: t.prescaler = value & mr::PSC.writable; break;
        case mr::ARR.offset: t.autoreload = value & mr::ARR.writable; break;
        case mr::CCR1.offset: t.compare = value & mr::CCR1.writable; break;
        case mr::BDTR.offset: t.main_output = value & mr::BDTR.bit("MOE"); break;
        default: return false;
        }
        if(speaker_) speaker_model::speaker().changed();
        return true;
    }

private:
    speaker_model::Tim16& regs() { return speaker_ ? speaker_model::speaker().timer() : own_; }
    bool speaker_;
    speaker_model::Tim16 own_;
    static constexpr uint32_t kCen = mr::CR1.bit("CEN");
    uint32_t cr1_ = mr::CR1.reset, dier_ = mr::DIER.reset, ccmr1_ = mr::CCMR1.reset;
};

} // namespace

void add_timer_blocks(std::vector<Mapped>& out) {
    out.push_back({tr::kBlock.base, tr::kBlock.size, "RTC", std::make_unique<Rtc>()});
    out.push_back({lr::kBlock.base, lr::kBlock.size, "LPTIM1", std::make_unique<Lptim>()});
    out.push_back({mr::kTim16.base, mr::kTim16.size, "TIM16", std::make_unique<PwmTimer>(true)});
    out.push_back({mr::kTim17.base, mr::kTim17.size, "TIM17", std::make_unique<PwmTimer>(false)});
}

} // namespace sim::board
