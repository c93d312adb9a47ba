/*
 * Models the chip as a register file with three small program engines. Bytes from the bus reach
 * store(), which applies the side effects of a register and starts or halts engines when Enable or
 * OpMode changes. A running engine has one scheduled event; step() carries out one instruction and
 * schedules the next. Code that may alter an output ends in note_outputs(), which records the real
 * changes.
 */
#include "lp5562_model.h"

#include "bounded_log.h"

namespace lp5562_model {

namespace {
constexpr uint8_t kChipEnable = 0x40;
constexpr uint8_t kModeLoad = 1;
constexpr uint8_t kModeRun = 2;
constexpr uint8_t kProgramBytes = 32;

uint8_t program_base(int engine) {
    // Engines are numbered from 1, so engine 2 starts at 0x10 + 0x20 = 0x30.
    return static_cast<uint8_t>(Program1 + (engine - 1) * 0x20);
}
} // namespace

void Lp5562::reset() {
    // Pending events are cancelled before the engines are overwritten; afterwards their ids would
    // be lost and they would still fire.
    for(int e = 1; e <= 3; e++) halt(e);
    regs_.fill(0);
    regs_[BCurrent] = regs_[GCurrent] = regs_[RCurrent] = regs_[WCurrent] = kResetCurrent;
    for(auto& engine : engines_) engine = Engine{};
    note_outputs();
}

uint8_t Lp5562::pwm(Channel channel) const {
    if(!(regs_[Enable] & kChipEnable)) return 0;
    static constexpr uint8_t kShift[4] = {4, 2, 0, 6};
    static constexpr uint8_t kPwm[4] = {RPwm, GPwm, BPwm, WPwm};
    int c = static_cast<int>(channel);
    // Two bits per channel: 0 selects the direct register, 1 to 3 an engine. LED_MAP 0x10 gives
    // red to engine 1 and leaves the others direct.
    uint8_t source = (regs_[LedMap] >> kShift[c]) & 3;
    return source == 0 ? regs_[kPwm[c]] : engines_[source - 1].pwm;
}

uint16_t Lp5562::program_word(int engine, int index) const {
    uint8_t at = static_cast<uint8_t>(program_base(engine) + index * 2);
    // Instructions are stored high byte first.
    return static_cast<uint16_t>((regs_[at] << 8) | regs_[at + 1]);
}

std::vector<Change> Lp5562::history(Channel channel) const {
    std::vector<Change> out;
    for(const auto& c : history_)
        if(c.channel == channel) out.push_back(c);
    return out;
}

void Lp5562::clear_log() {
    // shown_ is kept, so the present level is not logged again as a change.
    history_.clear();
    writes_.clear();
    refused_ = 0;
}

bool Lp5562::start(bool) {
    // The first byte written after a start sets the register pointer; pointer_ itself keeps its
    // value for a read.
    pointer_set_ = false;
    return responding_;
}

bool Lp5562::write(uint8_t byte) {
    if(!responding_) return false;
    if(!pointer_set_) {
        pointer_ = byte;
        pointer_set_ = true;
        return true;
    }
    // Logged before store() decides, so refused program writes are listed as well. They are still
    // acknowledged on the bus.
    model_log::append(writes_, Write{pointer_, byte});
    store(pointer_, byte);
    pointer_++;
    return true;
}

uint8_t Lp5562::read() {
    // A read continues from the pointer of the last write (a repeated start keeps it).
    pointer_set_ = true;
    // The 8-bit pointer wraps from 255 to 0 and so stays inside the 256 registers.
    return regs_[pointer_++];
}

void Lp5562::stop() {
    pointer_set_ = false;
}

void Lp5562::store(uint8_t address, uint8_t value) {
    // Values other than 0xFF are ignored and not stored.
    if(address == Reset) {
        if(value == 0xFF) reset();
        return;
    }
    if(address >= Program1 && address < Program1 + 3 * kProgramBytes) {
        int engine = (address - Program1) / kProgramBytes + 1;
        if(mode(regs_[OpMode], engine) != kModeLoad) {
            refused_++;
            return;
        }
        regs_[address] = value;
        return;
    }
    // The old mode is needed below: writing the same mode again must not rewind an engine.
    uint8_t old_op = regs_[OpMode];
    regs_[address] = value;
    if(address == OpMode) {
        for(int e = 1; e <= 3; e++) {
            uint8_t m = mode(value, e);
            // Load and disabled both stop the engine and bring it back to its first step.
            if(m != kModeRun && mode(old_op, e) != m) {
                halt(e);
                engines_[e - 1].pc = 0;
                engines_[e - 1].loop = 0;
                engines_[e - 1].ramp_left = 0;
            }
        }
    }
    if(address == Enable || address == OpMode) update_engines();
    note_outputs();
}

bool Lp5562::may_run(int engine) const {
    // An engine needs the chip enabled and run mode in both registers. For engine 1 that is Enable
    // 0x60 and OpMode 0x20.
    return (regs_[Enable] & kChipEnable) && mode(regs_[Enable], engine) == kModeRun &&
           mode(regs_[OpMode], engine) == kModeRun;
}

void Lp5562::update_engines() {
    for(int e = 1; e <= 3; e++) {
        Engine& engine = engines_[e - 1];
        // The running check keeps a rewrite of the same value from scheduling a second event for
        // the engine.
        if(may_run(e) && !engine.running) {
            schedule(e, kInstructionCycles);
        } else if(!may_run(e) && engine.running) {
            halt(e);
        }
    }
}

void Lp5562::halt(int engine) {
    Engine& e = engines_[engine - 1];
    if(e.running) vcpu::cancel(e.event);
    e.running = false;
}

void Lp5562::schedule(int engine, uint64_t cycles) {
    Engine& e = engines_[engine - 1];
    e.running = true;
    e.event = vcpu::schedule_in(cycles, [this, engine] {
        // Cleared before the step, since the event has fired and step() may schedule a new one.
        engines_[engine - 1].running = false;
        step(engine);
    });
}

// Carries out the instruction at the engine's PC (or the next step of a ramp) and schedules
// what follows; the time of each step is spent before its effect.
void Lp5562::step(int engine) {
    Engine& e = engines_[engine - 1];
    if(!may_run(engine)) return;
    uint16_t word = program_word(engine, e.pc);
    auto advance = [&] { e.pc = static_cast<uint8_t>((e.pc + 1) & 15); };

    if(word == 0x0000) {
        // Go to start.
        e.pc = 0;
        schedule(engine, kInstructionCycles);
        return;
    }
    uint16_t top = word >> 13;
    if((word & 0x8000) == 0 && (word & 0x4000) && top == 2 && (word & 0x1F00) == 0) {
        // Set PWM (010x xxxx with the step field clear).
        e.pwm = word & 0xFF;
        note_outputs();
        advance();
        schedule(engine, kInstructionCycles);
        return;
    }
    if((word & 0x8000) == 0) {
        // Ramp or wait.
        uint64_t unit = kStepCycles[(word >> 14) & 1] * ((word >> 8) & 0x3F);
        // Count 0 is a plain wait; otherwise it is the number of PWM steps. 0x0A04 raises the PWM
        // by 4, one step every 10 * 0.49 = 4.9 ms.
        uint16_t count = word & 0x7F;
        if(count == 0) {
            advance();
            schedule(engine, unit);
            return;
        }
        // The first visit only loads the count, so a full step time passes before the PWM first
        // moves. The PC stays here until the ramp is done.
        if(e.ramp_left == 0) {
            e.ramp_left = count;
            schedule(engine, unit);
            return;
        }
        bool down = word & 0x80;
        if(down && e.pwm > 0) e.pwm--;
        if(!down && e.pwm < 255) e.pwm++;
        note_outputs();
        if(--e.ramp_left == 0) {
            advance();
            schedule(engine, kInstructionCycles);
        } else {
            schedule(engine, unit);
        }
        return;
    }
    switch(top) {
    case 5: { // branch: loop count 0 loops for ever
        uint8_t loops = (word >> 7) & 0x3F;
        uint8_t target = word & 0x0F;
        // The count is the number of jumps back: 0xA180 jumps to step 0 three times, so the steps
        // before it run four times in all.
        if(loops == 0 || e.loop < loops) {
            if(loops) e.loop++;
            e.pc = target;
        } else {
            e.loop = 0;
            advance();
        }
        schedule(engine, kInstructionCycles);
        return;
    }
    case 6: // end: the engine holds; with the reset bit its PWM returns to 0
        if(word & 0x0800) e.pwm = 0;
        // Clears the engine's own mode bits in Enable (mask 0x30 for engine 1). Nothing is
        // scheduled, and the PC stays on this instruction.
        regs_[Enable] = static_cast<uint8_t>(regs_[Enable] & ~(3u << ((3 - engine) * 2)));
        note_outputs();
        return;
    default: // trigger: no other engine waits for it here
        advance();
        schedule(engine, kInstructionCycles);
        return;
    }
}

void Lp5562::note_outputs() {
    for(int c = 0; c < 4; c++) {
        uint8_t now = pwm(static_cast<Channel>(c));
        // Compared with the last level shown, so writing the PWM register of a channel that an
        // engine drives adds no entry.
        if(now != shown_[c]) {
            shown_[c] = now;
            model_log::append(history_, Change{vcpu::now(), static_cast<Channel>(c), now});
            static const char* const kTracks[4] = {"LED red", "LED green", "LED blue", "backlight"};
            if(vcpu::TraceSink* trace = vcpu::trace()) trace->counter(kTracks[c], now);
        }
    }
}

Lp5562& chip() {
    // On the power bus of the board: the bus model attaches it when it is first used.
    static Lp5562 device;
    return device;
}

} // namespace lp5562_model
