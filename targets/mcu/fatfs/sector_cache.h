// Eight recently read 512-byte sectors of the SD card, replaced round-robin. Touched only
// from the storage thread; no lock.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SECTOR_CACHE_SLOTS 8
#define SECTOR_CACHE_SECTOR_SIZE 512

// Allocates the cache on first use (from the memory pool), then empties it.
void sector_cache_init(void);
// The cached bytes of `sector`, or null (sector 0 is never cached).
uint8_t* sector_cache_get(uint32_t sector);
void sector_cache_put(uint32_t sector, const uint8_t* data);
// Empties every slot holding a sector in [start, end].
void sector_cache_invalidate_range(uint32_t start, uint32_t end);

#ifdef __cplusplus
}
#endif
