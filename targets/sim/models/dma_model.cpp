#include "dma_model.h"

#include <cstdio>

#include "rcc_model.h"
#include "vcpu.h"

namespace sim {

using namespace dma_reg;

namespace {

int32_t irqn_of(uint32_t controller, uint32_t channel) {
    return static_cast<int32_t>(controller == 0 ? 10 + channel : 54 + channel);
}

} // namespace

Dma::Channel& Dma::channel(uint32_t controller, uint32_t channel) {
    return channels_[controller & 1][(channel - 1) % 7];
}

bool Dma::clocked(uint32_t controller) {
    const Peripheral& p = controller == 0 ? periph::Dma1 : periph::Dma2;
    if(rcc().clocked(p)) return true;
    rcc().note_unclocked_access(p);
    return false;
}

void Dma::write_ccr(uint32_t controller, uint32_t ch, uint32_t value) {
    if(!clocked(controller)) return;
    Channel& c = channel(controller, ch);
    bool enabling = !(c.ccr & CCR_EN) && (value & CCR_EN);
    if(enabling) {
        c.pa = c.cpar;
        c.ma = c.cmar;
        c.reload = c.cndtr;
        if(((value >> CCR_PSIZE_SHIFT) & 3) || ((value >> CCR_MSIZE_SHIFT) & 3))
            std::fprintf(stderr, "sim: DMA%u channel %u: only byte-wide items are modelled\n", controller + 1, ch);
    }
    c.ccr = value;
    if(enabling && c.cndtr && !pumping_) {
        pumping_ = true;
        for(auto& pump : requesters_) pump();
        pumping_ = false;
    }
}

void Dma::write_cndtr(uint32_t controller, uint32_t ch, uint32_t value) {
    if(!clocked(controller)) return;
    Channel& c = channel(controller, ch);
    if(!(c.ccr & CCR_EN)) c.cndtr = value & 0xFFFF;
}

void Dma::write_cpar(uint32_t controller, uint32_t ch, uintptr_t value) {
    if(!clocked(controller)) return;
    Channel& c = channel(controller, ch);
    if(!(c.ccr & CCR_EN)) c.cpar = value;
}

void Dma::write_cmar(uint32_t controller, uint32_t ch, uintptr_t value) {
    if(!clocked(controller)) return;
    Channel& c = channel(controller, ch);
    if(!(c.ccr & CCR_EN)) c.cmar = value;
}

void Dma::write_request(uint32_t controller, uint32_t ch, uint32_t request) {
    if(!rcc().clocked(periph::Dmamux1)) {
        rcc().note_unclocked_access(periph::Dmamux1);
        return;
    }
    channel(controller, ch).request = request;
}

uint32_t Dma::isr(uint32_t controller) {
    return clocked(controller) ? isr_[controller & 1] : 0;
}

void Dma::write_ifcr(uint32_t controller, uint32_t value) {
    if(!clocked(controller)) return;
    isr_[controller & 1] &= ~value;
}

const Dma::Register* Dma::find(uintptr_t address) const {
    for(const auto& r : registers_)
        if(r.address == address) return &r;
    return nullptr;
}

void Dma::complete(uint32_t controller, uint32_t ch, uint32_t flag) {
    isr_[controller] |= (flag | ISR_GIF) << ((ch - 1) * 4);
    Channel& c = channel(controller, ch);
    uint32_t enable = flag == ISR_TCIF ? CCR_TCIE : flag == ISR_HTIF ? CCR_HTIE : CCR_TEIE;
    if(c.ccr & enable) vcpu::set_pending(vcpu::exception_of_irq(irqn_of(controller, ch)));
}

bool Dma::serve(uint32_t request) {
    if(!rcc().clocked(periph::Dmamux1)) return false;
    for(uint32_t controller = 0; controller < 2; controller++) {
        const Peripheral& p = controller == 0 ? periph::Dma1 : periph::Dma2;
        if(!rcc().clocked(p)) continue;
        for(uint32_t ch = 1; ch <= 7; ch++) {
            Channel& c = channel(controller, ch);
            if(!(c.ccr & CCR_EN) || !c.cndtr || c.request != request) continue;
            const Register* reg = find(c.pa);
            if(!reg) {
                // No peripheral answers at that address: a transfer error disables the channel.
                c.ccr &= ~CCR_EN;
                complete(controller, ch, ISR_TEIF);
                return false;
            }
            if(c.ccr & CCR_DIR) {
                reg->write(*reinterpret_cast<const volatile uint8_t*>(c.ma));
            } else {
                *reinterpret_cast<volatile uint8_t*>(c.ma) = reg->read();
            }
            if(c.ccr & CCR_PINC) c.pa++;
            if(c.ccr & CCR_MINC) c.ma++;
            c.cndtr--;
            items_moved++;
            if(c.reload >= 2 && c.cndtr == c.reload / 2) complete(controller, ch, ISR_HTIF);
            if(!c.cndtr) {
                complete(controller, ch, ISR_TCIF);
                if(c.ccr & CCR_CIRC) {
                    c.cndtr = c.reload;
                    c.pa = c.cpar;
                    c.ma = c.cmar;
                }
            }
            return true;
        }
    }
    return false;
}

void Dma::add_register(uintptr_t address, std::function<uint8_t()> read, std::function<void(uint8_t)> write) {
    registers_.push_back({address, std::move(read), std::move(write)});
}

void Dma::add_requester(std::function<void()> pump) {
    requesters_.push_back(std::move(pump));
}

Dma& dma() {
    static Dma instance;
    return instance;
}

} // namespace sim
