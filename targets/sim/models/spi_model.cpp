#include "spi_model.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dma_model.h"

namespace sim {

using namespace spi_reg;

namespace {

// Swaps nibbles, then bit pairs, then single bits: 0x01 becomes 0x10, 0x40 and finally 0x80.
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
    // These callbacks hold this, so the object must stay at its address for as long as the clock
    // and DMA models can call them.
    rcc().on_reset(clock_, [this] { reset(); });
    dma().add_register(data_address_, [this] { return read_dr(); }, [this](uint8_t v) { write_dr(v); });
    dma().add_requester([this] { service_dma(); });
}

void Spi::reset() {
    vcpu::cancel(shift_event_);
    next_unscheduled_ = false;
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
    const uint16_t bits_key = static_cast<uint16_t>((cr1_ & CR1_BR_MASK) | (cr2_ & CR2_DS_MASK));
    const uint64_t clocks = rcc().clock_generation();
    // The cached length holds only for the same baud and frame-size bits under the same clock
    // generation. While the clocks are changing the generation identifies no fixed rate, so the
    // value is worked out afresh.
    if(bits_key == byte_cycles_bits_ && clocks == byte_cycles_clocks_ && clocks != Rcc::kClocksChanging)
        return byte_cycles_;
    uint64_t pclk = on_apb2_ ? rcc().pclk2_hz() : rcc().pclk1_hz();
    uint64_t divider = 2u << ((cr1_ & CR1_BR_MASK) >> CR1_BR_SHIFT);
    uint64_t bits = ((cr2_ & CR2_DS_MASK) >> CR2_DS_SHIFT) + 1;
    // Rounded up to whole core cycles. With 8 bits, a divider of 8 and a bus clock of half the
    // core clock, a byte takes 8 * 8 * 2 = 128 cycles.
    byte_cycles_ = (bits * divider * vcpu::kCoreHz + pclk - 1) / pclk;
    byte_cycles_bits_ = bits_key;
    byte_cycles_clocks_ = clocks;
    return byte_cycles_;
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
    // Disabling drops the byte in the shifter and those queued behind it, but received bytes stay
    // readable.
    if(was_enabled && !enabled) {
        vcpu::cancel(shift_event_);
        next_unscheduled_ = false;
        shifting_ = false;
        tx_.clear();
    }
    if(enabled && !was_enabled) {
        if(((cr2_ & CR2_DS_MASK) >> CR2_DS_SHIFT) != 7)
            std::fprintf(stderr, "sim: %s enabled with frames other than 8 bits (not modelled)\n", clock_.name);
        // Bytes written while the peripheral was disabled are still in the FIFO and start moving
        // now.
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
    // The level field has two bits, so a full FIFO of four reads as 3.
    return static_cast<uint16_t>(n >= 3 ? 3 : n);
}

uint16_t Spi::sr() {
    if(!respond()) return 0;
    // An overrun clears in two steps: a data register read while it is set, then this status read,
    // whose result already shows it gone.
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
    return rx_.pop_front();
}

uint64_t Spi::next_change() const {
    return shifting_ ? shift_end_ : kNever;
}

void Spi::start_next() {
    if(!(cr1_ & CR1_SPE) || !(cr1_ & CR1_MSTR) || shifting_ || tx_.empty()) return;
    shift_byte_ = tx_.pop_front();
    shifting_ = true;
    shift_end_ = vcpu::now() + byte_cycles();
    if(in_shift_done_) {
        next_unscheduled_ = true;
    } else {
        shift_event_ = vcpu::schedule_at(shift_end_, &Spi::shift_done_event, this);
    }
    service_dma();
}

bool Spi::wired() const {
    return in_function(wiring_.sck, wiring_.alternate) && in_function(wiring_.mosi, wiring_.alternate);
}

// Chip selects are active low. If several are low, the device attached first takes the exchange.
SpiDevice* Spi::selected() const {
    for(const auto& a : devices_)
        if(!gpio().level(a.cs)) return a.device;
    return nullptr;
}

void Spi::shift_done_event(void* spi) {
    static_cast<Spi*>(spi)->shift_done();
}

void Spi::shift_done() {
    // A transfer of many bytes (a DMA block) runs here byte by byte at each byte's own
    // time, without an event per byte while nothing else is due.
    in_shift_done_ = true;
    // Pins and chip selects change only when code runs or at an event: not on the way.
    SpiDevice* device = wired() ? selected() : nullptr;
    const bool miso_wired = device && in_function(wiring_.miso, wiring_.alternate);
    for(;;) {
        if(!run_burst(device, miso_wired)) finish_shift(device, miso_wired);
        if(!next_unscheduled_) break;
        next_unscheduled_ = false;
        if(vcpu::advance_inline(shift_end_)) continue;
        shift_event_ = vcpu::schedule_at(shift_end_, &Spi::shift_done_event, this);
        break;
    }
    in_shift_done_ = false;
}

// The device sees the byte even if MISO is not wired; the master then receives 0xFF. On a full
// receive FIFO the new byte is lost and the older ones are kept.
void Spi::finish_shift(SpiDevice* device, bool miso_wired) {
    shifting_ = false;
    bytes_shifted++;
    uint8_t received = 0xFF;
    if(device) {
        uint8_t on_wire = lsb_first() ? reverse_bits(shift_byte_) : shift_byte_;
        uint8_t miso = device->exchange(on_wire);
        if(miso_wired) received = lsb_first() ? reverse_bits(miso) : miso;
    }
    if(rx_.size() >= kFifo) {
        ovr_ = true;
    } else {
        rx_.push_back(received);
    }
    start_next();
    service_dma();
}

// A full-duplex DMA transfer in its steady state: the shifter and a transmit FIFO of three
// bytes fed by one channel, every received byte taken at once by the other. Until either
// channel nears a flag, each byte's end (at its own time) only exchanges the byte with the
// device and moves one byte each way: done here in a run, with what finish_shift() and
// the DMA model would do byte by byte. False when the transfer is not in that state.
bool Spi::run_burst(SpiDevice* device, bool miso_wired) {
    constexpr uint16_t kDuplexDma = CR2_RXDMAEN | CR2_TXDMAEN | CR2_FRXTH;
    if((cr2_ & kDuplexDma) != kDuplexDma || !(cr1_ & CR1_SPE) || !(cr1_ & CR1_MSTR) || !shifting_ ||
       !rx_.empty() || tx_.size() != kFifo - 1 || !rcc().clocked(clock_) ||
       rcc().clock_generation() == Rcc::kClocksChanging)
        return false;
    const Dma::Burst rx = dma().burst(dma_rx_, data_address_, UINT32_MAX);
    const Dma::Burst tx = rx.items ? dma().burst(dma_tx_, data_address_, rx.items) : Dma::Burst{};
    if(!tx.items) return false;
    const uint32_t items = tx.items;
    const uint64_t cycles = byte_cycles();
    const bool lsb = lsb_first();
    uint32_t done = 0;
    while(done < items) {
        if(done > 0 && !vcpu::advance_inline(shift_end_)) break;
        const uint32_t spanned = run_span(device, miso_wired, rx, tx, done, items - done);
        if(spanned) {
            done += spanned;
            continue;
        }
        bytes_shifted++;
        uint8_t received = 0xFF;
        if(device) {
            const uint8_t miso = device->exchange(lsb ? reverse_bits(shift_byte_) : shift_byte_);
            if(miso_wired) received = lsb ? reverse_bits(miso) : miso;
        }
        rx.memory[rx.increment ? done : 0] = received;
        shift_byte_ = tx_.pop_front();
        tx_.push_back(tx.memory[tx.increment ? done : 0]);
        shift_end_ = vcpu::now() + cycles;
        done++;
    }
    dma().burst_done(dma_rx_, done);
    dma().burst_done(dma_tx_, done);
    next_unscheduled_ = true;
    return true;
}

// Bytes of a burst up to the next thing that can happen, handed to the device at once: the
// shifter's byte, the transmit FIFO's and then the channel's, each at its own time. The
// clock ends at the last byte's end, as byte by byte. 0: the device takes them one by one.
uint32_t Spi::run_span(SpiDevice* device, bool miso_wired, const Dma::Burst& rx, const Dma::Burst& tx, uint32_t done,
                       uint32_t most) {
    constexpr uint32_t kSpan = 256;
    const uint64_t start = vcpu::now(), cycles = byte_cycles();
    uint64_t last = 0;
    if(most < 2 || !vcpu::inline_limit(last)) return 0;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>({most, kSpan, (last - start) / cycles + 1}));
    if(n < 2) return 0;
    const bool lsb = lsb_first();
    // What goes out: the byte in the shifter, the FIFO's three, then the channel's.
    std::array<uint8_t, kSpan + kFifo> out;
    out[0] = shift_byte_;
    for(size_t i = 0; i < kFifo - 1; i++) out[1 + i] = tx_.at(i);
    if(tx.increment) std::memcpy(out.data() + kFifo, tx.memory + done, n);
    else std::memset(out.data() + kFifo, tx.memory[0], n);
    std::array<uint8_t, kSpan> wire, in;
    if(lsb)
        for(uint32_t i = 0; i < n; i++) wire[i] = reverse_bits(out[i]);
    uint32_t m = n;
    if(device) m = static_cast<uint32_t>(device->exchange_span(lsb ? wire.data() : out.data(), in.data(), n, start, cycles));
    if(m == 0) return 0;
    if(!device || !miso_wired) std::memset(in.data(), 0xFF, m);
    else if(lsb)
        for(uint32_t i = 0; i < m; i++) in[i] = reverse_bits(in[i]);
    if(rx.increment) std::memcpy(rx.memory + done, in.data(), m);
    else rx.memory[0] = in[m - 1];
    bytes_shifted += m;
    shift_byte_ = out[m];
    tx_.clear();
    for(size_t i = 0; i < kFifo - 1; i++) tx_.push_back(out[m + 1 + i]);
    const uint64_t end = start + (m - 1) * cycles;
    if(m > 1 && !vcpu::advance_inline(end)) std::abort(); // inside the limit: cannot fail
    shift_end_ = end + cycles;
    return m;
}

void Spi::service_dma() {
    // Serving a transmit request can lead back here through write_dr() and start_next(). The
    // nested call returns at once, and the outer loop repeats until neither channel moves a byte.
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
    // The watch reports later changes, so a select that is already low has to be passed on here.
    if(!gpio().level(chip_select)) device->select(true);
}

void Spi::detach(SpiDevice* device) {
    // The watch ids live in the records, so the watches must go before the records are erased.
    for(const auto& a : devices_)
        if(a.device == device) gpio().unwatch(a.watch);
    std::erase_if(devices_, [device](const Attached& a) { return a.device == device; });
}

} // namespace sim
