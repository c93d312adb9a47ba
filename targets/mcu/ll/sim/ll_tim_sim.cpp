/*
 * Keeps the timer settings that firmware writes as fields of a register record and passes TIM16
 * changes on to the speaker model. Each setter selects the record through regs, stores its value
 * and then calls done. The store has to come first, because done makes the speaker react to the
 * record as it stands.
 */
#include "ll/ll_tim.h"

#include "speaker_model.h"

namespace {
// Only TIM16 has something behind it on this board; TIM17 keeps its registers.
speaker_model::Tim16 tim17;

speaker_model::Tim16& regs(LlTim tim) {
    return tim == LlTim16 ? speaker_model::speaker().timer() : tim17;
}

void done(LlTim tim) {
    if(tim == LlTim16) speaker_model::speaker().changed();
}
} // namespace

extern "C" {

void ll_tim_set_prescaler(LlTim tim, uint32_t prescaler) {
    // Keeps the low 16 bits, the width of the hardware register: 0x10000 becomes 0.
    regs(tim).prescaler = prescaler & 0xFFFF;
    done(tim);
}
void ll_tim_set_counter_mode_up(LlTim tim) {
    regs(tim).count_up = true;
    done(tim);
}
void ll_tim_set_autoreload(LlTim tim, uint32_t autoreload) {
    regs(tim).autoreload = autoreload & 0xFFFF;
    done(tim);
}
uint32_t ll_tim_get_autoreload(LlTim tim) {
    return regs(tim).autoreload;
}
void ll_tim_oc1_set_mode(LlTim tim, LlTimOcMode mode) {
    regs(tim).oc1_mode = static_cast<uint32_t>(mode);
    done(tim);
}
void ll_tim_oc1_enable(LlTim tim, bool on) {
    regs(tim).oc1_enabled = on;
    done(tim);
}
void ll_tim_oc1_set_compare(LlTim tim, uint32_t compare) {
    regs(tim).compare = compare & 0xFFFF;
    done(tim);
}
void ll_tim_set_main_output(LlTim tim, bool on) {
    regs(tim).main_output = on;
    done(tim);
}
void ll_tim_set_counter_enable(LlTim tim, bool on) {
    regs(tim).counter = on;
    done(tim);
}

} // extern "C"
