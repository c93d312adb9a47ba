/*
 * Edges latch pending bits in pr when their trigger is enabled, even on masked lines. A pending,
 * unmasked line of 0-15 then makes its group's interrupt pending. Unmasking or clearing a line
 * repeats that check, so a latched edge can still interrupt later.
 */
#include "exti_model.h"

#include "vcpu.h"

namespace sim {

int32_t Exti::irqn_of_line(uint32_t line) {
    if(line <= 4) return static_cast<int32_t>(6 + line);
    if(line <= 9) return 23;
    if(line <= 15) return 40;
    return -1;
}

void Exti::update_interrupt(uint32_t line) {
    int32_t irqn = irqn_of_line(line);
    if(irqn < 0) return;
    uint64_t group = 0;
    for(uint32_t l = 0; l < 16; l++)
        if(irqn_of_line(l) == irqn) group |= 1ull << l;
    if(pr & imr & group) vcpu::set_pending(vcpu::exception_of_irq(irqn));
}

void Exti::line_edge(uint32_t line, bool rising) {
    if(line >= 64) return;
    uint64_t bit = 1ull << line;
    if(!((rising ? rtsr : ftsr) & bit)) return;
    pr |= bit;
    hits[line]++;
    update_interrupt(line);
}

void Exti::gpio_edge(Port port, uint8_t pin, bool rising) {
    if(pin >= 16 || source[pin] != static_cast<uint8_t>(port)) return;
    line_edge(pin, rising);
}

void Exti::set_masked(uint32_t line, bool masked) {
    if(line >= 64) return;
    if(masked) {
        imr &= ~(1ull << line);
    } else {
        imr |= 1ull << line;
        update_interrupt(line);
    }
}

void Exti::clear_pending(uint32_t line) {
    if(line >= 64) return;
    pr &= ~(1ull << line);
    // The group's line stays asserted while another of its lines is pending.
    update_interrupt(line);
}

Exti& exti() {
    static Exti instance;
    return instance;
}

} // namespace sim

namespace sim {
void settle() {
    // A nonzero IPSR means a handler is running, so nothing is taken here.
    if(!vcpu::ipsr()) vcpu::take_interrupts();
}
} // namespace sim
