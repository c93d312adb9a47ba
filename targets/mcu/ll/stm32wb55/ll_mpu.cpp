// The memory protection unit (PMSAv7, eight regions). Privileged code keeps the default
// memory map outside the regions.
#include "ll/ll_mpu.h"

#include "cortex_m4_regs.h"

using namespace cortex;

extern "C" {

void ll_mpu_enable(void) {
    reg(kMpuCtrl) = kMpuCtrlPrivDefEna | kMpuCtrlEnable;
    dsb();
    isb();
}

void ll_mpu_disable(void) {
    __asm volatile("dmb" ::: "memory");
    reg(kMpuCtrl) = 0;
}

void ll_mpu_set_region(uint32_t region, uint32_t base, uint32_t size_code, LlMpuAccess access) {
    // Normal memory, shareable, cacheable and bufferable.
    uint32_t ap = access == LlMpuAccessReadOnly ? kApReadOnly : kApNoAccess;
    reg(kMpuRnr) = region;
    reg(kMpuRbar) = base & ~0x1Fu;
    reg(kMpuRasr) = (ap << kRasrApShift) | kRasrS | kRasrC | kRasrB | (size_code << kRasrSizeShift) | kRasrEnable;
}

} // extern "C"
