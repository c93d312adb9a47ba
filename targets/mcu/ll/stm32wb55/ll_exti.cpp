// EXTI lines of the application core (lines 0-31 in the first register set, 32-63 in the
// second) and the system configuration's routing of GPIO pins to lines 0-15.
#include "ll/ll_exti.h"
#include "ll_regs.h"

namespace {

// Two offsets are needed because the distance from the first to the second register set differs
// between the trigger and pending registers and the masks.
struct Line {
    uintptr_t set_offset;  // trigger and pending registers
    uintptr_t mask_offset; // interrupt and event masks
    uint32_t bit;
};

Line line_of(uint32_t line) {
    if(line >= 64) return {0, 0, 0};
    bool second = line >= 32;
    return {second ? exti::kSet2Offset : 0u, second ? exti::kMask2Offset : 0u, 1u << (line & 31u)};
}

// Takes the first-set address of a mask register, such as C1IMR1, and moves to the second set when
// the line needs it. Passing a second-set address would add the offset twice.
void put_mask(uintptr_t first, uint32_t line, bool on) {
    Line l = line_of(line);
    reg::put(first + l.mask_offset, l.bit, on);
}

void put_trigger(uintptr_t first, uint32_t line, bool on) {
    Line l = line_of(line);
    reg::put(first + l.set_offset, l.bit, on);
}

uintptr_t exticr(uint32_t line) {
    return syscfg::EXTICR1 + (line >> 2) * 4u;
}

} // namespace

extern "C" {

void ll_exti_set_source(uint32_t line, LlGpioPort port) {
    if(line < 16) reg::field(exticr(line), (line & 3u) * 4u, 4, port);
}

LlGpioPort ll_exti_get_source(uint32_t line) {
    // Lines without a pin yield port value 0, which looks the same as a real routing to the port
    // with that number.
    return static_cast<LlGpioPort>(line < 16 ? reg::get(exticr(line), (line & 3u) * 4u, 4) : 0u);
}

void ll_exti_enable_it(uint32_t line) {
    put_mask(exti::C1IMR1, line, true);
}

void ll_exti_disable_it(uint32_t line) {
    put_mask(exti::C1IMR1, line, false);
}

bool ll_exti_is_enabled_it(uint32_t line) {
    Line l = line_of(line);
    return reg::any(exti::C1IMR1 + l.mask_offset, l.bit);
}

void ll_exti_enable_event(uint32_t line) {
    put_mask(exti::C1EMR1, line, true);
}

void ll_exti_disable_event(uint32_t line) {
    put_mask(exti::C1EMR1, line, false);
}

void ll_exti_enable_rising_trigger(uint32_t line) {
    put_trigger(exti::RTSR1, line, true);
}

void ll_exti_disable_rising_trigger(uint32_t line) {
    put_trigger(exti::RTSR1, line, false);
}

void ll_exti_enable_falling_trigger(uint32_t line) {
    put_trigger(exti::FTSR1, line, true);
}

void ll_exti_disable_falling_trigger(uint32_t line) {
    put_trigger(exti::FTSR1, line, false);
}

bool ll_exti_is_pending(uint32_t line) {
    Line l = line_of(line);
    return reg::any(exti::PR1 + l.set_offset, l.bit);
}

void ll_exti_clear_pending(uint32_t line) {
    // Write 1 to clear: only the line's own bit.
    Line l = line_of(line);
    // An out-of-range line has no bit and skips the write altogether.
    if(l.bit) reg::write(exti::PR1 + l.set_offset, l.bit);
}

uint32_t ll_exti_pending_word(uint32_t index) {
    return index < 2 ? reg::read(exti::PR1 + index * exti::kSet2Offset) : 0u;
}

} // extern "C"
