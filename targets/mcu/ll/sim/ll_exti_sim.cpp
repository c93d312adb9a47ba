// EXTI lines and their GPIO routing, backed by the EXTI model.
#include "ll/ll_exti.h"

#include "exti_model.h"

namespace {

// Lines from 64 up give an empty mask, which avoids an undefined shift. Setting or clearing with
// it changes nothing and testing with it gives false.
uint64_t bit(uint32_t line) {
    return line < 64 ? 1ull << line : 0;
}

} // namespace

extern "C" {

void ll_exti_set_source(uint32_t line, LlGpioPort port) {
    if(line < 16) sim::exti().source[line] = static_cast<uint8_t>(port);
}

LlGpioPort ll_exti_get_source(uint32_t line) {
    return static_cast<LlGpioPort>(line < 16 ? sim::exti().source[line] : 0);
}

// The model stores masking, so enabling passes `false`. The models are settled afterwards, which
// disabling does not do.
void ll_exti_enable_it(uint32_t line) {
    sim::exti().set_masked(line, false);
    sim::settle();
}

void ll_exti_disable_it(uint32_t line) {
    sim::exti().set_masked(line, true);
}

bool ll_exti_is_enabled_it(uint32_t line) {
    return sim::exti().imr & bit(line);
}

void ll_exti_enable_event(uint32_t line) {
    sim::exti().emr |= bit(line);
}

void ll_exti_disable_event(uint32_t line) {
    sim::exti().emr &= ~bit(line);
}

void ll_exti_enable_rising_trigger(uint32_t line) {
    sim::exti().rtsr |= bit(line);
}

void ll_exti_disable_rising_trigger(uint32_t line) {
    sim::exti().rtsr &= ~bit(line);
}

void ll_exti_enable_falling_trigger(uint32_t line) {
    sim::exti().ftsr |= bit(line);
}

void ll_exti_disable_falling_trigger(uint32_t line) {
    sim::exti().ftsr &= ~bit(line);
}

bool ll_exti_is_pending(uint32_t line) {
    return sim::exti().pr & bit(line);
}

void ll_exti_clear_pending(uint32_t line) {
    sim::exti().clear_pending(line);
}

uint32_t ll_exti_pending_word(uint32_t index) {
    return index < 2 ? static_cast<uint32_t>(sim::exti().pr >> (32 * index)) : 0;
}

} // extern "C"
