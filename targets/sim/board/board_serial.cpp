// The serial ports USART1 and LPUART1.
#include "blocks.h"
#include "usart_model.h"

namespace sim::board {

namespace {

// Connects the registers of both serial ports to usart_model, which does the sending and keeps the
// baud rate. One class serves both, told apart by an index. Control words are stored for reading
// back, and a write passes on only what the model needs. CR2 has to be written before CR1, because
// the frame format is judged from both when CR1 is written with the port still disabled.
constexpr uint32_t CR1_UE = 1u << 0, CR1_RE = 1u << 2, CR1_TE = 1u << 3, CR1_PCE = 1u << 10, CR1_M0 = 1u << 12,
                   CR1_M1 = 1u << 28, CR1_FIFOEN = 1u << 29;
constexpr uint32_t ISR_TC = 1u << 6, ISR_TXE = 1u << 7, ISR_TEACK = 1u << 21, ISR_REACK = 1u << 22;
constexpr uint32_t CR3_EIE = 1u << 0;

class Usart : public Block {
public:
    explicit Usart(int index) : index_(index) {}

protected:
    bool read32(uint32_t offset, uint32_t& value) override {
        switch(offset) {
        case 0x00: value = cr1_; return true;
        case 0x04: value = cr2_; return true;
        case 0x08: value = cr3_; return true;
        case 0x0C: value = usart_model::get_brr(index_); return true;
        case 0x1C:
            // Transmitter status: TXE/TXFNF and TC are polls of the shifting bytes.
            value = (usart_model::tx_room(index_) ? ISR_TXE : 0u) | (usart_model::tx_complete(index_) ? ISR_TC : 0u) |
                    (usart_model::te_ack(index_) ? ISR_TEACK : 0u) | (usart_model::re_ack(index_) ? ISR_REACK : 0u);
            return true;
        case 0x24: value = 0; return true; // RDR: nothing is received
        case 0x2C: value = presc_; return true;
        default: return false;
        }
    }
    bool write32(uint32_t offset, uint32_t value) override {
        switch(offset) {
        case 0x00: {
            const uint32_t before = cr1_;
            // The old UE bit counts, so one write may configure and enable: 0x2000000D on a fresh
            // port selects 8N1, turns on the FIFO and both directions, then enables it.
            if(!(before & CR1_UE)) {
                // Frame and FIFO bits are taken while the port is disabled.
                if(!(value & (CR1_M0 | CR1_M1 | CR1_PCE)) && !(cr2_ & (3u << 12))) usart_model::configure_8n1(index_);
                if(value & CR1_FIFOEN) usart_model::fifo_enable(index_);
            }
            usart_model::direction(index_, true, value & CR1_TE);
            usart_model::direction(index_, false, value & CR1_RE);
            // Called only when UE changes, and after the frame and direction calls, so the port
            // starts fully set up.
            if((value & CR1_UE) != (before & CR1_UE)) usart_model::set_enabled(index_, value & CR1_UE);
            cr1_ = value;
            return true;
        }
        case 0x04: cr2_ = value; return true;
        case 0x08:
            // Only switching the error interrupt off reaches the model; the enable bit is just
            // stored.
            if(!(value & CR3_EIE)) usart_model::error_irq_disable(index_);
            cr3_ = value;
            return true;
        case 0x0C: usart_model::set_brr(index_, value); return true;
        case 0x20: return true; // ICR
        case 0x28: usart_model::write(index_, static_cast<uint8_t>(value)); return true;
        case 0x2C:
            presc_ = value & 0xFu;
            usart_model::set_prescaler(index_, presc_);
            return true;
        default: return false;
        }
    }
    // The access size is ignored and the low byte is sent, as for a 32-bit write to the same
    // register.
    bool write_narrow(uint32_t offset, unsigned, uint32_t value) override {
        if(offset != 0x28) return false; // TDR takes byte writes
        usart_model::write(index_, static_cast<uint8_t>(value));
        return true;
    }

private:
    // Port number in usart_model: 0 is USART1, 1 is LPUART1. The clock controller's bus_clock
    // calls use the same numbering.
    int index_;
    uint32_t cr1_ = 0, cr2_ = 0, cr3_ = 0, presc_ = 0;
};

} // namespace

void add_serial_blocks(std::vector<Mapped>& out) {
    out.push_back({0x40013800u, 0x400, "USART1", std::make_unique<Usart>(0)});
    out.push_back({0x40008000u, 0x400, "LPUART1", std::make_unique<Usart>(1)});
}

} // namespace sim::board
