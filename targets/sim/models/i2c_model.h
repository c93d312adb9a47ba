// The I2C controllers I2C1 and I2C3 in master mode and the devices on their buses.
// A controller runs the transfer that CR2 programs: start and address phase, NBYTES bytes,
// then TC, TCR (reload) or an automatic stop. Every bit costs the SCL period of the timing
// register, so a byte takes 9 bit times of virtual time. A device that does not acknowledge
// its address or a byte makes the controller set NACKF and send a stop, as the device does.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "vcpu.h"

namespace i2c_model {

// SCL synchronisation the timing register does not count (rise time and the input
// synchroniser): makes 0x10707DBC 100 kHz and 0x00602173 400 kHz at a 64 MHz kernel clock.
constexpr uint64_t kSclSyncCycles = 10;
constexpr uint64_t kBitsPerByte = 9;
// A controller that was never initialised runs at 100 kHz.
constexpr uint64_t kDefaultBitCycles = 640;

// One chip on a bus.
class Device {
public:
    virtual ~Device() = default;
    // Address phase of a (repeated) start: true acknowledges.
    virtual bool start(bool read) = 0;
    // A byte from the master: true acknowledges.
    virtual bool write(uint8_t byte) = 0;
    virtual uint8_t read() = 0;
    // Stop condition (or the transfer abandoned).
    virtual void stop() = 0;
    // Clock stretching on the byte in progress: extra cycles; UINT64_MAX holds SCL for ever.
    virtual uint64_t stretch_cycles() { return 0; }
};

enum class EndMode { SoftEnd = 0, AutoEnd = 1, Reload = 2 };
enum class Request { NoStartStop = 0, StartWrite = 1, StartRead = 2, Restart10BitRead = 3 };

// What the firmware programmed, for tests.
struct Program {
    uint32_t address;
    bool ten_bit;
    uint32_t nbytes;
    EndMode end;
    Request request;
};

struct Stats {
    uint32_t starts = 0;   // start conditions on an idle bus
    uint32_t restarts = 0; // repeated starts
    uint32_t stops = 0;
    uint32_t nacks = 0;
    uint64_t bytes = 0;
    uint32_t misuse = 0; // register accesses the controller does not allow in its state
    std::vector<Program> programs;
};

class Controller {
public:
    // Device side ---------------------------------------------------------------------------
    // `address` in 7-bit form (or 10-bit with `ten_bit`).
    void attach(uint16_t address, Device* device, bool ten_bit = false);
    void detach(uint16_t address, bool ten_bit = false);
    // SDA held low by something on the bus: BUSY stays set and no start can happen.
    void set_bus_stuck(bool stuck);

    Stats& stats() { return stats_; }
    uint64_t bit_cycles() const;

    // Register side (the ll backend) ------------------------------------------------------------
    // `clocked` tells whether the RCC feeds the controller's bus clock.
    void set_clock_gate(std::function<bool()> clocked) { clocked_ = std::move(clocked); }
    bool clocked() const { return !clocked_ || clocked_(); }
    void set_kernel_pclk() { kernel_pclk_ = true; }
    bool kernel_pclk() const { return kernel_pclk_; }
    void init(uint32_t timing, bool analog_filter, uint32_t digital_filter, uint32_t own_address1, bool ack);
    void enable(bool on);
    bool enabled() const { return enabled_; }
    uint32_t timing() const { return timing_; }
    bool auto_end_mode() const { return autoend_bit_; }
    void set_auto_end_mode(bool on) { autoend_bit_ = on; }
    void set_clock_stretching(bool on) { stretching_ = on; }
    void program(uint32_t address, bool ten_bit, uint32_t nbytes, EndMode end, Request request);
    bool busy();
    bool txis();
    bool rxne();
    bool tc();
    bool tcr();
    bool stopf();
    bool nackf();
    void clear_stop();
    void clear_nack();
    void write_txdr(uint8_t byte);
    uint8_t read_rxdr();
    // The whole ISR in one read (TXE, TXIS, RXNE, NACKF, STOPF, TC, TCR, BUSY at their
    // register positions): a read that finds nothing a transfer waits for lets a bit time
    // pass, as each flag poll does.
    uint32_t read_isr();

private:
    enum class Phase { Idle, Address, WaitTx, Shifting, WaitRx, Hold, Stopping, Stalled };

    Device* find(uint32_t address, bool ten_bit) const;
    // A flag the caller waits for is not set yet: let a bit time pass (less when an event
    // comes first), so a polling loop never spins at a frozen clock.
    bool waited(bool flag);
    void at(uint64_t cycles, std::function<void()> action);
    void cancel_event();
    static void run_event(void* controller);
    void address_done();
    void byte_out_done(uint8_t byte);
    void receive_next();
    void byte_in_done();
    void chunk_done();
    void nack();
    void send_stop();
    void stop_done();

    std::map<uint32_t, Device*> devices_;
    Stats stats_;
    std::function<bool()> clocked_;
    bool kernel_pclk_ = false;
    bool bus_stuck_ = false;

    bool enabled_ = false;
    uint32_t timing_ = 0;
    bool analog_filter_ = true;
    bool autoend_bit_ = false;
    bool stretching_ = true;

    Phase phase_ = Phase::Idle;
    vcpu::EventId event_ = 0;
    bool event_pending_ = false;
    std::function<void()> event_action_; // what the pending event does
    Device* device_ = nullptr;
    bool read_ = false;
    uint32_t address_ = 0;
    uint64_t transfer_start_ = 0; // from the start condition, for the run's timeline
    bool ten_bit_ = false;
    uint32_t remaining_ = 0;
    EndMode end_ = EndMode::SoftEnd;
    bool start_pending_ = false; // start requested while the bus is held by someone else

    bool busy_ = false;
    bool txis_ = false;
    bool rxne_ = false;
    bool tc_ = false;
    bool tcr_ = false;
    bool stopf_ = false;
    bool nackf_ = false;
    uint8_t rxdr_ = 0;
};

// index 0: I2C1 (the power bus, with the charger and the fuel gauge), 1: I2C3.
Controller& controller(uint32_t index);

} // namespace i2c_model
