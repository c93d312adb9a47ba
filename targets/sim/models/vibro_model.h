// The vibration motor on PA8: it runs while the pad is driven high. Every start and stop
// is kept with its time.
#pragma once

#include <cstdint>
#include <vector>

namespace vibro_model {

struct Change {
    uint64_t cycle;
    bool on;
};

class Vibro {
public:
    Vibro();
    bool on() const { return on_; }
    const std::vector<Change>& history() const { return history_; }
    void clear_history() { history_.clear(); }

private:
    bool on_ = false;
    std::vector<Change> history_;
};

// The board's motor, watching its pin from the first call.
Vibro& vibro();

} // namespace vibro_model
