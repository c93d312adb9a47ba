#include "spi_model.h"

#include <algorithm>
#include <cstdio>

#include "dma_model.h"

namespace sim {

using namespace spi_reg;

namespace {

uint8_t reverse_bits(uint8_t b) {
    b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

bool in_function(Pin pin, uint8_t alternate) {
    const auto& s = gpio().state(pin);
    return s.mode == PinMode::Alternate && s.alternate == alternate;
}

} // namespace

Spi::Spi(const Peripheral& clock, bool on_apb2, uintptr_t data_address, uint32_t dma_rx, uint32_t dma_tx,
         Wiring wiring)
    : clock_(clock), on_apb2_(on_apb2), data_address_(data_address), dma_rx_(dma_rx), dma_tx_(dma_tx),
      wiring_(wiring) {
    rcc().on_reset(clock_, [this] { reset(); });
    dma().add_register(data_address_, [this] { return read_dr(); }, [this](uint8_t v) { write_dr(v); });
    dma().add_requester([this] { service_dma(); });
}

bool Spi::respond() {
    if(rcc().clocked(clock_)) return true;
    rcc().note_unclocked_access(clock_);
    return false;
}

void Spi::reset() {
    vcpu::cancel(shift_event_);
    cr1_ = 0;
    cr2_ = CR2_RESET;
    modf_ = ovr_ = ovr_read_dr_ = false;
    tx_.clear();
    rx_.clear();
    shifting_ = false;
}

uint64_t Spi::clock_hz() const {
    uint64_t pclk = on_apb2_ ? rcc().pclk2_hz() : rcc().pclk1_hz();
    uint32_t divider = 2u << ((cr1_ & CR1_BR_MASK) >> CR1_BR_SHIFT);
    return pclk / divider;
}

uint64_t Spi::byte_cycles() const {
    uint64_t pclk = on_apb2_ ? rcc().pclk2_hz() : rcc().pclk1_hz();
    uint64_t divider = 2u << ((cr1_ & CR1_BR_MASK) >> CR1_BR_SHIFT);
    uint64_t bits = ((cr2_ & CR2_DS_MASK) >> CR2_DS_SHIFT) + 1;
    return (bits * divider * vcpu::kCoreHz + pclk - 1) / pclk;
}

void Spi::write_cr1(uint16_t value) {
    if(!respond()) return;
    bool was_enabled = cr1_ & CR1_SPE;
    cr1_ = value;
    bool enabled = cr1_ & CR1_SPE;
    if(enabled && (cr1_ & CR1_MSTR) && (cr1_ & CR1_SSM) && !(cr1_ & CR1_SSI)) {
        // A master whose internal slave select is low sees another master: mode fault.
        modf_ = true;
        cr1_ &= static_cast<uint16_t>(~(CR1_SPE | CR1_MSTR));
        enabled = false;
    }
    if(was_enabled && !enabled) {
        vcpu::cancel(shift_event_);
        shifting_ = false;
        tx_.clear();
    }
    if(enabled && !was_enabled) {
        if(((cr2_ & CR2_DS_MASK) >> CR2_DS_SHIFT) != 7)
            std::fprintf(stderr, "sim: %s enabled with frames other than 8 bits (not modelled)\n", clock_.name);
        start_next();
        service_dma();
    }
}

uint16_t Spi::cr1() {
    return respond() ? cr1_ : 0;
}

void Spi::write_cr2(uint16_t value) {
    if(!respond()) return;
    cr2_ = value;
    service_dma();
}

uint16_t Spi::cr2() {
    return respond() ? cr2_ : 0;
}

static uint16_t fifo_level_bits(size_t n) {
    return static_cast<uint16_t>(n >= 3 ? 3 : n);
}

uint16_t Spi::sr() {
    if(!respond()) return 0;
    if(ovr_ && ovr_read_dr_) {
        ovr_ = false;
        ovr_read_dr_ = false;
    }
    uint16_t v = 0;
    size_t threshold = (cr2_ & CR2_FRXTH) ? 1 : 2;
    if(rx_.size() >= threshold) v |= SR_RXNE;
    if(tx_.size() <= kFifo / 2) v |= SR_TXE;
    if(modf_) v |= SR_MODF;
    if(ovr_) v |= SR_OVR;
    if((cr1_ & CR1_SPE) && (shifting_ || !tx_.empty())) v |= SR_BSY;
    v |= static_cast<uint16_t>(fifo_level_bits(rx_.size()) << SR_FRLVL_SHIFT);
    v |= static_cast<uint16_t>(fifo_level_bits(tx_.size()) << SR_FTLVL_SHIFT);
    return v;
}

void Spi::write_dr(uint8_t value) {
    if(!respond()) return;
    if(tx_.size() >= kFifo) {
        bytes_lost++;
        return;
    }
    tx_.push_back(value);
    start_next();
}

uint8_t Spi::read_dr() {
    if(!respond()) return 0;
    if(ovr_) ovr_read_dr_ = true;
    if(rx_.empty()) return 0;
    uint8_t v = rx_.front();
    rx_.pop_front();
    return v;
}

uint64_t Spi::next_change() const {
    return shifting_ ? shift_end_ : kNever;
}

void Spi::start_next() {
    if(!(cr1_ & CR1_SPE) || !(cr1_ & CR1_MSTR) || shifting_ || tx_.empty()) return;
    shift_byte_ = tx_.front();
    tx_.pop_front();
    shifting_ = true;
    shift_end_ = vcpu::now() + byte_cycles();
    shift_event_ = vcpu::schedule_at(shift_end_, [this] { shift_done(); });
    service_dma();
}

bool Spi::wired() const {
    return in_function(wiring_.sck, wiring_.alternate) && in_function(wiring_.mosi, wiring_.alternate);
}

SpiDevice* Spi::selected() const {
    for(const auto& a : devices_)
        if(!gpio().level(a.cs)) return a.device;
    return nullptr;
}

void Spi::shift_done() {
    shifting_ = false;
    bytes_shifted++;
    uint8_t received = 0xFF;
    SpiDevice* device = wired() ? selected() : nullptr;
    if(device) {
        uint8_t on_wire = lsb_first() ? reverse_bits(shift_byte_) : shift_byte_;
        uint8_t miso = device->exchange(on_wire);
        if(in_function(wiring_.miso, wiring_.alternate)) received = lsb_first() ? reverse_bits(miso) : miso;
    }
    if(rx_.size() >= kFifo) {
        ovr_ = true;
    } else {
        rx_.push_back(received);
    }
    start_next();
    service_dma();
}

void Spi::service_dma() {
    if(in_dma_) return;
    in_dma_ = true;
    for(bool progress = true; progress;) {
        progress = false;
        if(!rcc().clocked(clock_)) break;
        size_t threshold = (cr2_ & CR2_FRXTH) ? 1 : 2;
        if((cr2_ & CR2_RXDMAEN) && rx_.size() >= threshold && dma().serve(dma_rx_)) progress = true;
        if((cr2_ & CR2_TXDMAEN) && tx_.size() <= kFifo / 2 && dma().serve(dma_tx_)) progress = true;
    }
    in_dma_ = false;
}

void Spi::attach(SpiDevice* device, Pin chip_select) {
    int id = gpio().watch(chip_select, [device](bool level) { device->select(!level); });
    devices_.push_back({device, chip_select, id});
    if(!gpio().level(chip_select)) device->select(true);
}

void Spi::detach(SpiDevice* device) {
    for(const auto& a : devices_)
        if(a.device == device) gpio().unwatch(a.watch);
    std::erase_if(devices_, [device](const Attached& a) { return a.device == device; });
}

Spi& spi1() {
    // SPI1 is not wired to anything on this board; its pins are only for completeness.
    static Spi instance(periph::Spi1, true, 0x4001300Cu, 6, 7,
                        {{Port::A, 5}, {Port::A, 7}, {Port::A, 6}, 5});
    return instance;
}

Spi& spi2() {
    // The board's "D" bus: SCK PD1, MOSI PB15, MISO PC2, alternate function 5.
    static Spi instance(periph::Spi2, false, 0x4000380Cu, 8, 9,
                        {{Port::D, 1}, {Port::B, 15}, {Port::C, 2}, 5});
    return instance;
}

} // namespace sim
