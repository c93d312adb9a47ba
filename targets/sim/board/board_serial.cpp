// The serial ports USART1 and LPUART1.
#include "blocks.h"
#include "chip_serial.h"
#include "usart_model.h"

namespace sim::board {

namespace {

namespace ur = chip::usart;
constexpr uint32_t CR1_UE = ur::CR1.bit("UE"), CR1_RE = ur::CR1.bit("RE"), CR1_TE = ur::CR1.bit("TE"),
                   CR1_PCE = ur::CR1.bit("PCE"), CR1_M0 = ur::CR1.bit("M0"), CR1_M1 = ur::CR1.bit("M1"),
                   CR1_FIFOEN = ur::CR1.bit("FIFOEN");
constexpr uint32_t ISR_TC = ur::ISR.bit("TC"), ISR_TXE = ur::ISR.bit("TXE"), ISR_TEACK = ur::ISR.bit("TEACK"),
                   ISR_REACK = ur::ISR.bit("REACK");

class Usart : public Block {
public:
    explicit Usart(int index) : index_(index) {}

protected:
    bool read32(uint32_t offset, uint32_t& value) override {
        switch(offset) {
        case ur::CR1.offset: value = cr1_; return true;
        case ur::CR2.offset: value = cr2_; return true;
        case ur::CR3.offset: value = cr3_; return true;
        case ur::BRR.offset: value = usart_model::get_brr(index_); return true;
        case ur::ISR.offset:
            // Transmitter status: TXE/TXFNF and TC are polls of the shifting bytes.
            value = (usart_model::tx_room(index_) ? ISR_TXE : 0u) | (usart_model::tx_complete(index_) ? ISR_TC : 0u) |
                    (usart_model::te_ack(index_) ? ISR_TEACK : 0u) | (usart_model::re_ack(index_) ? ISR_REACK : 0u);
            return true;
        case ur::RDR.offset: value = 0; return true; // nothing is received
        case ur::PRESC.offset: value = presc_; return true;
        default: return false;
        }
    }
    bool write32(uint32_t offset, uint32_t value) override {
        switch(offset) {
        case ur::CR1.offset: {
            const uint32_t before = cr1_;
            if(!(before & CR1_UE)) {
                // Frame and FIFO bits are taken while the port is disabled.
                if(!(value & (CR1_M0 | CR1_M1 | CR1_PCE)) && !(cr2_ & ur::CR2.bit("STOP"))) usart_model::configure_8n1(index_);
                if(value & CR1_FIFOEN) usart_model::fifo_enable(index_);
            }
            usart_model::direction(index_, true, value & CR1_TE);
            usart_model::direction(index_, false, value & CR1_RE);
            if((value & CR1_UE) != (before & CR1_UE)) usart_model::set_enabled(index_, value & CR1_UE);
            cr1_ = value;
            return true;
        }
        case ur::CR2.offset: cr2_ = value; return true;
        case ur::CR3.offset:
            if(!(value & ur::CR3.bit("EIE"))) usart_model::error_irq_disable(index_);
            cr3_ = value;
            return true;
        case ur::BRR.offset: usart_model::set_brr(index_, value); return true;
        case ur::ICR.offset: return true;
        case ur::TDR.offset: usart_model::write(index_, static_cast<uint8_t>(value)); return true;
        case ur::PRESC.offset:
            presc_ = value & ur::PRESC.writable;
            usart_model::set_prescaler(index_, presc_);
            return true;
        default: return false;
        }
    }
    bool write_narrow(uint32_t offset, unsigned, uint32_t value) override {
        if(offset != ur::TDR.offset) return false; // TDR takes byte writes
        usart_model::write(index_, static_cast<uint8_t>(value));
        return true;
    }

private:
    int index_;
    uint32_t cr1_ = ur::CR1.reset, cr2_ = ur::CR2.reset, cr3_ = ur::CR3.reset, presc_ = ur::PRESC.reset;
};

} // namespace

void add_serial_blocks(std::vector<Mapped>& out) {
    out.push_back({ur::kUsart1.base, ur::kUsart1.size, "USART1", std::make_unique<Usart>(0)});
    out.push_back({ur::kLpuart1.base, ur::kLpuart1.size, "LPUART1", std::make_unique<Usart>(1)});
}

} // namespace sim::board
