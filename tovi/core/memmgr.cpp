#include "memmgr.h"

#include <cstdint>
#include <cstring>

#include <ll/ll_memory.h>

#include "check.h"
#include "memmgr_heap.h"
#include "platform.h"

extern "C" {

void* tovi_malloc(size_t size) {
    return pvPortMalloc(size);
}

void* tovi_calloc(size_t count, size_t size) {
    // An overflowing product is a request too large to hold: refused like malloc(0).
    if(size != 0 && count > SIZE_MAX / size) return pvPortMalloc(SIZE_MAX);
    return pvPortMalloc(count * size);
}

void* tovi_realloc(void* p, size_t size) {
    if(size == 0) {
        vPortFree(p);
        return nullptr;
    }
    // The new block is taken before the old one is freed, so the heap must hold both at once, even
    // when shrinking.
    void* fresh = pvPortMalloc(size);
    if(p) {
        size_t old_size = memmgr_heap_get_block_usable_size(p);
        // The usable size includes rounding: 20 requested bytes in a 32-byte block count as 24.
        // Growing that to 40 copies 24 bytes and leaves the rest zero; shrinking it to 10 copies
        // 10.
        memcpy(fresh, p, old_size < size ? old_size : size);
        vPortFree(p);
    }
    return fresh;
}

void tovi_free(void* p) {
    vPortFree(p);
}

char* tovi_strdup(const char* s) {
    tovi_check(s);
    size_t len = strlen(s) + 1;
    char* copy = static_cast<char*>(pvPortMalloc(len));
    memcpy(copy, s, len);
    return copy;
}

void* tovi_operator_new(size_t size) {
    // C++ gives zero-sized objects distinct addresses; the heap refuses size 0.
    return pvPortMalloc(size ? size : 1);
}

void tovi_operator_delete(void* p) {
    vPortFree(p);
}

void tovi_operator_delete_sized(void* p, size_t size) {
    (void)size;
    vPortFree(p);
}

void* memmgr_alloc_from_pool(size_t size) {
    void* p = tovi_platform_pool_alloc(size);
    return p ? p : pvPortMalloc(size);
}

// Reads 0 until the first allocation, because the heap sets its counters up on first use.
size_t memmgr_get_free_heap(void) {
    return xPortGetFreeHeapSize();
}

size_t memmgr_get_total_heap(void) {
    return ll_memory_heap_size();
}

size_t memmgr_get_minimum_free_heap(void) {
    return xPortGetMinimumEverFreeHeapSize();
}

} // extern "C"
