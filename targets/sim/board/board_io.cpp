// GPIO ports, the EXTI lines of both cores and the system configuration's pin routing.
#include "blocks.h"
#include "exti_model.h"
#include "gpio_model.h"
#include "chip_io.h"
#include "radio.h"

namespace sim::board {

namespace {

using G = chip::gpio::Regs;

// Keeps no pin state of its own: configuration, inputs and latches live in the shared GPIO model,
// and the block translates between its per-pin state and the packed register words.
class GpioPort : public Block {
public:
    GpioPort(Port port, const chip::Block& block) : port_(port), pins_(present_pins(block)) {}

protected:
    bool read32(uint32_t offset, uint32_t& value) override {
        value = 0;
        // Builds the word pin by pin for the configuration registers; for the other offsets the
        // loop adds nothing and the second switch supplies the value or refuses the access.
        for(uint8_t pin = 0; pin < 16; pin++) {
            if(!(pins_ & (1u << pin))) continue;
            const Gpio::PinState& s = gpio().state({port_, pin});
            switch(offset) {
            case G::MODER.offset: value |= static_cast<uint32_t>(s.mode) << (2 * pin); break;
            case G::OTYPER.offset: value |= (s.open_drain ? 1u : 0u) << pin; break;
            case G::OSPEEDR.offset: value |= static_cast<uint32_t>(s.speed) << (2 * pin); break;
            case G::PUPDR.offset: value |= static_cast<uint32_t>(s.pull) << (2 * pin); break;
            // Alternate functions take 4 bits a pin, so 16 pins need two registers: pin 9 sits in
            // AFRH at bit 4 * (9 - 8) = 4.
            case G::AFRL.offset: if(pin < 8) value |= static_cast<uint32_t>(s.alternate) << (4 * pin); break;
            case G::AFRH.offset: if(pin >= 8) value |= static_cast<uint32_t>(s.alternate) << (4 * (pin - 8)); break;
            default: break;
            }
        }
        switch(offset) {
        case G::MODER.offset: case G::OTYPER.offset: case G::OSPEEDR.offset: case G::PUPDR.offset:
        case G::AFRL.offset: case G::AFRH.offset: return true;
        case G::IDR.offset: value = gpio().read_inputs(port_); return true;
        case G::ODR.offset: value = gpio().read_latches(port_); return true;
        case G::BSRR.offset: case G::BRR.offset: value = 0; return true; // write-only
        case G::LCKR.offset: value = 0; return true;                     // nothing locked
        default: return false;
        }
    }
    bool write32(uint32_t offset, uint32_t value) override {
        Gpio& g = gpio();
        // Writes a whole configuration register as 16 separate settings, so pins whose field is
        // unchanged are set again to the same value. Offsets that are not configuration registers
        // pass through to the second switch.
        for(uint8_t pin = 0; pin < 16; pin++) {
            switch(offset) {
            case G::MODER.offset: g.set_mode(port_, pin, static_cast<PinMode>((value >> (2 * pin)) & 3u)); break;
            case G::OTYPER.offset: g.set_open_drain(port_, pin, (value >> pin) & 1u); break;
            case G::OSPEEDR.offset: g.set_speed(port_, pin, static_cast<uint8_t>((value >> (2 * pin)) & 3u)); break;
            case G::PUPDR.offset: g.set_pull(port_, pin, static_cast<PinPull>((value >> (2 * pin)) & 3u)); break;
            case G::AFRL.offset: if(pin < 8) g.set_alternate(port_, pin, static_cast<uint8_t>((value >> (4 * pin)) & 15u)); break;
            case G::AFRH.offset:
                if(pin >= 8) g.set_alternate(port_, pin, static_cast<uint8_t>((value >> (4 * (pin - 8))) & 15u));
                break;
            default: break;
            }
        }
        switch(offset) {
        case G::MODER.offset: case G::OTYPER.offset: case G::OSPEEDR.offset: case G::PUPDR.offset:
        case G::AFRL.offset: case G::AFRH.offset: return true;
        // The latches take a set mask and a reset mask. Passing the value and its complement puts
        // each of the 16 pins in one of them, so the whole port is replaced.
        case G::ODR.offset: g.write_latches(port_, static_cast<uint16_t>(value), static_cast<uint16_t>(~value)); return true;
        case G::BSRR.offset: {
            // Setting wins over resetting the same pin.
            const uint16_t set = static_cast<uint16_t>(value), reset = static_cast<uint16_t>(value >> 16);
            // Writing 0x00010001 asks for both on pin 0: the reset mask becomes 1 & ~1 = 0 and the
            // pin is set.
            g.write_latches(port_, set, static_cast<uint16_t>(reset & ~set));
            return true;
        }
        case G::LCKR.offset: return true;
        case G::BRR.offset: g.write_latches(port_, 0, static_cast<uint16_t>(value)); return true;
        default: return false;
        }
    }
    bool write_narrow(uint32_t offset, unsigned size, uint32_t value) override {
        // Halfword writes of BSRR's two halves.
        if(size == 2 && (offset == G::BSRR.offset || offset == G::BSRR.offset + 2))
            return write32(G::BSRR.offset, offset == G::BSRR.offset + 2 ? value << 16 : value);
        return false;
    }

private:
    // A pin the package lacks has no mode: its MODER field reads 0 out of reset (port E has
    // only PE0-PE4, port H only PH0, PH1 and PH3), and its configuration fields read 0.
    static uint16_t present_pins(const chip::Block& block) {
        // The description must contain MODER, as the result of find is used without a test.
        const uint32_t moder = block.find(G::MODER.offset)->reset;
        // A reset value of 0x000003FF, for instance, has non-zero fields for pins 0 to 4 only and
        // gives the mask 0x001F.
        uint16_t pins = 0;
        for(uint32_t pin = 0; pin < 16; pin++)
            if((moder >> (2 * pin)) & 3u) pins |= static_cast<uint16_t>(1u << pin);
        return pins;
    }
    Port port_;
    uint16_t pins_;
};

namespace er = chip::exti;

// Lines 0-31 and 32-63 in two register sets, masks per core.
class ExtiBlock : public Block {
protected:
    // The model keeps 64 lines in one word for each kind of register, and `half` picks the 32 bits
    // that the addressed register shows.
    bool read32(uint32_t offset, uint32_t& value) override {
        Exti& e = exti();
        const int half = second_set(offset);
        auto word = [&](uint64_t bits) { return static_cast<uint32_t>(bits >> (32 * half)); };
        switch(offset) {
        case er::RTSR1.offset: case er::RTSR2.offset: value = word(e.rtsr); return true;
        case er::FTSR1.offset: case er::FTSR2.offset: value = word(e.ftsr); return true;
        case er::SWIER1.offset: case er::SWIER2.offset: value = 0; return true;
        case er::PR1.offset: case er::PR2.offset: value = word(e.pr); return true;
        case er::C1IMR1.offset: case er::C1IMR2.offset: value = word(e.imr); return true;
        case er::C1EMR1.offset: case er::C1EMR2.offset: value = word(e.emr); return true;
        // The second core's masks are plain storage in this block; the EXTI model is not told of
        // them.
        case er::C2IMR1.offset: value = c2imr_[0]; return true;
        case er::C2EMR1.offset: value = c2emr_[0]; return true;
        case er::C2IMR2.offset: value = c2imr_[1]; return true;
        case er::C2EMR2.offset: value = c2emr_[1]; return true;
        default: return false;
        }
    }
    bool write32(uint32_t offset, uint32_t value) override {
        Exti& e = exti();
        const int half = second_set(offset);
        const uint64_t shifted = static_cast<uint64_t>(value) << (32 * half);
        // Covers the addressed half, so that a write to one register leaves the lines of the other
        // one as they were.
        const uint64_t mask = 0xFFFFFFFFull << (32 * half);
        switch(offset) {
        case er::RTSR1.offset: case er::RTSR2.offset: e.rtsr = (e.rtsr & ~mask) | shifted; return true;
        case er::FTSR1.offset: case er::FTSR2.offset: e.ftsr = (e.ftsr & ~mask) | shifted; return true;
        case er::SWIER1.offset: case er::SWIER2.offset:
            for(uint32_t b = 0; b < 32; b++)
                if(value & (1u << b)) e.line_edge(32 * half + b, true);
            return true;
        // Pending bits are cleared by writing 1; a 0 leaves its line pending, so the image can
        // acknowledge one line without losing another.
        case er::PR1.offset: case er::PR2.offset:
            for(uint32_t b = 0; b < 32; b++)
                if(value & (1u << b)) e.clear_pending(32 * half + b);
            return true;
        // The register holds 1 for an enabled line while the model's call takes "masked", hence
        // the negation. The change goes through set_masked line by line rather than straight into
        // `imr`.
        case er::C1IMR1.offset: case er::C1IMR2.offset:
            for(uint32_t b = 0; b < 32; b++) e.set_masked(32 * half + b, !(value & (1u << b)));
            return true;
        case er::C1EMR1.offset: case er::C1EMR2.offset: e.emr = (e.emr & ~mask) | shifted; return true;
        case er::C2IMR1.offset: c2imr_[0] = value; return true;
        case er::C2EMR1.offset: c2emr_[0] = value; return true;
        case er::C2IMR2.offset: c2imr_[1] = value; return true;
        case er::C2EMR2.offset:
            // CPU2's event from the mailbox (line 41) wakes it when it is booted.
            if((value & er::C2EMR2.bit("EM41")) && !(c2emr_[1] & er::C2EMR2.bit("EM41"))) radio::arm_wakeup_event();
            // Stored after the test above, which needs the old value: the wake-up is armed only
            // when the bit goes from 0 to 1, not when it is written again as 1.
            c2emr_[1] = value;
            return true;
        default: return false;
        }
    }

private:
    // Lines 32-63: the triggers' set 0x20 above the first, the masks' 0x10 above.
    static_assert(er::RTSR2.offset - er::RTSR1.offset == 0x20 && er::C1IMR2.offset - er::C1IMR1.offset == 0x10);
    static int second_set(uint32_t offset) {
        // Picks the address bit in which the two sets differ, bit 5 for the triggers and bit 4 for
        // the masks. RTSR2 at 0x20 gives 1; C1IMR1 at 0x80 gives 0 and C1IMR2 at 0x90 gives 1.
        return offset < er::C1IMR1.offset ? (offset >> 5) & 1 : (offset >> 4) & 1;
    }
    uint32_t c2imr_[2] = {er::C2IMR1.reset, er::C2IMR2.reset}, c2emr_[2] = {er::C2EMR1.reset, er::C2EMR2.reset};
};

namespace yr = chip::syscfg;

// The GPIO port of EXTI lines 0-15, and the FPU interrupt sources.
class Syscfg : public Block {
protected:
    bool read32(uint32_t offset, uint32_t& value) override {
        switch(offset) {
        case yr::MEMRMP.offset: value = 0; return true;
        case yr::CFGR1.offset: value = cfgr1_; return true;
        case yr::EXTICR.at(0): case yr::EXTICR.at(1): case yr::EXTICR.at(2): case yr::EXTICR.at(3): {
            const uint32_t first = offset - yr::EXTICR.offset; // four lines per register
            value = 0;
            for(uint32_t i = 0; i < 4; i++) value |= static_cast<uint32_t>(exti().source[first + i]) << (4 * i);
            return true;
        }
        case yr::SCSR.offset: value = 0; return true;
        default: return false;
        }
    }
    bool write32(uint32_t offset, uint32_t value) override {
        switch(offset) {
        case yr::CFGR1.offset: cfgr1_ = value; return true;
        case yr::EXTICR.at(0): case yr::EXTICR.at(1): case yr::EXTICR.at(2): case yr::EXTICR.at(3): {
            const uint32_t first = offset - yr::EXTICR.offset;
            for(uint32_t i = 0; i < 4; i++) exti().source[first + i] = static_cast<uint8_t>((value >> (4 * i)) & 7u);
            return true;
        }
        default: return false;
        }
    }

private:
    // Kept only so that the image reads back what it wrote.
    uint32_t cfgr1_ = yr::CFGR1.reset;
};

} // namespace

// The table is static and refers to the chip's own descriptions. Each name is passed on as a C
// string, so the text in the description has to end with a NUL and outlive the mapped blocks.
void add_io_blocks(std::vector<Mapped>& out) {
    static const struct {
        Port port;
        const chip::Block& block;
    } ports[] = {{Port::A, chip::gpio::kGpioA}, {Port::B, chip::gpio::kGpioB}, {Port::C, chip::gpio::kGpioC},
                 {Port::D, chip::gpio::kGpioD}, {Port::E, chip::gpio::kGpioE}, {Port::H, chip::gpio::kGpioH}};
    for(const auto& p : ports)
        out.push_back({p.block.base, p.block.size, p.block.name.data(), std::make_unique<GpioPort>(p.port, p.block)});
    out.push_back({er::kBlock.base, er::kBlock.size, "EXTI", std::make_unique<ExtiBlock>()});
    out.push_back({yr::kBlock.base, yr::kBlock.size, "SYSCFG", std::make_unique<Syscfg>()});
}

} // namespace sim::board
