// TIM16 with its channel 1 on PB8 and the speaker behind it. The timer keeps the registers
// the low-level layer writes; the speaker sounds while the timer's clock is on, its counter
// and main output are enabled, channel 1 is enabled in a PWM mode, and PB8 is in alternate
// function 14. The tone is the counter's update rate, the duty cycle the compare over the
// period; every change of what sounds is kept with its time.
#pragma once

#include <cstdint>
#include <vector>

namespace speaker_model {

struct Tone {
    uint64_t cycle;
    bool sounding;
    double frequency; // Hz
    double duty;      // 0..1
};

struct Tim16 {
    uint32_t prescaler = 0;
    uint32_t autoreload = 0xFFFF;
    bool count_up = true;
    uint32_t oc1_mode = 0;
    bool oc1_enabled = false;
    uint32_t compare = 0;
    bool main_output = false;
    bool counter = false;
};

class Speaker {
public:
    Tim16& timer() { return tim_; }
    // Register writes pass through here so that changes are seen at once.
    void changed();

    bool sounding() const;
    static double timer_clock_hz();
    double frequency() const;
    double duty() const;
    // The volume the duty cycle stands for (full volume is 50 %, loudness the cube root).
    double volume() const;
    const std::vector<Tone>& history() const { return history_; }
    void clear_history() { history_.clear(); }

private:
    Tim16 tim_;
    Tone last_{0, false, 0, 0};
    std::vector<Tone> history_;
};

Speaker& speaker();

} // namespace speaker_model
