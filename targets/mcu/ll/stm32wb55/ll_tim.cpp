// TIM16 / TIM17: one PWM output channel each.
#include "ll/ll_tim.h"
#include "ll_regs.h"

namespace {
uintptr_t r(LlTim t, uintptr_t offset) {
    return (t == LlTim16 ? tim::kTim16 : tim::kTim17) + offset;
}
} // namespace

extern "C" {

// The counter clock is divided by the register value plus one: 0 leaves it undivided, 63 divides
// by 64. Bits above the low 16 are dropped.
void ll_tim_set_prescaler(LlTim t, uint32_t prescaler) {
    reg::write(r(t, tim::PSC), prescaler & 0xFFFFu);
}

void ll_tim_set_counter_mode_up(LlTim) {
    // These timers only count up: there is no direction to set.
}

// Counting runs from 0 to this value inclusive, so a period lasts autoreload + 1 ticks: 999 gives
// 1000.
void ll_tim_set_autoreload(LlTim t, uint32_t autoreload) {
    reg::write(r(t, tim::ARR), autoreload & 0xFFFFu);
}

uint32_t ll_tim_get_autoreload(LlTim t) {
    return reg::read(r(t, tim::ARR)) & 0xFFFFu;
}

void ll_tim_oc1_set_mode(LlTim t, LlTimOcMode mode) {
    reg::modify(r(t, tim::CCMR1), tim::CCMR1_OC1M_MASK, (static_cast<uint32_t>(mode) & 7u) << tim::CCMR1_OC1M_POS);
}

void ll_tim_oc1_enable(LlTim t, bool on) {
    reg::put(r(t, tim::CCER), tim::CCER_CC1E, on);
}

void ll_tim_oc1_set_compare(LlTim t, uint32_t compare) {
    reg::write(r(t, tim::CCR1), compare & 0xFFFFu);
}

// MOE gates the output as a whole: with it clear, CC1E and a running counter still produce no PWM
// on the pin.
void ll_tim_set_main_output(LlTim t, bool on) {
    reg::put(r(t, tim::BDTR), tim::BDTR_MOE, on);
}

void ll_tim_set_counter_enable(LlTim t, bool on) {
    reg::put(r(t, tim::CR1), tim::CR1_CEN, on);
}

} // extern "C"
