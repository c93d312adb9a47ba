// Registers of the simulated device that no dedicated model owns yet.
#include <array>

#include "ll/ll_fault.h"
#include "ll/ll_flash.h"
#include "ll/ll_mpu.h"
#include "ll/ll_rtc.h"
#include "ll_sim.h"
#include "vcpu.h"

namespace {

std::array<uint32_t, LL_RTC_BACKUP_REGISTERS> backup{};
// Secure SRAM boundaries with a wireless stack installed: SRAM2a from 20 KB, SRAM2b from 8 KB.
uint32_t sbrsa_kb = 20;
uint32_t snbrsa_kb = 8;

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

void set_backup_register(uint32_t index, uint32_t value) {
    if(index < backup.size()) backup[index] = value;
}

uint32_t backup_register(uint32_t index) {
    return index < backup.size() ? backup[index] : 0;
}

void set_secure_sram(uint32_t sbrsa, uint32_t snbrsa) {
    sbrsa_kb = sbrsa;
    snbrsa_kb = snbrsa;
}

} // namespace ll_sim

extern "C" {

uint32_t ll_rtc_backup_read(uint32_t index) {
    return ll_sim::backup_register(index);
}

void ll_rtc_backup_write(uint32_t index, uint32_t value) {
    ll_sim::set_backup_register(index, value);
}

uint32_t ll_flash_get_sbrsa(void) {
    return sbrsa_kb;
}

uint32_t ll_flash_get_snbrsa(void) {
    return snbrsa_kb;
}

bool ll_fault_mmfar_valid(void) {
    return vcpu::fault_status().mmfar_valid;
}

uint32_t ll_fault_mmfar(void) {
    return vcpu::fault_status().mmfar;
}

bool ll_fault_memmanage_stacking_error(void) {
    return vcpu::fault_status().stacking_error;
}

bool ll_rcc_hse_css_fired(void) {
    return false;
}

void ll_rcc_hse_css_clear(void) {
}

bool ll_rcc_lse_css_fired(void) {
    return false;
}

void ll_rcc_lse_css_clear(void) {
}

bool ll_rcc_lse_ready(void) {
    return true;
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
