/*
 * Mirrors the level of PA8 into the motor's state and logs each change with its virtual time,
 * dropping callbacks that repeat the level.
 */
#include "vibro_model.h"

#include "gpio_model.h"
#include "vcpu.h"

namespace vibro_model {

namespace {
constexpr sim::Pin kPin{sim::Port::A, 8};
} // namespace

Vibro::Vibro() {
    on_ = sim::gpio().level(kPin);
    sim::gpio().watch(kPin, [this](bool level) {
        if(level == on_) return;
        on_ = level;
        history_.push_back({vcpu::now(), level});
    });
}

Vibro& vibro() {
    static Vibro motor;
    return motor;
}

} // namespace vibro_model
