#include "memmgr_heap.h"

#include <cstring>

#include <ll/ll_cortex.h>
#include <ll/ll_memory.h>
#include <rtos/rtos.h>

#include "check.h"
#include "thread.h"

namespace {

constexpr uint32_t kAlignment = 8;
constexpr uint32_t kAlignmentMask = kAlignment - 1;
constexpr uint32_t kHeaderSize = 8;
// A split must leave a block able to hold a header and a minimal payload.
constexpr uint32_t kMinimumBlockSize = 2 * kHeaderSize;
constexpr uint32_t kAllocatedBit = 0x80000000u;

// Plausibility bounds of a freed block: the device's RAM and its size.
constexpr uintptr_t kRamBegin = 0x20000000u;
constexpr uintptr_t kRamEnd = 0x20040000u;
constexpr uint32_t kMaxPayload = 0x40000u;

// Header fields are 32 bits as on the device, so block figures match it exactly.
struct BlockLink {
    uint32_t pxNextFreeBlock; // next free block XOR canary
    uint32_t xBlockSize;      // whole block, header included; bit 31 = allocated
};
static_assert(sizeof(BlockLink) == kHeaderSize);

BlockLink xStart;
BlockLink* pxEnd;
uintptr_t heap_begin;
uint32_t heap_canary;

size_t xFreeBytesRemaining;
size_t xMinimumEverFreeBytesRemaining;
size_t xNumberOfSuccessfulAllocations;
size_t xNumberOfSuccessfulFrees;

[[noreturn]] void heap_fail() {
    tovi_crash("FreeRTOS Assert");
}

inline void heap_assert(bool condition) {
    if(!condition) heap_fail();
}

uintptr_t address(const void* p) {
    return reinterpret_cast<uintptr_t>(p);
}

BlockLink* block_at(uintptr_t a) {
    return reinterpret_cast<BlockLink*>(a);
}

// Written so that it compiles without a tautology warning where pointers are 32 bits.
bool fits_32_bits(uintptr_t a) {
    return ((a >> 16) >> 16) == 0;
}

uint32_t protect(const BlockLink* p) {
    uintptr_t a = address(p);
    heap_assert(fits_32_bits(a));
    return static_cast<uint32_t>(a) ^ heap_canary;
}

BlockLink* unprotect(uint32_t v) {
    return block_at(static_cast<uintptr_t>(v ^ heap_canary));
}

// A list pointer may name any free block or the end anchor.
bool in_heap(const BlockLink* p) {
    uintptr_t a = address(p);
    return pxEnd != nullptr && a >= heap_begin && a <= address(pxEnd);
}

BlockLink* next_checked(const BlockLink* b) {
    BlockLink* next = unprotect(b->pxNextFreeBlock);
    heap_assert(in_heap(next));
    return next;
}

uintptr_t block_end(const BlockLink* b) {
    return address(b) + (b->xBlockSize & ~kAllocatedBit);
}

bool is_allocated(const BlockLink* b) {
    return (b->xBlockSize & kAllocatedBit) != 0 && b->pxNextFreeBlock == heap_canary;
}

void heap_init() {
    uintptr_t start = address(ll_memory_heap_start());
    size_t size = ll_memory_heap_size();
    if(start & kAlignmentMask) {
        uintptr_t aligned = (start + kAlignmentMask) & ~uintptr_t{kAlignmentMask};
        size -= aligned - start;
        start = aligned;
    }
    uintptr_t end = (start + size - kHeaderSize) & ~uintptr_t{kAlignmentMask};
    // Header fields hold 32-bit addresses: the region must sit in the low 4 GB.
    heap_assert(fits_32_bits(end));

    vApplicationGetRandomHeapCanary(&heap_canary);
    heap_begin = start;

    BlockLink* first = block_at(start);
    xStart.pxNextFreeBlock = protect(first);
    xStart.xBlockSize = 0;

    pxEnd = block_at(end);
    pxEnd->xBlockSize = 0;
    pxEnd->pxNextFreeBlock = protect(nullptr);

    first->xBlockSize = static_cast<uint32_t>(end - start);
    first->pxNextFreeBlock = protect(pxEnd);

    xFreeBytesRemaining = first->xBlockSize;
    xMinimumEverFreeBytesRemaining = first->xBlockSize;

    memmgr_heap_init();
}

// Address-ordered insertion with coalescing on both sides.
void insert_free_block(BlockLink* block) {
    BlockLink* it = &xStart;
    BlockLink* next = next_checked(it);
    while(address(next) < address(block)) {
        it = next;
        next = next_checked(it);
    }

    if(it != &xStart && block_end(it) == address(block)) {
        it->xBlockSize += block->xBlockSize;
        block = it;
    }

    if(block_end(block) == address(next) && next != pxEnd) {
        block->xBlockSize += next->xBlockSize;
        block->pxNextFreeBlock = next->pxNextFreeBlock;
    } else {
        block->pxNextFreeBlock = protect(next);
    }

    if(it != block) it->pxNextFreeBlock = protect(block);
}

// Per-thread tracing ------------------------------------------------------------------------

// Map from block address to block size: open addressing with linear probing; key 0 is
// empty (blocks are never at address 0). Storage comes from this heap, untraced.
struct AllocEntry {
    uint32_t key;
    uint32_t size;
};

struct AllocMap {
    uint32_t capacity; // power of two, 0 before the first entry
    uint32_t count;
    AllocEntry* entries;
};

struct ThreadEntry {
    uintptr_t thread;
    AllocMap* map;
};

// The traced threads: a few at most, kept in a small array.
struct ThreadDict {
    size_t count;
    size_t capacity;
    ThreadEntry* entries;
};

ThreadDict memmgr_heap_thread_dict;
uint32_t memmgr_heap_thread_trace_depth;

constexpr uint32_t kAllocMapInitialCapacity = 16;
constexpr size_t kThreadDictInitialCapacity = 4;

uint32_t alloc_map_home(const AllocMap* map, uint32_t key) {
    return ((key >> 3) * 0x9E3779B1u) & (map->capacity - 1);
}

AllocEntry* alloc_map_find(AllocMap* map, uint32_t key) {
    if(map->capacity == 0) return nullptr;
    uint32_t mask = map->capacity - 1;
    for(uint32_t i = alloc_map_home(map, key);; i = (i + 1) & mask) {
        AllocEntry* e = &map->entries[i];
        if(e->key == key) return e;
        if(e->key == 0) return nullptr;
    }
}

void alloc_map_place(AllocMap* map, uint32_t key, uint32_t size) {
    uint32_t mask = map->capacity - 1;
    uint32_t i = alloc_map_home(map, key);
    while(map->entries[i].key != 0 && map->entries[i].key != key) i = (i + 1) & mask;
    if(map->entries[i].key == 0) map->count++;
    map->entries[i] = AllocEntry{key, size};
}

void alloc_map_set(AllocMap* map, uint32_t key, uint32_t size) {
    if((map->count + 1) * 4 > map->capacity * 3) {
        AllocMap grown{};
        grown.capacity = map->capacity ? map->capacity * 2 : kAllocMapInitialCapacity;
        grown.entries =
            static_cast<AllocEntry*>(pvPortMalloc(grown.capacity * sizeof(AllocEntry)));
        for(uint32_t i = 0; i < map->capacity; i++) {
            if(map->entries[i].key != 0) {
                alloc_map_place(&grown, map->entries[i].key, map->entries[i].size);
            }
        }
        vPortFree(map->entries);
        *map = grown;
    }
    alloc_map_place(map, key, size);
}

// Backward-shift deletion keeps probe chains intact without tombstones.
void alloc_map_erase(AllocMap* map, uint32_t key) {
    AllocEntry* e = alloc_map_find(map, key);
    if(!e) return;
    uint32_t mask = map->capacity - 1;
    uint32_t hole = static_cast<uint32_t>(e - map->entries);
    for(uint32_t j = (hole + 1) & mask; map->entries[j].key != 0; j = (j + 1) & mask) {
        uint32_t home = alloc_map_home(map, map->entries[j].key);
        bool stays = hole < j ? (hole < home && home <= j) : (hole < home || home <= j);
        if(stays) continue;
        map->entries[hole] = map->entries[j];
        hole = j;
    }
    map->entries[hole] = AllocEntry{0, 0};
    map->count--;
}

ThreadEntry* thread_dict_find(uintptr_t thread) {
    ThreadDict& dict = memmgr_heap_thread_dict;
    for(size_t i = 0; i < dict.count; i++) {
        if(dict.entries[i].thread == thread) return &dict.entries[i];
    }
    return nullptr;
}

AllocMap* traced_map(ToviThreadId thread_id) {
    ThreadEntry* entry = thread_dict_find(address(thread_id));
    return entry ? entry->map : nullptr;
}

// Raises the trace depth for the maps' own allocations, inside the suspended section.
class TraceSection {
public:
    TraceSection() {
        rtos_suspend_all();
        memmgr_heap_thread_trace_depth++;
    }
    ~TraceSection() {
        memmgr_heap_thread_trace_depth--;
        rtos_resume_all();
    }
    TraceSection(const TraceSection&) = delete;
    TraceSection& operator=(const TraceSection&) = delete;
};

void trace_allocation(void* p, uint32_t block_size) {
    ToviThreadId current = tovi_thread_get_current_id();
    if(!current || memmgr_heap_thread_trace_depth != 0) return;
    memmgr_heap_thread_trace_depth++;
    AllocMap* map = traced_map(current);
    // A failed request would be recorded under a null key that queries skip; the crash
    // follows at once, so it is not stored.
    if(map && p) alloc_map_set(map, static_cast<uint32_t>(address(p)), block_size);
    memmgr_heap_thread_trace_depth--;
}

void trace_release(void* p) {
    ToviThreadId current = tovi_thread_get_current_id();
    if(!current || memmgr_heap_thread_trace_depth != 0) return;
    memmgr_heap_thread_trace_depth++;
    AllocMap* map = traced_map(current);
    if(map) alloc_map_erase(map, static_cast<uint32_t>(address(p)));
    memmgr_heap_thread_trace_depth--;
}

} // namespace

extern "C" {

void* pvPortMalloc(size_t xWantedSize) {
    if(ll_cortex_get_ipsr() != 0) tovi_crash("memmgt in ISR");

    // Computed in the device's 32-bit size domain: a request that cannot hold its header
    // (or would wrap when rounded) is refused like a zero-byte one.
    uint32_t wanted = 0;
    if(xWantedSize > 0 && xWantedSize <= UINT32_MAX - kHeaderSize) {
        wanted = static_cast<uint32_t>(xWantedSize) + kHeaderSize;
        if(wanted & kAlignmentMask) {
            uint32_t pad = kAlignment - (wanted & kAlignmentMask);
            wanted = wanted <= UINT32_MAX - pad ? wanted + pad : 0;
        }
    }

    void* result = nullptr;
    uint32_t taken = 0;
    rtos_suspend_all();
    if(pxEnd == nullptr) heap_init();

    if(wanted != 0 && (wanted & kAllocatedBit) == 0 && wanted <= xFreeBytesRemaining) {
        BlockLink* previous = &xStart;
        BlockLink* block = next_checked(previous);
        while(block != pxEnd && block->xBlockSize < wanted) {
            previous = block;
            block = next_checked(block);
        }

        if(block != pxEnd) {
            result = reinterpret_cast<void*>(address(block) + kHeaderSize);
            previous->pxNextFreeBlock = block->pxNextFreeBlock;

            if(block->xBlockSize - wanted > kMinimumBlockSize) {
                BlockLink* rest = block_at(address(block) + wanted);
                heap_assert((address(rest) & kAlignmentMask) == 0);
                rest->xBlockSize = block->xBlockSize - wanted;
                rest->pxNextFreeBlock = block->pxNextFreeBlock;
                block->xBlockSize = wanted;
                previous->pxNextFreeBlock = protect(rest);
            }

            xFreeBytesRemaining -= block->xBlockSize;
            if(xFreeBytesRemaining < xMinimumEverFreeBytesRemaining) {
                xMinimumEverFreeBytesRemaining = xFreeBytesRemaining;
            }
            taken = block->xBlockSize;
            block->xBlockSize |= kAllocatedBit;
            block->pxNextFreeBlock = protect(nullptr);
            xNumberOfSuccessfulAllocations++;
        }
    }

    trace_allocation(result, taken);
    rtos_resume_all();

    heap_assert((address(result) & kAlignmentMask) == 0);
    if(!result) tovi_crash(wanted == 0 ? "malloc(0)" : "out of memory");

    memset(result, 0, xWantedSize);
    return result;
}

void vPortFree(void* pv) {
    if(ll_cortex_get_ipsr() != 0) tovi_crash("memmgt in ISR");
    if(!pv) return;

    BlockLink* link = block_at(address(pv) - kHeaderSize);
    // Catches double frees, foreign pointers and overwritten headers.
    heap_assert(in_heap(link) && link != pxEnd);
    heap_assert(is_allocated(link));
    heap_assert(block_end(link) <= address(pxEnd));

    link->xBlockSize &= ~kAllocatedBit;
    // Plausibility first, so that a damaged size never drives the wipe.
    tovi_assert(address(pv) >= kRamBegin && address(pv) < kRamEnd);
    tovi_assert(link->xBlockSize > 7);
    tovi_assert(link->xBlockSize - kHeaderSize < kMaxPayload);
    memset(pv, 0, link->xBlockSize - kHeaderSize);

    rtos_suspend_all();
    xFreeBytesRemaining += link->xBlockSize;
    trace_release(pv);
    insert_free_block(link);
    xNumberOfSuccessfulFrees++;
    rtos_resume_all();
}

size_t xPortGetFreeHeapSize(void) {
    return xFreeBytesRemaining;
}

size_t xPortGetMinimumEverFreeHeapSize(void) {
    return xMinimumEverFreeBytesRemaining;
}

void vPortGetHeapStats(HeapStats_t* pxHeapStats) {
    size_t blocks = 0;
    size_t largest = 0;
    size_t smallest = 0xFFFFFFFFu;

    rtos_suspend_all();
    if(pxEnd != nullptr) {
        for(BlockLink* b = next_checked(&xStart); b != pxEnd; b = next_checked(b)) {
            blocks++;
            if(b->xBlockSize > largest) largest = b->xBlockSize;
            if(b->xBlockSize < smallest) smallest = b->xBlockSize;
        }
    }
    rtos_resume_all();

    pxHeapStats->xSizeOfLargestFreeBlockInBytes = largest;
    pxHeapStats->xSizeOfSmallestFreeBlockInBytes = smallest;
    pxHeapStats->xNumberOfFreeBlocks = blocks;

    rtos_enter_critical();
    pxHeapStats->xAvailableHeapSpaceInBytes = xFreeBytesRemaining;
    pxHeapStats->xNumberOfSuccessfulAllocations = xNumberOfSuccessfulAllocations;
    pxHeapStats->xNumberOfSuccessfulFrees = xNumberOfSuccessfulFrees;
    pxHeapStats->xMinimumEverFreeBytesRemaining = xMinimumEverFreeBytesRemaining;
    rtos_exit_critical();
}

size_t memmgr_heap_get_block_usable_size(const void* pv) {
    const BlockLink* link = block_at(address(pv) - kHeaderSize);
    heap_assert(in_heap(link) && is_allocated(link));
    return (link->xBlockSize & ~kAllocatedBit) - kHeaderSize;
}

void memmgr_heap_init(void) {
    // First use may come from inside a tracing call (depth raised), so only the map is set.
    memmgr_heap_thread_dict = ThreadDict{};
}

void memmgr_heap_enable_thread_trace(ToviThreadId thread_id) {
    TraceSection section;
    ThreadDict& dict = memmgr_heap_thread_dict;
    tovi_check(thread_dict_find(address(thread_id)) == nullptr);
    if(dict.count == dict.capacity) {
        size_t capacity = dict.capacity ? dict.capacity * 2 : kThreadDictInitialCapacity;
        auto* entries = static_cast<ThreadEntry*>(pvPortMalloc(capacity * sizeof(ThreadEntry)));
        if(dict.count) memcpy(entries, dict.entries, dict.count * sizeof(ThreadEntry));
        vPortFree(dict.entries);
        dict.entries = entries;
        dict.capacity = capacity;
    }
    auto* map = static_cast<AllocMap*>(pvPortMalloc(sizeof(AllocMap)));
    dict.entries[dict.count++] = ThreadEntry{address(thread_id), map};
}

void memmgr_heap_disable_thread_trace(ToviThreadId thread_id) {
    TraceSection section;
    ThreadDict& dict = memmgr_heap_thread_dict;
    ThreadEntry* entry = thread_dict_find(address(thread_id));
    tovi_check(entry != nullptr);
    vPortFree(entry->map->entries);
    vPortFree(entry->map);
    *entry = dict.entries[--dict.count];
    // With nothing traced the heap holds no tracing storage at all.
    if(dict.count == 0) {
        vPortFree(dict.entries);
        dict = ThreadDict{};
    }
}

size_t memmgr_heap_get_thread_memory(ToviThreadId thread_id) {
    TraceSection section;
    AllocMap* map = traced_map(thread_id);
    if(!map) return MEMMGR_HEAP_UNKNOWN;
    size_t total = 0;
    for(uint32_t i = 0; i < map->capacity; i++) {
        const AllocEntry& e = map->entries[i];
        if(e.key == 0) continue;
        // Blocks freed by another thread stay in the map; only live ones count.
        const BlockLink* link = block_at(static_cast<uintptr_t>(e.key) - kHeaderSize);
        if(is_allocated(link)) total += e.size;
    }
    return total;
}

} // extern "C"
