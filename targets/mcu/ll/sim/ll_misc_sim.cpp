// Registers of the simulated device that no dedicated model owns yet (the backup domain and
// the LSE are in ll_rtc_sim.cpp).
#include <array>

#include "ll/ll_fault.h"
#include "ll/ll_mpu.h"
#include "ll_sim.h"
#include "vcpu.h"

namespace {

struct MpuRegion {
    uint32_t base = 0;
    uint32_t size_code = 0;
    LlMpuAccess access = LlMpuAccessNone;
    bool set = false;
};
std::array<MpuRegion, 8> mpu_regions{};
bool mpu_enabled = false;

} // namespace

namespace ll_sim {

} // namespace ll_sim

extern "C" {

bool ll_fault_mmfar_valid(void) {
    return vcpu::fault_status().mmfar_valid;
}

uint32_t ll_fault_mmfar(void) {
    return vcpu::fault_status().mmfar;
}

bool ll_fault_memmanage_stacking_error(void) {
    return vcpu::fault_status().stacking_error;
}

void ll_mpu_enable(void) {
    mpu_enabled = true;
}

void ll_mpu_disable(void) {
    mpu_enabled = false;
}

void ll_mpu_set_region(uint32_t region, uint32_t base, uint32_t size_code, LlMpuAccess access) {
    if(region < mpu_regions.size()) mpu_regions[region] = {base, size_code, access, true};
}

} // extern "C"

#include "ll/ll_debug.h"

namespace {
bool debug_keep_alive = false;
}

extern "C" void ll_debug_low_power_keep_alive(bool enabled) {
    debug_keep_alive = enabled;
}
