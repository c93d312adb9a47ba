// Booting the radio core: its wake-up event from the mailbox and its boot bit.
#include "ll/ll_c2.h"
#include "ll_regs.h"

namespace {
constexpr uint32_t kIpccWakeupLine = 41u - 32u; // in the second register set
}

extern "C" {

void ll_c2_enable_ipcc_wakeup_event(void) {
    reg::set(exti::C2EMR2, 1u << kIpccWakeupLine);
    reg::set(exti::RTSR2, 1u << kIpccWakeupLine);
}

void ll_c2_boot(void) {
    reg::set(pwr::CR4, pwr::CR4_C2BOOT);
}

} // extern "C"
