// The system heap: first fit over one region with an address-ordered, canary-protected free
// list, immediate coalescing, zero-filled allocations and wiped frees, plus optional
// per-thread accounting of outstanding blocks. Exhaustion and corruption are crashes.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* ToviThreadId;

// Answer of memmgr_heap_get_thread_memory for a thread that is not traced.
#define MEMMGR_HEAP_UNKNOWN 0xFFFFFFFFu

typedef struct {
    size_t xAvailableHeapSpaceInBytes;
    size_t xSizeOfLargestFreeBlockInBytes;
    size_t xSizeOfSmallestFreeBlockInBytes;
    size_t xNumberOfFreeBlocks;
    size_t xMinimumEverFreeBytesRemaining;
    size_t xNumberOfSuccessfulAllocations;
    size_t xNumberOfSuccessfulFrees;
} HeapStats_t;

// Zero-filled, 8-byte aligned, never null (a zero or impossible size and exhaustion crash).
void* pvPortMalloc(size_t xWantedSize);
// Null is ignored; a pointer that is not a live block crashes.
void vPortFree(void* pv);
size_t xPortGetFreeHeapSize(void);
size_t xPortGetMinimumEverFreeHeapSize(void);
void vPortGetHeapStats(HeapStats_t* pxHeapStats);

// Usable bytes of a live block (block size less the header).
size_t memmgr_heap_get_block_usable_size(const void* pv);

// Creates the empty thread map; called by the heap's first-use initialisation.
void memmgr_heap_init(void);
void memmgr_heap_enable_thread_trace(ToviThreadId thread_id);
void memmgr_heap_disable_thread_trace(ToviThreadId thread_id);
// Sum of the block sizes the thread allocated that are still allocated, or
// MEMMGR_HEAP_UNKNOWN when the thread is not traced.
size_t memmgr_heap_get_thread_memory(ToviThreadId thread_id);

// Platform hook: the canary that protects the free-list pointers, fetched once.
void vApplicationGetRandomHeapCanary(uint32_t* canary);

#ifdef __cplusplus
}
#endif
