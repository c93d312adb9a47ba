// The never-freed memory pool in the parts of SRAM2 that the radio core leaves free.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    void* start;
    uint32_t size;
} ToviHalMemoryRegion;

typedef struct {
    ToviHalMemoryRegion region[2]; // 0: SRAM2A remainder, 1: SRAM2B remainder
} ToviHalMemory;

void tovi_hal_memory_init(void);
void* tovi_hal_memory_alloc(size_t size);

#ifdef __cplusplus
}
#endif
