/*
 * Sets up memory protection regions that turn stray accesses into faults: two fixed ones, and one
 * that follows the running thread's stack. Region changes go through protect, which switches the
 * MPU off while it writes the region and ends with a barrier, so that the new rules hold for the
 * code that follows.
 */
#include "tovi_hal_mpu.h"

#include "ll/ll_cortex.h"
#include "ll/ll_memory.h"
#include "ll/ll_mpu.h"

#define MPU_BASE_MASK (~0x1Fu)
#define MPU_STACK_GUARD_ALIGN 64u

static void protect(ToviHalMpuRegion region, uint32_t address, ToviHalMPURegionSize size, LlMpuAccess access) {
    ll_mpu_disable();
    ll_mpu_set_region(region, address & MPU_BASE_MASK, size, access);
    ll_mpu_enable();
    ll_cortex_barrier();
}

void tovi_hal_mpu_enable(void) {
    ll_mpu_enable();
    ll_cortex_barrier();
}

void tovi_hal_mpu_protect_no_access(ToviHalMpuRegion region, uint32_t address, ToviHalMPURegionSize size) {
    protect(region, address, size, LlMpuAccessNone);
}

void tovi_hal_mpu_protect_read_only(ToviHalMpuRegion region, uint32_t address, ToviHalMPURegionSize size) {
    protect(region, address, size, LlMpuAccessReadOnly);
}

void tovi_hal_mpu_init(void) {
    tovi_hal_mpu_enable();
    // Null-pointer use faults in the first megabyte; the start-up stack faults before it
    // grows into the heap.
    tovi_hal_mpu_protect_no_access(ToviHalMpuRegionNULL, 0x00000000u, ToviHalMPURegionSize1MB);
    tovi_hal_mpu_protect_no_access(ToviHalMpuRegionMainStack, LL_HEAP_END, ToviHalMPURegionSize32B);
}

void tovi_hal_mpu_set_stack_protection(uint32_t* stack) {
    uint32_t address = (uint32_t)(uintptr_t)stack;
    // Rounded up so the guard stays inside the stack: 0x20001004 gives 0x20001040, and the 32
    // bytes from there cannot be written.
    uint32_t guard = (address + MPU_STACK_GUARD_ALIGN - 1) & ~(MPU_STACK_GUARD_ALIGN - 1);
    tovi_hal_mpu_protect_read_only(ToviHalMpuRegionThreadStack, guard, ToviHalMPURegionSize32B);
}
