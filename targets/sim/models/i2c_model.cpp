/*
 * Runs a master transfer as a chain of timed steps on the virtual clock. program() checks the
 * request and schedules the address phase. From then on, address_done(), byte_out_done() and
 * byte_in_done() call the attached device, set the flags and either schedule the next step or wait
 * for the firmware to use the data register. chunk_done() decides what follows the last byte, and
 * stop_done() brings the controller back to idle. One event slot serves all the steps, and phase_
 * says which register access is acceptable at the moment.
 */
#include "i2c_model.h"

#include <array>

#include "bounded_log.h"
#include "bq25896_model.h"
#include "bq27220_model.h"
#include "lp5562_model.h"
#include "rcc_model.h"

namespace i2c_model {

namespace {

uint32_t key(uint32_t address, bool ten_bit) {
    // The extra bit above the address range keeps a 10-bit 0x30 apart from a 7-bit 0x30 in the
    // same map.
    return (ten_bit ? 0x10000u : 0u) | address;
}

} // namespace

void Controller::attach(uint16_t address, Device* device, bool ten_bit) {
    devices_[key(address, ten_bit)] = device;
}

void Controller::detach(uint16_t address, bool ten_bit) {
    devices_.erase(key(address, ten_bit));
}

void Controller::set_bus_stuck(bool stuck) {
    bus_stuck_ = stuck;
    if(stuck) {
        busy_ = true;
    } else if(phase_ == Phase::Idle) {
        // Busy drops here only when no transfer is under way; otherwise stop_done() clears it.
        busy_ = false;
        if(start_pending_) {
            start_pending_ = false;
            busy_ = true;
            stats_.starts++;
            phase_ = Phase::Address;
            at((1 + (ten_bit_ ? 2 : 1) * kBitsPerByte) * bit_cycles(), [this] { address_done(); });
        }
    }
}

uint64_t Controller::bit_cycles() const {
    if(!timing_) return kDefaultBitCycles;
    uint64_t presc = (timing_ >> 28) & 0xF;
    uint64_t sclh = (timing_ >> 8) & 0xFF;
    uint64_t scll = timing_ & 0xFF;
    // Each SCL half lasts its field plus one prescaled ticks. For 0x10707DBC: presc 1, sclh 125,
    // scll 188, so (126 + 189) * 2 + 10 = 640 cycles.
    return (sclh + 1 + scll + 1) * (presc + 1) + kSclSyncCycles;
}

Device* Controller::find(uint32_t address, bool ten_bit) const {
    // A 7-bit address arrives shifted left by one as it stands in the register, while attach()
    // takes it unshifted: 0x60 looks up 0x30.
    uint32_t a = ten_bit ? (address & 0x3FF) : ((address >> 1) & 0x7F);
    auto it = devices_.find(key(a, ten_bit));
    return it == devices_.end() ? nullptr : it->second;
}

bool Controller::waited(bool flag) {
    // The result is the flag as it was before the wait, so a flag raised meanwhile is seen by the
    // next poll.
    if(!flag) vcpu::poll_wait(bit_cycles());
    return flag;
}

void Controller::at(uint64_t cycles, std::function<void()> action) {
    // There is a single event slot, so scheduling a step replaces one that is still pending.
    cancel_event();
    event_pending_ = true;
    // The step waits here rather than in the event: an event of one pointer needs no memory.
    event_action_ = std::move(action);
    event_ = vcpu::schedule_at(vcpu::now() + cycles, &Controller::run_event, this);
}

void Controller::run_event(void* controller) {
    Controller& c = *static_cast<Controller*>(controller);
    // The slot is emptied before the step runs, because the step usually calls at() again.
    // Otherwise at() would cancel an event that has already fired, and the running function would
    // be overwritten.
    c.event_pending_ = false;
    std::function<void()> step = std::move(c.event_action_);
    c.event_action_ = nullptr;
    step();
}

void Controller::cancel_event() {
    if(event_pending_) vcpu::cancel(event_);
    event_pending_ = false;
    event_action_ = nullptr;
}

void Controller::init(uint32_t timing, bool analog_filter, uint32_t, uint32_t, bool) {
    // Disabling first abandons a running transfer, so no step of it is timed with the new setting.
    enable(false);
    timing_ = timing;
    analog_filter_ = analog_filter;
    enable(true);
}

void Controller::enable(bool on) {
    // Acts only on the change from enabled to disabled. Timing, attached devices and statistics
    // survive it.
    if(!on && enabled_) {
        // Software reset: the transfer is abandoned, the lines released.
        cancel_event();
        if(device_) device_->stop();
        device_ = nullptr;
        phase_ = Phase::Idle;
        start_pending_ = false;
        txis_ = rxne_ = tc_ = tcr_ = stopf_ = nackf_ = false;
        busy_ = bus_stuck_;
    }
    enabled_ = on;
}

void Controller::program(uint32_t address, bool ten_bit, uint32_t nbytes, EndMode end, Request request) {
    // Logged ahead of the checks, so refused requests appear in the list too.
    model_log::append(stats_.programs, Program{address, ten_bit, nbytes, end, request});
    if(!enabled_ || !clocked() || nbytes > 255) {
        stats_.misuse++;
        return;
    }
    end_ = end;
    if(request == Request::NoStartStop) {
        // Only a reload point accepts a new NBYTES without a start.
        if(phase_ != Phase::Hold || !tcr_) {
            stats_.misuse++;
            return;
        }
        tcr_ = false;
        remaining_ = nbytes;
        if(remaining_ == 0) {
            chunk_done();
        } else if(read_) {
            // The last byte of the previous chunk may still be unread. Then read_rxdr() starts the
            // next byte, which keeps rxdr_ from being overwritten.
            if(rxne_)
                phase_ = Phase::WaitRx;
            else
                receive_next();
        } else {
            txis_ = true;
            phase_ = Phase::WaitTx;
        }
        return;
    }

    bool read = request != Request::StartWrite;
    uint64_t address_bits;
    if(phase_ == Phase::Idle) {
        address_bits = (ten_bit ? 2 : 1) * kBitsPerByte;
        // Two header bytes, a restart and one more header make 18 + 1 + 9 = 28 bits; the start
        // condition added below makes 29.
        if(ten_bit && read) address_bits += 1 + kBitsPerByte; // write header, restart, read header
    } else if(phase_ == Phase::Hold && tc_) {
        // Repeated start after a transfer that ended without a stop.
        tc_ = false;
        stats_.restarts++;
        if(request == Request::Restart10BitRead)
            address_bits = kBitsPerByte;
        else
            address_bits = (ten_bit ? 2 : 1) * kBitsPerByte;
        Device* next = find(address, ten_bit);
        // A repeated start to the same device comes without a stop, so the device can carry state
        // such as a register pointer from the write into the read.
        if(device_ && device_ != next) device_->stop();
        device_ = nullptr;
    } else {
        stats_.misuse++;
        return;
    }
    address_ = address;
    ten_bit_ = ten_bit;
    read_ = read;
    remaining_ = nbytes;
    if(phase_ == Phase::Idle) {
        // The request is already latched and the phase stays Idle; set_bus_stuck(false) issues the
        // start later.
        if(bus_stuck_) {
            start_pending_ = true;
            return;
        }
        stats_.starts++;
        busy_ = true;
        // Taken on the first start only, so a transfer with repeated starts is drawn as one slice.
        transfer_start_ = vcpu::now();
    }
    phase_ = Phase::Address;
    at((1 + address_bits) * bit_cycles(), [this] { address_done(); });
}

void Controller::address_done() {
    Device* device = find(address_, ten_bit_);
    // An address nobody answers ends like a refused one. device_ stays null, so stop_done() sends
    // no stop to a device that did not accept the start.
    if(!device || !device->start(read_)) {
        device_ = nullptr;
        nack();
        return;
    }
    device_ = device;
    // With no bytes to move, as in an address probe, the end mode applies straight after the
    // acknowledge.
    if(remaining_ == 0) {
        chunk_done();
    } else if(read_) {
        receive_next();
    } else {
        txis_ = true;
        phase_ = Phase::WaitTx;
    }
}

void Controller::write_txdr(uint8_t byte) {
    if(phase_ != Phase::WaitTx) {
        stats_.misuse++;
        return;
    }
    txis_ = false;
    phase_ = Phase::Shifting;
    uint64_t stretch = device_->stretch_cycles();
    // No event is scheduled for an endless stretch, and adding this value to the byte time would
    // overflow. Busy stays set until the controller is disabled.
    if(stretch == UINT64_MAX) {
        phase_ = Phase::Stalled;
        return;
    }
    at(kBitsPerByte * bit_cycles() + stretch, [this, byte] { byte_out_done(byte); });
}

void Controller::byte_out_done(uint8_t byte) {
    stats_.bytes++;
    remaining_--;
    // A refused byte still counts as transferred, in both stats_.bytes and remaining_.
    if(!device_->write(byte)) {
        nack();
        return;
    }
    if(remaining_ > 0) {
        txis_ = true;
        phase_ = Phase::WaitTx;
    } else {
        chunk_done();
    }
}

void Controller::receive_next() {
    phase_ = Phase::Shifting;
    uint64_t stretch = device_->stretch_cycles();
    if(stretch == UINT64_MAX) {
        phase_ = Phase::Stalled;
        return;
    }
    at(kBitsPerByte * bit_cycles() + stretch, [this] { byte_in_done(); });
}

void Controller::byte_in_done() {
    stats_.bytes++;
    rxdr_ = device_->read();
    rxne_ = true;
    remaining_--;
    // With bytes left, the clock rests until rxdr_ is read. After the last one the transfer moves
    // on at once, so TC, TCR or the stop can come while RXNE is still set.
    if(remaining_ > 0)
        phase_ = Phase::WaitRx;
    else
        chunk_done();
}

uint8_t Controller::read_rxdr() {
    // Reading an empty register returns the previous byte again and counts as misuse.
    if(!rxne_) {
        stats_.misuse++;
        return rxdr_;
    }
    rxne_ = false;
    // The next byte is clocked in once the receive register is free.
    if(phase_ == Phase::WaitRx) receive_next();
    return rxdr_;
}

void Controller::chunk_done() {
    switch(end_) {
    case EndMode::Reload:
        tcr_ = true;
        phase_ = Phase::Hold;
        break;
    case EndMode::SoftEnd:
        tc_ = true;
        phase_ = Phase::Hold;
        break;
    case EndMode::AutoEnd:
        send_stop();
        break;
    }
}

void Controller::nack() {
    stats_.nacks++;
    nackf_ = true;
    txis_ = false;
    // The master ends a refused transfer with a stop by itself.
    send_stop();
}

void Controller::send_stop() {
    // Until stop_done() runs the phase is not Idle, so a new start requested in this bit time
    // counts as misuse.
    phase_ = Phase::Stopping;
    at(bit_cycles(), [this] { stop_done(); });
}

void Controller::stop_done() {
    if(vcpu::TraceSink* trace = vcpu::trace())
        trace->slice("i2c", nackf_ ? "transfer (refused)" : read_ ? "read" : "write", transfer_start_, vcpu::now(),
                     {{"address", address_}});
    if(device_) device_->stop();
    device_ = nullptr;
    stats_.stops++;
    stopf_ = true;
    // STOPF stays set until clear_stop(), but busy drops now unless the bus is held low.
    busy_ = bus_stuck_;
    phase_ = Phase::Idle;
}

uint32_t Controller::read_isr() {
    auto bits = [this] {
        return (phase_ == Phase::Idle || phase_ == Phase::Hold ? 1u : 0u) | (txis_ ? 1u << 1 : 0u) |
               (rxne_ ? 1u << 2 : 0u) | (nackf_ ? 1u << 4 : 0u) | (stopf_ ? 1u << 5 : 0u) | (tc_ ? 1u << 6 : 0u) |
               (tcr_ ? 1u << 7 : 0u) | (busy_ ? 1u << 15 : 0u);
    };
    uint32_t v = bits();
    // The mask covers TXIS, RXNE, NACKF, STOPF, TC and TCR. With any of them set, the read costs
    // no time.
    if(!(v & 0xF6u) && busy_) {
        vcpu::poll_wait(bit_cycles());
        v = bits();
    }
    return v;
}

bool Controller::busy() {
    if(busy_) vcpu::poll_wait(bit_cycles());
    // Read again after the wait, unlike the flags that go through waited(), so an end of transfer
    // during the wait shows at once.
    return busy_;
}

bool Controller::txis() {
    return waited(txis_);
}

bool Controller::rxne() {
    return waited(rxne_);
}

bool Controller::tc() {
    return waited(tc_);
}

bool Controller::tcr() {
    return waited(tcr_);
}

bool Controller::stopf() {
    return waited(stopf_);
}

bool Controller::nackf() {
    // Returned without letting time pass, so a loop on this flag alone does not move the clock.
    return nackf_;
}

void Controller::clear_stop() {
    stopf_ = false;
}

void Controller::clear_nack() {
    nackf_ = false;
}

Controller& controller(uint32_t index) {
    static std::array<Controller, 2> controllers;
    static bool wired = false;
    if(!wired) {
        // Set before the devices are fetched, so a nested call during their construction would not
        // repeat the wiring.
        wired = true;
        controllers[0].set_clock_gate([] { return sim::rcc().clocked(sim::periph::I2c1); });
        controllers[1].set_clock_gate([] { return sim::rcc().clocked(sim::periph::I2c3); });
        // The power bus of the board.
        controllers[0].attach(bq25896_model::kAddress, &bq25896_model::charger());
        controllers[0].attach(bq27220_model::kAddress, &bq27220_model::gauge());
        controllers[0].attach(lp5562_model::kAddress, &lp5562_model::chip());
    }
    // An index out of range falls back to the first controller.
    return controllers[index < controllers.size() ? index : 0];
}

} // namespace i2c_model
