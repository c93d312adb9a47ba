/*
 * Turns the free parts of SRAM2A and SRAM2B into a pool that hands out blocks by moving a region's
 * start forward. tovi_hal_memory_init works out and clears both regions, then publishes them
 * through the tovi_hal_memory pointer; until then, or after a boot in another mode, allocation
 * returns NULL. The critical section around the search keeps two threads from getting the same
 * block.
 */
#include "tovi_hal_memory.h"

#include <string.h>

#include "core/check.h"
#include "core/critical.h"
#include "core/kernel.h"
#include "ll/ll_flash.h"
#include "ll/ll_memory.h"
#include "core/log.h"
#include "tovi_hal_rtc.h"

#define TAG "ToviHalMemory"

#define KB 1024u
#define SNBRSA_WORKAROUND_THRESHOLD 11u

static ToviHalMemory tovi_hal_memory_data;
static ToviHalMemory* tovi_hal_memory = NULL;

void tovi_hal_memory_init(void) {
    if(tovi_hal_rtc_get_boot_mode() != ToviHalRtcBootModeNormal) return;

    uint32_t sbrsa = ll_flash_get_sbrsa();
    uint32_t snbrsa = ll_flash_get_snbrsa();
    if(snbrsa > SNBRSA_WORKAROUND_THRESHOLD) {
        TOVI_LOG_E(TAG, "SNBRSA workaround");
        // A reading of 12 becomes 10, which makes region 1 10240 bytes long.
        snbrsa -= 2;
    }

    uint8_t* sram2a = (uint8_t*)(uintptr_t)LL_SRAM2A_BASE;
    uint8_t* sram2a_free = ll_memory_mb_area_end();
    uint8_t* sram2a_secure = sram2a + sbrsa * KB;
    ToviHalMemoryRegion* a = &tovi_hal_memory_data.region[0];
    ToviHalMemoryRegion* b = &tovi_hal_memory_data.region[1];
    a->start = sram2a_free;
    // If the mailbox area reaches the secure boundary the size is 0; the plain difference would
    // wrap to a huge unsigned value.
    a->size = sram2a_secure > sram2a_free ? (uint32_t)(sram2a_secure - sram2a_free) : 0;
    b->start = (void*)(uintptr_t)LL_SRAM2B_BASE;
    b->size = snbrsa * KB;

    // %p's own form differs between C libraries (glibc adds "0x"), so the address is printed as a number.
    TOVI_LOG_I(TAG, "SRAM2A: 0x%08lx, %lu", (unsigned long)(uintptr_t)a->start, (unsigned long)a->size);
    TOVI_LOG_I(TAG, "SRAM2B: 0x%08lx, %lu", (unsigned long)(uintptr_t)b->start, (unsigned long)b->size);

    if(a->size) {
        TOVI_LOG_I(TAG, "SRAM2A clear");
        memset(a->start, 0, a->size);
    }
    if(b->size) {
        TOVI_LOG_I(TAG, "SRAM2B clear");
        memset(b->start, 0, b->size);
    }
    if(!a->size && !b->size) {
        TOVI_LOG_E(TAG, "No SRAM2 available");
        return;
    }
    tovi_hal_memory = &tovi_hal_memory_data;
    TOVI_LOG_I(TAG, "Enabled");
}

void* tovi_hal_memory_alloc(size_t size) {
    if(tovi_kernel_is_isr()) tovi_crash("memmgt in ISR");
    if(!tovi_hal_memory) return NULL;
    void* allocated = NULL;
    TOVI_CRITICAL_ENTER();
    // First fit, SRAM2A before SRAM2B: with 2048 and 10240 bytes left, a request for 3000 comes
    // from SRAM2B and leaves 7240 there.
    for(int i = 0; i < 2 && !allocated; i++) {
        ToviHalMemoryRegion* region = &tovi_hal_memory->region[i];
        if(region->size >= size) {
            allocated = region->start;
            region->start = (uint8_t*)region->start + size;
            region->size -= (uint32_t)size;
        }
    }
    TOVI_CRITICAL_EXIT();
    return allocated;
}
