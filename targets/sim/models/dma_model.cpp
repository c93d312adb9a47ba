/*
 * Moves bytes between registered peripheral registers and memory when a request line asks for it.
 * Enabling a channel latches its addresses and count and runs the registered pumps, so that
 * requests already waiting can be served. A requester then calls serve for one item, or burst
 * followed by burst_done for a run that raises no flag. Both find their channel through route_,
 * which must be rebuilt whenever an enable bit or a request selection changes. Flags gather in
 * isr_ and pend an interrupt where the channel enables it.
 */
#include "dma_model.h"

#include <algorithm>
#include <cstdio>

#include "rcc_model.h"
#include "vcpu.h"

namespace sim {

using namespace dma_reg;

namespace {

// Channels count from 1, so channel 1 gives 11 on the first controller and 55 on the second.
int32_t irqn_of(uint32_t controller, uint32_t channel) {
    return static_cast<int32_t>(controller == 0 ? 10 + channel : 54 + channel);
}

uint8_t* host_memory(uintptr_t address, size_t size, bool write) {
    (void)size;
    (void)write;
    return reinterpret_cast<uint8_t*>(address);
}

} // namespace

Dma::Dma() : memory_(host_memory) {}

void Dma::set_bus_memory(BusMemory map) {
    // An empty map restores the default, which uses bus addresses directly as host pointers.
    memory_ = map ? map : host_memory;
}

// Every change of ccr goes through here, which keeps the enabled_ mask and the routes in step with
// the EN bits.
void Dma::set_ccr(uint32_t controller, uint32_t ch, uint32_t value) {
    channels_[controller & 1][(ch - 1) % 7].ccr = value;
    const uint32_t bit = 1u << ((ch - 1) % 7);
    const uint32_t before = enabled_[controller & 1];
    if(value & CCR_EN) {
        enabled_[controller & 1] |= bit;
    } else {
        enabled_[controller & 1] &= ~bit;
    }
    if(enabled_[controller & 1] != before) update_routes();
}

void Dma::update_routes() {
    route_.fill(0);
    // Walks from the last channel to the first so that the lowest enabled one overwrites the
    // others and wins the line. An entry is controller * 8 + channel: channel 3 of the second
    // controller is 11, and 0 can mean no route because channels start at 1.
    for(uint32_t controller = 2; controller-- > 0;) {
        for(uint32_t ch = 7; ch >= 1; ch--) {
            const Channel& c = channels_[controller][ch - 1];
            if((enabled_[controller] & (1u << (ch - 1))) && c.request < kRequests)
                route_[c.request] = static_cast<uint8_t>(controller * 8 + ch);
        }
    }
}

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
        // Transfers advance these working copies, while cpar, cmar and the reload count keep the
        // programmed values for circular mode. Rewriting ccr with EN already set does not restart
        // them.
        c.pa = c.cpar;
        c.ma = c.cmar;
        c.reload = c.cndtr;
        // Other widths only give a warning; the channel is still enabled and moves single bytes.
        if(((value >> CCR_PSIZE_SHIFT) & 3) || ((value >> CCR_MSIZE_SHIFT) & 3))
            std::fprintf(stderr, "sim: DMA%u channel %u: only byte-wide items are modelled\n", controller + 1, ch);
    }
    set_ccr(controller, ch, value);
    if(enabling) channel_register_[controller & 1][(ch - 1) % 7] = find(c.pa);
    // The flag stops a channel enabled from within a pump from starting a nested round of pumps.
    if(enabling && c.cndtr && !pumping_) {
        pumping_ = true;
        for(auto& pump : requesters_) pump();
        pumping_ = false;
    }
}

void Dma::write_cndtr(uint32_t controller, uint32_t ch, uint32_t value) {
    if(!clocked(controller)) return;
    Channel& c = channel(controller, ch);
    // The count and both addresses are locked while the channel is enabled; software must clear EN
    // before it can program them again.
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
    update_routes();
}

uint32_t Dma::isr(uint32_t controller) {
    return clocked(controller) ? isr_[controller & 1] : 0;
}

void Dma::write_ifcr(uint32_t controller, uint32_t value) {
    if(!clocked(controller)) return;
    // Writing a one clears that flag, and zeros leave theirs alone.
    isr_[controller & 1] &= ~value;
}

const Dma::Register* Dma::find(uintptr_t address) const {
    for(const auto& r : registers_)
        if(r.address == address) return &r;
    return nullptr;
}

void Dma::complete(uint32_t controller, uint32_t ch, uint32_t flag) {
    // Each channel owns four bits, so channel 3 starts at bit 8. The flag is set even when its
    // interrupt is disabled, which lets software poll for it.
    isr_[controller] |= (flag | ISR_GIF) << ((ch - 1) * 4);
    Channel& c = channel(controller, ch);
    uint32_t enable = flag == ISR_TCIF ? CCR_TCIE : flag == ISR_HTIF ? CCR_HTIE : CCR_TEIE;
    if(c.ccr & enable) vcpu::set_pending(vcpu::exception_of_irq(irqn_of(controller, ch)));
}

Dma::Channel* Dma::routed(uint32_t request, uint32_t& controller, uint32_t& ch) {
    // The first enabled channel on the line serves it when it is clocked and has items
    // left; otherwise a later one may.
    if(request >= kRequests || !route_[request]) return nullptr;
    controller = route_[request] >> 3;
    ch = route_[request] & 7u;
    Channel& c = channels_[controller][ch - 1];
    if(!c.cndtr || !rcc().clocked(controller == 0 ? periph::Dma1 : periph::Dma2)) return nullptr;
    return &c;
}

// Offers a run of items that the requester may move itself, without passing through serve_channel.
// An empty result means it has to use serve. Channels that increment the peripheral address are
// excluded, since their register can change with each item.
Dma::Burst Dma::burst(uint32_t request, uintptr_t periph, uint32_t most) {
    Burst b;
    uint32_t controller = 0, ch = 0;
    Channel* c = rcc().clocked(periph::Dmamux1) ? routed(request, controller, ch) : nullptr;
    const Register* reg = c ? channel_register_[controller][ch - 1] : nullptr;
    if(!reg || reg->address != periph || (c->ccr & CCR_PINC)) return b;
    // Items before the one that reaches half transfer or completes.
    uint32_t items = c->cndtr - 1;
    // With a reload of 8 and 8 left, the run is 3 items; serving the next one brings the count to
    // 4 and raises half transfer. From 4 the run is again 3, leaving the last item to raise
    // completion.
    if(c->reload >= 2 && c->cndtr > c->reload / 2) items = c->cndtr - c->reload / 2 - 1;
    items = std::min(items, most);
    b.increment = c->ccr & CCR_MINC;
    // A fixed memory address needs just one byte mapped. If the map returns null the burst stays
    // empty, and the error is left for serve to report.
    b.memory = items ? memory_(c->ma, b.increment ? items : 1, !(c->ccr & CCR_DIR)) : nullptr;
    if(b.memory) b.items = items;
    return b;
}

// Books items already moved and raises no flags, so items must not exceed what the preceding burst
// granted.
void Dma::burst_done(uint32_t request, uint32_t items) {
    uint32_t controller = 0, ch = 0;
    Channel* c = routed(request, controller, ch);
    if(!c || !items) return;
    if(c->ccr & CCR_MINC) c->ma += items;
    c->cndtr -= items;
    items_moved += items;
}

bool Dma::serve(uint32_t request) {
    if(!rcc().clocked(periph::Dmamux1)) return false;
    uint32_t controller = 0, ch = 0;
    if(routed(request, controller, ch)) return serve_channel(controller, ch);
    // The routed channel may be out of items or unclocked while another enabled channel selects
    // the same request, so all enabled channels are searched in priority order.
    for(uint32_t controller = 0; controller < 2; controller++) {
        const Peripheral& p = controller == 0 ? periph::Dma1 : periph::Dma2;
        if(!enabled_[controller] || !rcc().clocked(p)) continue;
        // Each round takes the lowest set bit and then clears it.
        for(uint32_t bits = enabled_[controller]; bits; bits &= bits - 1) {
            const uint32_t ch = static_cast<uint32_t>(__builtin_ctz(bits)) + 1;
            const Channel& c = channel(controller, ch);
            if(c.cndtr && c.request == request) return serve_channel(controller, ch);
        }
    }
    return false;
}

bool Dma::serve_channel(uint32_t controller, uint32_t ch) {
    Channel& c = channel(controller, ch);
    // A reference, so that the updates below also change the cached register used for the next
    // item.
    const Register*& reg = channel_register_[controller][ch - 1];
    uint8_t* memory = reg ? memory_(c.ma, 1, !(c.ccr & CCR_DIR)) : nullptr;
    if(!memory) {
        // Nothing answers at one of the addresses: a transfer error disables the channel.
        set_ccr(controller, ch, c.ccr & ~CCR_EN);
        complete(controller, ch, ISR_TEIF);
        return false;
    }
    if(c.ccr & CCR_DIR) {
        reg->write(*reinterpret_cast<const volatile uint8_t*>(memory));
    } else {
        *reinterpret_cast<volatile uint8_t*>(memory) = reg->read();
    }
    if(c.ccr & CCR_PINC) {
        c.pa++;
        reg = find(c.pa);
    }
    if(c.ccr & CCR_MINC) c.ma++;
    c.cndtr--;
    items_moved++;
    // A reload of 1 has no half-way point and raises only completion.
    if(c.reload >= 2 && c.cndtr == c.reload / 2) complete(controller, ch, ISR_HTIF);
    if(!c.cndtr) {
        complete(controller, ch, ISR_TCIF);
        // Circular mode starts over from the programmed addresses. Otherwise EN stays set with a
        // count of 0, and the channel serves nothing until it is disabled, given a new count and
        // enabled again.
        if(c.ccr & CCR_CIRC) {
            c.cndtr = c.reload;
            c.pa = c.cpar;
            c.ma = c.cmar;
            reg = find(c.pa);
        }
    }
    return true;
}

void Dma::add_register(uintptr_t address, std::function<uint8_t()> read, std::function<void(uint8_t)> write) {
    registers_.push_back({address, std::move(read), std::move(write)});
}

void Dma::add_requester(std::function<void()> pump) {
    requesters_.push_back(std::move(pump));
}

} // namespace sim
