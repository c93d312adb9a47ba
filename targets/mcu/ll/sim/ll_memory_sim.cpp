// The device's RAM, mapped at its own addresses in the host process so that pointers into it
// have the device's values (heap blocks, mailbox areas and the memory pool fit 32 bits).
#include "ll/ll_memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

namespace {

constexpr uint32_t kRamBase = LL_SRAM1_BASE;
constexpr size_t kRamSize = LL_SRAM1_SIZE + LL_SRAM2A_SIZE + LL_SRAM2B_SIZE;
// This image's heap: what the linker leaves between the end of its data and the start-up stack.
constexpr size_t kHeapSize = 75760;
// SRAM2a: the 40-byte reference table, the transport's queues and tables (MB_MEM1), then
// MB_MEM2 with the spare event buffers, the command buffer and the event pool.
constexpr uint32_t kMbMem2Offset = 0x400;
constexpr size_t kMbMem2Size = 266 + 266 + 267 + 1340;
// The image's data in SRAM1 starts after its vector table.
constexpr uint32_t kImageDataOffset = 0x200;

uint8_t* ram();

__attribute__((constructor)) void map_at_start() {
    ram();
}

uint8_t* ram() {
    static uint8_t* base = [] {
        void* want = reinterpret_cast<void*>(static_cast<uintptr_t>(kRamBase));
        void* got = mmap(want, kRamSize, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if(got != want) {
            std::fprintf(stderr, "sim: cannot map the device RAM at 0x%08x\n", kRamBase);
            std::abort();
        }
        return static_cast<uint8_t*>(got);
    }();
    return base;
}

} // namespace

extern "C" {

uint8_t* ll_memory_heap_start(void) {
    return ram() + (LL_HEAP_END - kHeapSize - kRamBase);
}

size_t ll_memory_heap_size(void) {
    return kHeapSize;
}

// The host's loader has placed the data and run the constructors before the image starts.
void ll_memory_copy_data(void) {
}

void ll_memory_zero_bss(void) {
}

void ll_memory_run_constructors(void) {
}

uint8_t* ll_memory_mb_mem2_start(void) {
    return ram() + (LL_SRAM2A_BASE - kRamBase) + kMbMem2Offset;
}

size_t ll_memory_mb_mem2_size(void) {
    return kMbMem2Size;
}

uint8_t* ll_memory_mb_area_end(void) {
    return ll_memory_mb_mem2_start() + ((kMbMem2Size + 7) & ~size_t(7));
}

uint32_t ll_memory_device_address(const void* object, size_t size) {
    const uintptr_t p = reinterpret_cast<uintptr_t>(object);
    const uintptr_t base = reinterpret_cast<uintptr_t>(ram());
    if(p >= base && p - base < kRamSize) return static_cast<uint32_t>(p);
    // The image's own objects get places in the order they are asked for, above the vector
    // table and below the heap, where the device's linker puts the image's data.
    struct Placed {
        uintptr_t host;
        uint32_t device;
    };
    static Placed placed[8];
    static size_t count;
    static uint32_t next = kRamBase + kImageDataOffset;
    for(size_t i = 0; i < count; i++)
        if(placed[i].host == p) {
            std::memcpy(ram() + (placed[i].device - kRamBase), object, size);
            return placed[i].device;
        }
    const uint32_t end = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ll_memory_heap_start()));
    if(count == sizeof(placed) / sizeof(placed[0]) || size > end - next) {
        std::fprintf(stderr, "sim: no room for the image's object of %zu bytes in SRAM1\n", size);
        std::abort();
    }
    const uint32_t device = next;
    next += static_cast<uint32_t>((size + 7) & ~size_t(7));
    std::memcpy(ram() + (device - kRamBase), object, size);
    placed[count++] = {p, device};
    return device;
}

} // extern "C"
