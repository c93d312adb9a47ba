/*
 * Holds the single power state that callers read and change directly.
 */
#include "power_model.h"

namespace power_model {

State& state() {
    static State s;
    return s;
}

} // namespace power_model
