// The lights module (Part 7.3) is not built yet: its start-up step keeps its place in the
// start-up order, and a light sequence is logged at Debug and recorded at the low-level
// layer, where the simulator and tests see it. The module's own source replaces this file.
#include "core/log.h"
#include "ll/ll_light_record.h"
#include "tovi_hal_board_steps.h"
#include "tovi_hal_light.h"

void tovi_hal_light_init(void) {}

void tovi_hal_light_sequence(const char* sequence) {
    ll_light_record_sequence(sequence);
    TOVI_LOG_D("ToviHalLight", "Sequence %s", sequence);
}
