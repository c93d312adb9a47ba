/*
 * Names the protection regions and their sizes for the functions that program the MPU. The values
 * are handed to the region setup as they are, so they must keep matching the hardware encoding.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* On Armv7-M the higher-numbered region wins where two overlap. */
typedef enum {
    ToviHalMpuRegionNULL = 0,
    ToviHalMpuRegionMainStack = 1,
    ToviHalMpuRegionThreadStack = 2,
    ToviHalMpuRegion3 = 3,
    ToviHalMpuRegion4 = 4,
    ToviHalMpuRegion5 = 5,
    ToviHalMpuRegion6 = 6,
    ToviHalMpuRegion7 = 7,
} ToviHalMpuRegion;

/* A value n stands for 2 to the power n + 1 bytes: 4 gives 32 bytes and 19 gives 1 MB. The later
   enumerators count up from the first, so their order must not change. */
typedef enum {
    ToviHalMPURegionSize32B = 4,
    ToviHalMPURegionSize64B,
    ToviHalMPURegionSize128B,
    ToviHalMPURegionSize256B,
    ToviHalMPURegionSize512B,
    ToviHalMPURegionSize1KB,
    ToviHalMPURegionSize2KB,
    ToviHalMPURegionSize4KB,
    ToviHalMPURegionSize8KB,
    ToviHalMPURegionSize16KB,
    ToviHalMPURegionSize32KB,
    ToviHalMPURegionSize64KB,
    ToviHalMPURegionSize128KB,
    ToviHalMPURegionSize256KB,
    ToviHalMPURegionSize512KB,
    ToviHalMPURegionSize1MB,
    ToviHalMPURegionSize2MB,
    ToviHalMPURegionSize4MB,
    ToviHalMPURegionSize8MB,
    ToviHalMPURegionSize16MB,
    ToviHalMPURegionSize32MB,
    ToviHalMPURegionSize64MB,
    ToviHalMPURegionSize128MB,
    ToviHalMPURegionSize256MB,
    ToviHalMPURegionSize512MB,
    ToviHalMPURegionSize1GB,
    ToviHalMPURegionSize2GB,
    ToviHalMPURegionSize4GB,
} ToviHalMPURegionSize;

void tovi_hal_mpu_init(void);
void tovi_hal_mpu_enable(void);
void tovi_hal_mpu_protect_no_access(ToviHalMpuRegion region, uint32_t address, ToviHalMPURegionSize size);
void tovi_hal_mpu_protect_read_only(ToviHalMpuRegion region, uint32_t address, ToviHalMPURegionSize size);
void tovi_hal_mpu_set_stack_protection(uint32_t* stack);

#ifdef __cplusplus
}
#endif
