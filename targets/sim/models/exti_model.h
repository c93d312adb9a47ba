// EXTI of the simulated device for the application core: lines 0-63 with interrupt and
// event masks, rising and falling triggers and pending bits; lines 0-15 take their input
// from the GPIO pin of that number on the port the system configuration selects. A line
// interrupt is pending in the interrupt controller while a pending bit of its group is
// unmasked.
#pragma once

#include <array>
#include <cstdint>

#include "gpio_model.h"
#include "chip_io.h"

namespace sim {

class Exti {
public:
    // Out of reset the direct lines (22-30, 32, 34-39, 42-48) are unmasked for the
    // application core.
    static constexpr uint32_t kImrReset1 = chip::exti::C1IMR1.reset, kImrReset2 = chip::exti::C1IMR2.reset;
    uint64_t imr = kImrReset1 | static_cast<uint64_t>(kImrReset2) << 32, emr = 0, rtsr = 0, ftsr = 0, pr = 0;
    std::array<uint8_t, 16> source{}; // port number per GPIO line

    // A GPIO input changed level.
    void gpio_edge(Port port, uint8_t pin, bool rising);
    // A signal on a line other than the GPIO ones (e.g. line 18), as an edge.
    void line_edge(uint32_t line, bool rising);
    void set_masked(uint32_t line, bool masked);
    void clear_pending(uint32_t line);
    // Number of edges that set a pending bit, per line (for tests).
    std::array<uint32_t, 64> hits{};

    // Interrupt number of a GPIO line (-1: none).
    static int32_t irqn_of_line(uint32_t line);

private:
    void update_interrupt(uint32_t line);
};

Exti& exti();

} // namespace sim

namespace sim {
// After host code running on a thread of the device (a test body) has changed pins or
// lines, takes the interrupts that raised at once, as the processor would.
void settle();
} // namespace sim
