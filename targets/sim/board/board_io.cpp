// GPIO ports, the EXTI lines of both cores and the system configuration's pin routing.
#include "blocks.h"
#include "exti_model.h"
#include "gpio_model.h"
#include "radio.h"

namespace sim::board {

namespace {

class GpioPort : public Block {
public:
    explicit GpioPort(Port port) : port_(port) {}

protected:
    bool read32(uint32_t offset, uint32_t& value) override {
        value = 0;
        for(uint8_t pin = 0; pin < 16; pin++) {
            const Gpio::PinState& s = gpio().state({port_, pin});
            switch(offset) {
            case 0x00: value |= static_cast<uint32_t>(s.mode) << (2 * pin); break;
            case 0x04: value |= (s.open_drain ? 1u : 0u) << pin; break;
            case 0x08: value |= static_cast<uint32_t>(s.speed) << (2 * pin); break;
            case 0x0C: value |= static_cast<uint32_t>(s.pull) << (2 * pin); break;
            case 0x20: if(pin < 8) value |= static_cast<uint32_t>(s.alternate) << (4 * pin); break;
            case 0x24: if(pin >= 8) value |= static_cast<uint32_t>(s.alternate) << (4 * (pin - 8)); break;
            default: break;
            }
        }
        switch(offset) {
        case 0x00: case 0x04: case 0x08: case 0x0C: case 0x20: case 0x24: return true;
        case 0x10: value = gpio().read_inputs(port_); return true;
        case 0x14: value = gpio().read_latches(port_); return true;
        case 0x18: case 0x28: value = 0; return true; // write-only
        case 0x1C: value = 0; return true;            // LCKR: nothing locked
        default: return false;
        }
    }
    bool write32(uint32_t offset, uint32_t value) override {
        Gpio& g = gpio();
        for(uint8_t pin = 0; pin < 16; pin++) {
            switch(offset) {
            case 0x00: g.set_mode(port_, pin, static_cast<PinMode>((value >> (2 * pin)) & 3u)); break;
            case 0x04: g.set_open_drain(port_, pin, (value >> pin) & 1u); break;
            case 0x08: g.set_speed(port_, pin, static_cast<uint8_t>((value >> (2 * pin)) & 3u)); break;
            case 0x0C: g.set_pull(port_, pin, static_cast<PinPull>((value >> (2 * pin)) & 3u)); break;
            case 0x20: if(pin < 8) g.set_alternate(port_, pin, static_cast<uint8_t>((value >> (4 * pin)) & 15u)); break;
            case 0x24:
                if(pin >= 8) g.set_alternate(port_, pin, static_cast<uint8_t>((value >> (4 * (pin - 8))) & 15u));
                break;
            default: break;
            }
        }
        switch(offset) {
        case 0x00: case 0x04: case 0x08: case 0x0C: case 0x20: case 0x24: return true;
        case 0x14: g.write_latches(port_, static_cast<uint16_t>(value), static_cast<uint16_t>(~value)); return true;
        case 0x18: {
            // Setting wins over resetting the same pin.
            const uint16_t set = static_cast<uint16_t>(value), reset = static_cast<uint16_t>(value >> 16);
            g.write_latches(port_, set, static_cast<uint16_t>(reset & ~set));
            return true;
        }
        case 0x1C: return true;
        case 0x28: g.write_latches(port_, 0, static_cast<uint16_t>(value)); return true;
        default: return false;
        }
    }
    bool write_narrow(uint32_t offset, unsigned size, uint32_t value) override {
        // Halfword writes of BSRR's two halves.
        if(size == 2 && (offset == 0x18 || offset == 0x1A)) return write32(0x18, offset == 0x1A ? value << 16 : value);
        return false;
    }

private:
    Port port_;
};

// EXTI (0x58000800): lines 0-31 and 32-63 in two register sets, masks per core.
class ExtiBlock : public Block {
protected:
    bool read32(uint32_t offset, uint32_t& value) override {
        Exti& e = exti();
        const int half = second_set(offset);
        auto word = [&](uint64_t bits) { return static_cast<uint32_t>(bits >> (32 * half)); };
        switch(offset) {
        case 0x00: case 0x20: value = word(e.rtsr); return true;
        case 0x04: case 0x24: value = word(e.ftsr); return true;
        case 0x08: case 0x28: value = 0; return true;
        case 0x0C: case 0x2C: value = word(e.pr); return true;
        case 0x80: case 0x90: value = word(e.imr); return true;
        case 0x84: case 0x94: value = word(e.emr); return true;
        case 0xC0: value = c2imr_[0]; return true;
        case 0xC4: value = c2emr_[0]; return true;
        case 0xD0: value = c2imr_[1]; return true;
        case 0xD4: value = c2emr_[1]; return true;
        default: return false;
        }
    }
    bool write32(uint32_t offset, uint32_t value) override {
        Exti& e = exti();
        const int half = second_set(offset);
        const uint64_t shifted = static_cast<uint64_t>(value) << (32 * half);
        const uint64_t mask = 0xFFFFFFFFull << (32 * half);
        switch(offset) {
        case 0x00: case 0x20: e.rtsr = (e.rtsr & ~mask) | shifted; return true;
        case 0x04: case 0x24: e.ftsr = (e.ftsr & ~mask) | shifted; return true;
        case 0x08: case 0x28:
            for(uint32_t b = 0; b < 32; b++)
                if(value & (1u << b)) e.line_edge(32 * half + b, true);
            return true;
        case 0x0C: case 0x2C:
            for(uint32_t b = 0; b < 32; b++)
                if(value & (1u << b)) e.clear_pending(32 * half + b);
            return true;
        case 0x80: case 0x90:
            for(uint32_t b = 0; b < 32; b++) e.set_masked(32 * half + b, !(value & (1u << b)));
            return true;
        case 0x84: case 0x94: e.emr = (e.emr & ~mask) | shifted; return true;
        case 0xC0: c2imr_[0] = value; return true;
        case 0xC4: c2emr_[0] = value; return true;
        case 0xD0: c2imr_[1] = value; return true;
        case 0xD4:
            // CPU2's event from the mailbox (line 41) wakes it when it is booted.
            if((value & (1u << 9)) && !(c2emr_[1] & (1u << 9))) radio::arm_wakeup_event();
            c2emr_[1] = value;
            return true;
        default: return false;
        }
    }

private:
    // Lines 32-63: triggers, software and pending at 0x20-0x2C, the masks at 0x90-0x94.
    static int second_set(uint32_t offset) { return offset < 0x80 ? (offset >> 5) & 1 : (offset >> 4) & 1; }
    uint32_t c2imr_[2] = {Exti::kImrReset1, Exti::kImrReset2}, c2emr_[2] = {};
};

// SYSCFG (0x40010000): the GPIO port of EXTI lines 0-15, and the FPU interrupt sources.
class Syscfg : public Block {
protected:
    bool read32(uint32_t offset, uint32_t& value) override {
        switch(offset) {
        case 0x00: value = 0; return true;
        case 0x04: value = cfgr1_; return true;
        case 0x08: case 0x0C: case 0x10: case 0x14: {
            const uint32_t first = offset - 0x08; // four lines per register
            value = 0;
            for(uint32_t i = 0; i < 4; i++) value |= static_cast<uint32_t>(exti().source[first + i]) << (4 * i);
            return true;
        }
        case 0x18: value = 0; return true;
        default: return false;
        }
    }
    bool write32(uint32_t offset, uint32_t value) override {
        switch(offset) {
        case 0x04: cfgr1_ = value; return true;
        case 0x08: case 0x0C: case 0x10: case 0x14: {
            const uint32_t first = offset - 0x08;
            for(uint32_t i = 0; i < 4; i++) exti().source[first + i] = static_cast<uint8_t>((value >> (4 * i)) & 7u);
            return true;
        }
        default: return false;
        }
    }

private:
    uint32_t cfgr1_ = 0x7C000001u; // FPU interrupts enabled, boost off
};

} // namespace

void add_io_blocks(std::vector<Mapped>& out) {
    static const struct {
        Port port;
        const char* name;
    } ports[] = {{Port::A, "GPIOA"}, {Port::B, "GPIOB"}, {Port::C, "GPIOC"},
                 {Port::D, "GPIOD"}, {Port::E, "GPIOE"}, {Port::H, "GPIOH"}};
    for(const auto& p : ports)
        out.push_back({0x48000000u + 0x400u * static_cast<uint32_t>(p.port), 0x400, p.name,
                       std::make_unique<GpioPort>(p.port)});
    out.push_back({0x58000800u, 0x400, "EXTI", std::make_unique<ExtiBlock>()});
    out.push_back({0x40010000u, 0x400, "SYSCFG", std::make_unique<Syscfg>()});
}

} // namespace sim::board
