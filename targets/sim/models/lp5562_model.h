// The TI LP5562 LED driver on the power bus: its registers behind an auto-incrementing
// register pointer, and its three program engines executing their instructions in virtual
// time (one step unit is 0.49 ms with prescale 0 and 15.6 ms with prescale 1). Each output
// channel shows its direct PWM register or the PWM of the engine LED_MAP assigns to it;
// every change of an output is kept in a history with its time.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "i2c_model.h"
#include "vcpu.h"

namespace lp5562_model {

constexpr uint16_t kAddress = 0x60 >> 1;
constexpr uint64_t kStepCycles[2] = {vcpu::kCoreHz * 49 / 100'000, vcpu::kCoreHz * 156 / 10'000};
// Instructions other than ramp and wait take one short step.
constexpr uint64_t kInstructionCycles = kStepCycles[0];
// After a reset every current register holds 17.5 mA.
constexpr uint8_t kResetCurrent = 0xAF;

enum Register : uint8_t {
    Enable = 0x00,
    OpMode = 0x01,
    BPwm = 0x02,
    GPwm = 0x03,
    RPwm = 0x04,
    BCurrent = 0x05,
    GCurrent = 0x06,
    RCurrent = 0x07,
    Config = 0x08,
    Reset = 0x0D,
    WPwm = 0x0E,
    WCurrent = 0x0F,
    Program1 = 0x10,
    LedMap = 0x70,
};

enum class Channel : uint8_t { Red = 0, Green = 1, Blue = 2, White = 3 };

struct Change {
    uint64_t cycle;
    Channel channel;
    uint8_t pwm;
};

struct Write {
    uint8_t reg;
    uint8_t value;
};

class Lp5562 : public i2c_model::Device {
public:
    Lp5562() { reset(); }

    // Host controls ---------------------------------------------------------------------------
    void reset();
    void set_responding(bool responding) { responding_ = responding; }
    // What the LED shows now.
    uint8_t pwm(Channel channel) const;
    uint8_t reg(uint8_t address) const { return regs_[address]; }
    uint16_t program_word(int engine, int index) const; // engine 1-3
    int pc(int engine) const { return engines_[engine - 1].pc; }
    const std::vector<Change>& history() const { return history_; }
    // Changes of one channel, oldest first.
    std::vector<Change> history(Channel channel) const;
    // Register writes of the bus, in order (program memory included).
    const std::vector<Write>& writes() const { return writes_; }
    // Program memory writes refused because the engine was not in load mode.
    uint32_t refused_program_writes() const { return refused_; }
    void clear_log();

    // Bus side ------------------------------------------------------------------------------
    bool start(bool read) override;
    bool write(uint8_t byte) override;
    uint8_t read() override;
    void stop() override;

private:
    struct Engine {
        uint8_t pc = 0;
        uint8_t pwm = 0;
        uint8_t loop = 0;
        uint16_t ramp_left = 0;  // steps of the ramp in progress
        bool running = false;    // an instruction is scheduled
        vcpu::EventId event = 0;
    };

    void store(uint8_t address, uint8_t value);
    uint8_t mode(uint8_t reg_value, int engine) const { return (reg_value >> ((3 - engine) * 2)) & 3; }
    bool may_run(int engine) const;
    void update_engines();
    void halt(int engine);
    void schedule(int engine, uint64_t cycles);
    void step(int engine);
    void note_outputs();

    std::array<uint8_t, 256> regs_{};
    std::array<Engine, 3> engines_{};
    std::array<uint8_t, 4> shown_{};
    bool responding_ = true;
    bool pointer_set_ = false;
    uint8_t pointer_ = 0;
    std::vector<Change> history_;
    std::vector<Write> writes_;
    uint32_t refused_ = 0;
};

// The board's chip, attached to the power bus on first use.
Lp5562& chip();

} // namespace lp5562_model
