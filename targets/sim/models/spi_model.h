// SPI peripherals of the simulated device and the devices on their bus. The peripheral
// has the register behaviour the driver relies on: 4-byte transmit and receive FIFOs for
// 8-bit frames, TXE / RXNE (with the receive threshold) / BSY / OVR / MODF, the FIFO levels,
// and the DMA requests. A byte takes 8 clock periods of the configured rate (peripheral
// clock / divider) in virtual time; when it has been shifted, it is exchanged with the
// device whose chip-select pin is low. Without one (or with the data pins not in the SPI
// alternate function) nothing is exchanged and 0xFF is received.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "chip_bus.h"
#include "dma_model.h"
#include "gpio_model.h"
#include "rcc_model.h"
#include "vcpu.h"

namespace sim {

// A chip on an SPI bus, behind a chip-select pin (active low).
class SpiDevice {
public:
    virtual ~SpiDevice() = default;
    // The chip-select line went low (true) or high (false).
    virtual void select(bool selected) { (void)selected; }
    // One byte shifted while selected: returns what the device puts on MISO.
    virtual uint8_t exchange(uint8_t mosi) = 0;
    // Bytes shifted back to back while nothing else can happen (byte i ends at `first` +
    // i * `cycles`, no other event falls due): the device answers as many of them as it can
    // in one go, exactly as exchange() would one by one, and returns how many. It may only
    // take bytes whose exchange schedules and raises nothing; 0 leaves them to exchange().
    virtual size_t exchange_span(const uint8_t* mosi, uint8_t* miso, size_t n, uint64_t first, uint64_t cycles) {
        (void)mosi, (void)miso, (void)n, (void)first, (void)cycles;
        return 0;
    }
};

// CR1 / CR2 / SR bits, from the chip's register description.
namespace spi_reg {
namespace d = chip::spi;
inline constexpr uint16_t CR1_CPHA = d::CR1.bit("CPHA"), CR1_CPOL = d::CR1.bit("CPOL"), CR1_MSTR = d::CR1.bit("MSTR"),
                          CR1_BR_SHIFT = d::CR1.pos("BR"), CR1_BR_MASK = d::CR1.bit("BR"), CR1_SPE = d::CR1.bit("SPE"),
                          CR1_LSBFIRST = d::CR1.bit("LSBFIRST"), CR1_SSI = d::CR1.bit("SSI"), CR1_SSM = d::CR1.bit("SSM"),
                          CR1_RXONLY = d::CR1.bit("RXONLY"), CR1_CRCEN = d::CR1.bit("CRCEN");
inline constexpr uint16_t CR2_RXDMAEN = d::CR2.bit("RXDMAEN"), CR2_TXDMAEN = d::CR2.bit("TXDMAEN"),
                          CR2_SSOE = d::CR2.bit("SSOE"), CR2_DS_SHIFT = d::CR2.pos("DS"), CR2_DS_MASK = d::CR2.bit("DS"),
                          CR2_FRXTH = d::CR2.bit("FRXTH");
inline constexpr uint16_t SR_RXNE = d::SR.bit("RXNE"), SR_TXE = d::SR.bit("TXE"), SR_MODF = d::SR.bit("MODF"),
                          SR_OVR = d::SR.bit("OVR"), SR_BSY = d::SR.bit("BSY"), SR_FRLVL_SHIFT = d::SR.pos("FRLVL"),
                          SR_FTLVL_SHIFT = d::SR.pos("FTLVL");
inline constexpr uint16_t CR2_RESET = d::CR2.reset;
} // namespace spi_reg

class Spi {
public:
    struct Wiring {
        Pin sck, mosi, miso;
        uint8_t alternate;
    };
    Spi(const Peripheral& clock, bool on_apb2, uintptr_t data_address, uint32_t dma_rx, uint32_t dma_tx,
        Wiring wiring);

    // Register side.
    void write_cr1(uint16_t value);
    uint16_t cr1();
    void write_cr2(uint16_t value);
    uint16_t cr2();
    uint16_t sr();   // reading it completes the overrun clear after a data read
    void write_dr(uint8_t value);
    uint8_t read_dr();
    uintptr_t data_address() const { return data_address_; }
    // When the status will next change (kNever: not by itself).
    uint64_t next_change() const;

    // Board side.
    void attach(SpiDevice* device, Pin chip_select);
    void detach(SpiDevice* device);
    // SCK rate with the current configuration and peripheral clock.
    uint64_t clock_hz() const;
    uint64_t byte_cycles() const;
    uint8_t mode() const { return static_cast<uint8_t>(cr1_ & 3); } // CPOL << 1 | CPHA
    bool lsb_first() const { return cr1_ & spi_reg::CR1_LSBFIRST; }

    // Counters for tests and reports.
    uint64_t bytes_shifted = 0;
    uint64_t bytes_lost = 0; // written into a full transmit FIFO

    // DMA side: served by the DMA model through the requests.
    void service_dma();

private:
    static constexpr size_t kFifo = 4;
    // A FIFO of at most kFifo bytes.
    class Fifo {
    public:
        size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }
        void clear() { size_ = 0; }
        void push_back(uint8_t b) { bytes_[(head_ + size_++) % kFifo] = b; }
        uint8_t pop_front() {
            uint8_t b = bytes_[head_];
            head_ = (head_ + 1) % kFifo;
            size_--;
            return b;
        }
        uint8_t at(size_t i) const { return bytes_[(head_ + i) % kFifo]; }

    private:
        std::array<uint8_t, kFifo> bytes_{};
        size_t head_ = 0, size_ = 0;
    };
    bool respond() {
        if(rcc().clocked(clock_)) return true;
        rcc().note_unclocked_access(clock_);
        return false;
    }
    void reset();
    void start_next();
    void shift_done();
    static void shift_done_event(void* spi);
    void finish_shift(SpiDevice* device, bool miso_wired);
    bool run_burst(SpiDevice* device, bool miso_wired);
    uint32_t run_span(SpiDevice* device, bool miso_wired, const Dma::Burst& rx, const Dma::Burst& tx, uint32_t done,
                      uint32_t most);
    SpiDevice* selected() const;
    bool wired() const;

    Peripheral clock_;
    bool on_apb2_;
    uintptr_t data_address_;
    uint32_t dma_rx_, dma_tx_;
    Wiring wiring_;
    uint16_t cr1_ = 0, cr2_ = spi_reg::CR2_RESET;
    bool modf_ = false, ovr_ = false, ovr_read_dr_ = false;
    Fifo tx_, rx_;
    bool shifting_ = false;
    uint8_t shift_byte_ = 0;
    uint64_t shift_end_ = 0;
    vcpu::EventId shift_event_ = 0;
    bool in_dma_ = false;
    // Inside shift_done the next byte's end is not scheduled at once: when nothing else
    // can happen before it, the same event goes on to it.
    bool in_shift_done_ = false, next_unscheduled_ = false;
    // byte_cycles() for the configuration and clock tree it was worked out for.
    mutable uint64_t byte_cycles_ = 0, byte_cycles_clocks_ = 0;
    mutable uint16_t byte_cycles_bits_ = 0xFFFF;
    struct Attached {
        SpiDevice* device;
        Pin cs;
        int watch;
    };
    std::vector<Attached> devices_;
};

inline Spi& spi1() {
    // SPI1 is not wired to anything on this board; its pins are only for completeness.
    static Spi instance(periph::Spi1, true, chip::spi::kSpi1.base + chip::spi::DR.offset, 6, 7,
                        {{Port::A, 5}, {Port::A, 7}, {Port::A, 6}, 5});
    return instance;
}

inline Spi& spi2() {
    // The board's "D" bus: SCK PD1, MOSI PB15, MISO PC2, alternate function 5.
    static Spi instance(periph::Spi2, false, chip::spi::kSpi2.base + chip::spi::DR.offset, 8, 9,
                        {{Port::D, 1}, {Port::B, 15}, {Port::C, 2}, 5});
    return instance;
}

} // namespace sim
