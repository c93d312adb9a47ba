// DMA1/DMA2 (seven channels each) and the request multiplexer of the simulated device.
// A channel moves one item per request of the peripheral its multiplexer channel selects,
// between a peripheral data register (known by address) and memory (host addresses);
// at the end of its count it raises transfer complete and, when enabled, its interrupt.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace sim {

namespace dma_reg {
inline constexpr uint32_t CCR_EN = 1u << 0, CCR_TCIE = 1u << 1, CCR_HTIE = 1u << 2, CCR_TEIE = 1u << 3,
                          CCR_DIR = 1u << 4, CCR_CIRC = 1u << 5, CCR_PINC = 1u << 6, CCR_MINC = 1u << 7,
                          CCR_PSIZE_SHIFT = 8, CCR_MSIZE_SHIFT = 10, CCR_PL_SHIFT = 12;
inline constexpr uint32_t ISR_GIF = 1, ISR_TCIF = 2, ISR_HTIF = 4, ISR_TEIF = 8;
} // namespace dma_reg

class Dma {
public:
    struct Channel {
        uint32_t ccr = 0;
        uint32_t cndtr = 0;
        uintptr_t cpar = 0, cmar = 0;
        uint32_t reload = 0;
        uintptr_t pa = 0, ma = 0; // current addresses
        uint32_t request = 0;     // the multiplexer channel's request line
    };

    // controller 0 = DMA1, 1 = DMA2; channel 1-7.
    Channel& channel(uint32_t controller, uint32_t channel);
    void write_ccr(uint32_t controller, uint32_t channel, uint32_t value);
    void write_cndtr(uint32_t controller, uint32_t channel, uint32_t value);
    void write_cpar(uint32_t controller, uint32_t channel, uintptr_t value);
    void write_cmar(uint32_t controller, uint32_t channel, uintptr_t value);
    void write_request(uint32_t controller, uint32_t channel, uint32_t request);
    uint32_t isr(uint32_t controller);
    void write_ifcr(uint32_t controller, uint32_t value);

    // A peripheral asks for one item on `request`: true when a channel moved one.
    bool serve(uint32_t request);
    // Peripheral data registers the channels may address.
    void add_register(uintptr_t address, std::function<uint8_t()> read, std::function<void(uint8_t)> write);
    // Peripherals with requests: asked to raise them again when a channel is enabled.
    void add_requester(std::function<void()> pump);

    uint64_t items_moved = 0;

private:
    bool clocked(uint32_t controller);
    void complete(uint32_t controller, uint32_t channel, uint32_t flag);
    struct Register {
        uintptr_t address;
        std::function<uint8_t()> read;
        std::function<void(uint8_t)> write;
    };
    const Register* find(uintptr_t address) const;

    std::array<std::array<Channel, 7>, 2> channels_{};
    std::array<uint32_t, 2> isr_{};
    std::vector<Register> registers_;
    std::vector<std::function<void()>> requesters_;
    bool pumping_ = false;
};

Dma& dma();

} // namespace sim
