/*
 * Works out what is audible from the timer fields, the clock tree and the pin each time it is
 * asked, and stores nothing but the last tone and the list of changes. Code that edits timer()
 * must call changed() afterwards, or the edit is missing from the history.
 */
#include "speaker_model.h"

#include <cmath>

#include "bounded_log.h"
#include "gpio_model.h"
#include "rcc_model.h"
#include "vcpu.h"

namespace speaker_model {

namespace {
constexpr sim::Pin kPin{sim::Port::B, 8};
constexpr uint8_t kAltTim16 = 14;
} // namespace

bool Speaker::sounding() const {
    const auto& pin = sim::gpio().state(kPin);
    bool pwm_mode = tim_.oc1_mode == 6 || tim_.oc1_mode == 7;
    return sim::rcc().clocked(sim::periph::Tim16) && tim_.counter && tim_.main_output && tim_.oc1_enabled &&
           pwm_mode && pin.mode == sim::PinMode::Alternate && pin.alternate == kAltTim16;
}

// The timer clock is PCLK2, doubled when APB2 is divided.
double Speaker::timer_clock_hz() {
    uint64_t pclk2 = sim::rcc().pclk2_hz();
    return static_cast<double>(pclk2 == sim::rcc().hclk_hz() ? pclk2 : 2 * pclk2);
}

double Speaker::frequency() const {
    if(!sounding()) return 0;
    // Both registers count from zero, hence the + 1.0: 64 MHz with prescaler 499 and autoreload
    // 255 gives 500 Hz.
    return timer_clock_hz() / (tim_.prescaler + 1.0) / (tim_.autoreload + 1.0);
}

double Speaker::duty() const {
    if(!sounding()) return 0;
    double d = static_cast<double>(tim_.compare) / (tim_.autoreload + 1.0);
    return d > 1 ? 1 : d;
}

double Speaker::volume() const {
    return std::cbrt(duty() * 2 > 1 ? 1 : duty() * 2);
}

void Speaker::changed() {
    Tone now{vcpu::now(), sounding(), frequency(), duty()};
    // The time is left out of the comparison; with it, nearly every call would be logged.
    if(now.sounding == last_.sounding && now.frequency == last_.frequency && now.duty == last_.duty) return;
    last_ = now;
    model_log::append(history_, now);
}

Speaker& speaker() {
    static Speaker s;
    return s;
}

} // namespace speaker_model
