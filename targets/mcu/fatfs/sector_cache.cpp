/*
 * Keeps copies of SD card sectors in one pool block, found by linear search and replaced in turn.
 * Sector number 0 marks an empty slot, so zeroing the block empties the cache. Without a block,
 * lookups miss and the other calls do nothing.
 */
#include "sector_cache.h"

#include <string.h>

#include "core/memmgr.h"

namespace {

struct SectorCache {
    uint32_t itr;
    uint32_t sectors[SECTOR_CACHE_SLOTS];
    uint8_t sector_data[SECTOR_CACHE_SLOTS][SECTOR_CACHE_SECTOR_SIZE];
};

SectorCache* cache = nullptr;
bool cache_allocated = false;

} // namespace

void sector_cache_init(void) {
    if(!cache_allocated) {
        // Set before the result is known, so the allocation is tried once even if it yields null.
        cache_allocated = true;
        cache = static_cast<SectorCache*>(memmgr_alloc_from_pool(sizeof(SectorCache)));
    }
    if(cache) memset(cache, 0, sizeof(SectorCache));
}

uint8_t* sector_cache_get(uint32_t sector) {
    if(!cache || sector == 0) return nullptr;
    for(size_t slot = 0; slot < SECTOR_CACHE_SLOTS; slot++) {
        if(cache->sectors[slot] == sector) return cache->sector_data[slot];
    }
    return nullptr;
}

void sector_cache_put(uint32_t sector, const uint8_t* data) {
    if(!cache) return;
    // The counter keeps growing and the remainder picks the slot: 9 % 8 = 1 replaces the second
    // slot.
    uint32_t slot = cache->itr % SECTOR_CACHE_SLOTS;
    cache->sectors[slot] = sector;
    memcpy(cache->sector_data[slot], data, SECTOR_CACHE_SECTOR_SIZE);
    cache->itr++;
}

void sector_cache_invalidate_range(uint32_t start, uint32_t end) {
    if(!cache) return;
    for(size_t slot = 0; slot < SECTOR_CACHE_SLOTS; slot++) {
        if(cache->sectors[slot] >= start && cache->sectors[slot] <= end) cache->sectors[slot] = 0;
    }
}
