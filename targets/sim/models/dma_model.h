// DMA1/DMA2 (seven channels each) and the request multiplexer of the simulated device.
// A channel moves one item per request of the peripheral its multiplexer channel selects,
// between a peripheral data register (known by address) and memory (reached through the
// bus memory map); at the end of its count it raises transfer complete and, when enabled,
// its interrupt.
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

// Memory as the DMA sees it: the host bytes behind `size` bytes at bus address `address`
// that the channel reads or (`write`) writes, or null when nothing answers there so (a bus
// error: the channel stops with its transfer-error flag). The low-level layer's simulated
// backend hands the DMA host addresses; another front door maps its own memory.
using BusMemory = uint8_t* (*)(uintptr_t address, size_t size, bool write);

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

    Dma();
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
    // A run of byte items that a peripheral moves itself, with the result serve() would
    // give item by item: on the channel that serves `request`, to or from the data
    // register at `periph`, at most `most` items and none that would set a flag (half
    // transfer, complete: those go through serve()). `memory` is the run's bytes (one byte
    // when the memory address does not increment); no items when the channel cannot run
    // so. burst_done() then counts the items moved.
    struct Burst {
        uint8_t* memory = nullptr;
        bool increment = false;
        uint32_t items = 0;
    };
    Burst burst(uint32_t request, uintptr_t periph, uint32_t most);
    void burst_done(uint32_t request, uint32_t items);
    // Peripheral data registers the channels may address.
    void add_register(uintptr_t address, std::function<uint8_t()> read, std::function<void(uint8_t)> write);
    // Peripherals with requests: asked to raise them again when a channel is enabled.
    void add_requester(std::function<void()> pump);

    // The map from bus addresses to bytes (host addresses by default).
    void set_bus_memory(BusMemory map);

    uint64_t items_moved = 0;

private:
    bool clocked(uint32_t controller);
    void complete(uint32_t controller, uint32_t channel, uint32_t flag);
    void set_ccr(uint32_t controller, uint32_t channel, uint32_t value);
    bool serve_channel(uint32_t controller, uint32_t channel);
    // The channel serve() would use first for `request`, when it can (else null).
    Channel* routed(uint32_t request, uint32_t& controller, uint32_t& channel);
    struct Register {
        uintptr_t address;
        std::function<uint8_t()> read;
        std::function<void(uint8_t)> write;
    };
    const Register* find(uintptr_t address) const;

    struct Register;
    std::array<std::array<Channel, 7>, 2> channels_{};
    // Per channel: its peripheral register, looked up when it is enabled.
    std::array<std::array<const Register*, 7>, 2> channel_register_{};
    // Enabled channels, one bit per channel (bit 0 = channel 1).
    std::array<uint32_t, 2> enabled_{};
    // Per request line: the first enabled channel on it (controller * 8 + channel), or 0.
    static constexpr size_t kRequests = 128;
    std::array<uint8_t, kRequests> route_{};
    void update_routes();
    std::array<uint32_t, 2> isr_{};
    BusMemory memory_;
    std::vector<Register> registers_;
    std::vector<std::function<void()>> requesters_;
    bool pumping_ = false;
};

inline Dma& dma() {
    static Dma instance;
    return instance;
}

} // namespace sim
