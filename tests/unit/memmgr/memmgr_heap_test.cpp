/*
 * Exercises a FreeRTOS-style heap on a simulated device: block sizes, splitting, merging,
 * statistics, wiping, the wrappers built on it, crash reports and per-thread tracing. Each body
 * runs through one of three helpers: a bare device, a running kernel, or a device that is expected
 * to crash with a given message. Exact byte counts are possible because every case starts from an
 * untouched heap, so bodies often call touch_heap and record the free size before measuring
 * differences. The sums rest on an 8-byte header per block and sizes rounded up to 8, and most
 * tables follow from those two numbers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <ll/ll_memory.h>

#include "core/check.h"
#include "core/memmgr.h"
#include "core/memmgr_heap.h"
#include "device_run.h"
#include "kernel_harness.h"
#include "vcpu.h"

namespace {

// Every case runs on a fresh simulated device, so each starts from an untouched heap.
template <class Body>
void on_fresh_device(Body&& body) {
    EXPECT_RUN_OK(test::run_in_child(body));
}

// Tracing books a block to the current thread, which exists only while a kernel runs, so the tests
// that need real thread balances use this instead of the bare device.
template <class Body>
void on_running_kernel(Body&& body) {
    EXPECT_RUN_OK(test::run_kernel(body));
}

// Passes only if the body ends in a crash exit and the output contains the message. A body that
// returns normally fails on the status, and the wrong kind of crash fails on the text.
template <class Body>
void expect_device_crash(const char* message, Body&& body) {
    test::DeviceRun run = test::run_in_child([&] {
        // No log runs on this bare device: read the message where a debugger would.
        vcpu::on_halt([](int) { std::printf("crash message: %s\n", __tovi_check_message); });
        body();
    });
    EXPECT_EQ(run.status, vcpu::ExitCrash) << run.output;
    EXPECT_NE(run.output.find(message), std::string::npos) << run.output;
}

// The image's heap: 75,760 bytes, of which the end anchor takes the last 8.
constexpr size_t kRegionSize = 75760;
constexpr size_t kInitialFree = kRegionSize - 8;

HeapStats_t stats() {
    // Cleared first so that a field the call leaves unset reads as zero and not as stack garbage.
    HeapStats_t s{};
    vPortGetHeapStats(&s);
    return s;
}

uint8_t* bytes(void* p) {
    return static_cast<uint8_t*>(p);
}

bool all_zero(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    return std::all_of(b, b + n, [](uint8_t v) { return v == 0; });
}

// Forces the heap's first-use initialisation without leaving anything behind.
void touch_heap() {
    vPortFree(pvPortMalloc(1));
}

TEST(MemmgrHeap, FreshHeapIsOneBlockOfTheRegion) {
    on_fresh_device([&] {
        EXPECT_EQ(memmgr_get_total_heap(), kRegionSize);
        touch_heap();
        HeapStats_t s = stats();
        EXPECT_EQ(s.xAvailableHeapSpaceInBytes, kInitialFree);
        EXPECT_EQ(s.xNumberOfFreeBlocks, 1u);
        EXPECT_EQ(s.xSizeOfLargestFreeBlockInBytes, kInitialFree);
        EXPECT_EQ(s.xSizeOfSmallestFreeBlockInBytes, kInitialFree);
        EXPECT_EQ(memmgr_get_free_heap(), kInitialFree);
        // The one-byte allocation in touch_heap took 1 + 8 bytes rounded up to 16. The low-water
        // mark keeps that dip although the block is free again.
        EXPECT_EQ(memmgr_get_minimum_free_heap(), kInitialFree - 16);
    });
}

// block is request plus the 8-byte header, rounded up to a multiple of 8: 9 becomes 17 and then
// 24, and 100 becomes 108 and then 112. The last case in the table takes the whole heap in a
// single block.
struct BlockSizeCase {
    size_t request;
    size_t block;
};

class MemmgrBlockSize : public ::testing::TestWithParam<BlockSizeCase> {};

TEST_P(MemmgrBlockSize, RequestTakesHeaderPlusRoundedPayload) {
    const BlockSizeCase c = GetParam();
    on_fresh_device([&] {
        // Comes before the baseline so that the free size is read from an initialised heap.
        touch_heap();
        size_t before = xPortGetFreeHeapSize();
        void* p = pvPortMalloc(c.request);
        EXPECT_EQ(before - xPortGetFreeHeapSize(), c.block);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
        EXPECT_GE(bytes(p), ll_memory_heap_start());
        EXPECT_LE(bytes(p) + c.request, ll_memory_heap_start() + ll_memory_heap_size());
        EXPECT_TRUE(all_zero(p, c.request));
        vPortFree(p);
        EXPECT_EQ(xPortGetFreeHeapSize(), before);
    });
}

INSTANTIATE_TEST_SUITE_P(Sizes, MemmgrBlockSize,
                         ::testing::Values(BlockSizeCase{1, 16}, BlockSizeCase{8, 16},
                                           BlockSizeCase{9, 24}, BlockSizeCase{16, 24},
                                           BlockSizeCase{17, 32}, BlockSizeCase{100, 112},
                                           BlockSizeCase{kInitialFree - 8, kInitialFree}));

struct SplitCase {
    size_t hole_block;   // free block in front of an allocated guard
    size_t request;
    size_t taken;        // bytes the request removes from the free total
    size_t hole_left;    // free block left in the hole, 0 = none
};

class MemmgrSplit : public ::testing::TestWithParam<SplitCase> {};

// A request of 16 needs 24 bytes. From a hole of 40 that leaves 16, which is not more than 16, so
// the whole 40 is handed out; from a hole of 48 it leaves 24, which becomes a free block of its
// own.
TEST_P(MemmgrSplit, BlockIsSplitOnlyWhenMoreThan16BytesRemain) {
    const SplitCase c = GetParam();
    on_fresh_device([&] {
        void* hole = pvPortMalloc(c.hole_block - 8);
        // Without the guard the freed hole would merge with the large tail block, and there would
        // be no hole of a known size to test.
        void* guard = pvPortMalloc(1);
        vPortFree(hole);
        size_t before = xPortGetFreeHeapSize();

        void* p = pvPortMalloc(c.request);
        EXPECT_EQ(p, hole) << "first fit takes the lowest block";
        EXPECT_EQ(before - xPortGetFreeHeapSize(), c.taken);
        HeapStats_t s = stats();
        // The tail is one free block; a split leftover makes the second.
        EXPECT_EQ(s.xNumberOfFreeBlocks, c.hole_left ? 2u : 1u);
        if(c.hole_left) {
            EXPECT_EQ(s.xSizeOfSmallestFreeBlockInBytes, c.hole_left);
        }
        // The caller may use the whole block it was given.
        EXPECT_EQ(memmgr_heap_get_block_usable_size(p), c.taken - 8);

        vPortFree(p);
        vPortFree(guard);
        // Freeing both blocks must also merge any leftover back, so a single block remains.
        EXPECT_EQ(stats().xNumberOfFreeBlocks, 1u);
    });
}

INSTANTIATE_TEST_SUITE_P(Holes, MemmgrSplit,
                         ::testing::Values(SplitCase{40, 16, 40, 0},  // 16 would remain
                                           SplitCase{40, 17, 40, 0},  // 8 would remain
                                           SplitCase{40, 32, 40, 0},  // exact fit
                                           SplitCase{40, 8, 16, 24},  // 24 remain
                                           SplitCase{48, 16, 24, 24}, // 24 remain
                                           SplitCase{64, 40, 64, 0},  // 16 would remain
                                           SplitCase{64, 32, 40, 24}));

// Frees three adjacent blocks in every order; a guard keeps them apart from the tail.
class MemmgrCoalesce : public ::testing::TestWithParam<std::array<int, 3>> {};

TEST_P(MemmgrCoalesce, ThreeAdjacentFreesLeaveOneBlock) {
    const std::array<int, 3> order = GetParam();
    on_fresh_device([&] {
        // Requests of 24, 40 and 8 become blocks of 32, 48 and 16 bytes, cut one after another
        // from the start of a fresh heap, so they are neighbours.
        std::array<void*, 3> blocks{pvPortMalloc(24), pvPortMalloc(40), pvPortMalloc(8)};
        void* guard = pvPortMalloc(1);
        // In the orders 0, 2, 1 and 2, 0, 1 the last block freed has a free neighbour on each side
        // and must join with both at once.
        for(int i : order) vPortFree(blocks[static_cast<size_t>(i)]);
        HeapStats_t s = stats();
        EXPECT_EQ(s.xNumberOfFreeBlocks, 2u);
        EXPECT_EQ(s.xSizeOfSmallestFreeBlockInBytes, 32u + 48u + 16u);
        // The merged hole serves a request of its whole size at its start.
        void* whole = pvPortMalloc(32 + 48 + 16 - 8);
        EXPECT_EQ(whole, blocks[0]);
        vPortFree(whole);
        vPortFree(guard);
        s = stats();
        EXPECT_EQ(s.xNumberOfFreeBlocks, 1u);
        EXPECT_EQ(s.xAvailableHeapSpaceInBytes, kInitialFree);
    });
}

INSTANTIATE_TEST_SUITE_P(Orders, MemmgrCoalesce,
                         ::testing::Values(std::array<int, 3>{0, 1, 2}, std::array<int, 3>{0, 2, 1},
                                           std::array<int, 3>{1, 0, 2}, std::array<int, 3>{1, 2, 0},
                                           std::array<int, 3>{2, 0, 1},
                                           std::array<int, 3>{2, 1, 0}));

TEST(MemmgrHeap, FragmentationWalkCountsEveryHole) {
    on_fresh_device([&] {
        // Blocks of 16, 24, ..., 168 bytes; every second one freed leaves separate holes.
        std::vector<void*> blocks;
        for(size_t i = 0; i < 20; i++) blocks.push_back(pvPortMalloc(8 * i + 8));
        size_t freed = 0;
        for(size_t i = 0; i < blocks.size(); i += 2) {
            vPortFree(blocks[i]);
            freed += 8 * i + 16;
        }
        HeapStats_t s = stats();
        EXPECT_EQ(s.xNumberOfFreeBlocks, 10u + 1u);
        EXPECT_EQ(s.xSizeOfSmallestFreeBlockInBytes, 16u);
        size_t in_use = 0;
        for(size_t i = 1; i < blocks.size(); i += 2) in_use += 8 * i + 16;
        EXPECT_EQ(s.xAvailableHeapSpaceInBytes, kInitialFree - in_use);
        // The largest free block is the tail. The odd blocks hold 960 bytes and the holes 880,
        // which leaves 73,912 of 75,752.
        EXPECT_EQ(s.xSizeOfLargestFreeBlockInBytes, kInitialFree - in_use - freed);

        // A request too big for every hole goes past them to the tail.
        void* big = pvPortMalloc(200);
        EXPECT_GT(bytes(big), bytes(blocks.back()));
        vPortFree(big);

        // Runs over 19, 17, ..., 1. Subtracting 2 from 1 wraps to a huge size_t, which fails the
        // comparison and ends the loop.
        for(size_t i = blocks.size() - 1; i < blocks.size(); i -= 2) vPortFree(blocks[i]);
        s = stats();
        EXPECT_EQ(s.xNumberOfFreeBlocks, 1u);
        EXPECT_EQ(s.xAvailableHeapSpaceInBytes, kInitialFree);
        // Twenty blocks plus the big one. The exact count also depends on the vector taking its
        // own storage from somewhere other than this heap.
        EXPECT_EQ(s.xNumberOfSuccessfulAllocations, 21u);
        EXPECT_EQ(s.xNumberOfSuccessfulFrees, 21u);
    });
}

TEST(MemmgrHeap, EmptyFreeListReportsZeroAndAllOnes) {
    on_fresh_device([&] {
        // The payload plus its header equals the entire free space, so the free list is empty. The
        // largest size is then a maximum over nothing, 0, and the smallest a minimum over nothing,
        // all ones.
        void* all = pvPortMalloc(kInitialFree - 8);
        HeapStats_t s = stats();
        EXPECT_EQ(s.xNumberOfFreeBlocks, 0u);
        EXPECT_EQ(s.xSizeOfLargestFreeBlockInBytes, 0u);
        EXPECT_EQ(s.xSizeOfSmallestFreeBlockInBytes, 0xFFFFFFFFu);
        EXPECT_EQ(s.xAvailableHeapSpaceInBytes, 0u);
        EXPECT_EQ(s.xMinimumEverFreeBytesRemaining, 0u);
        vPortFree(all);
    });
}

TEST(MemmgrHeap, LowWaterMarkNeverRises) {
    on_fresh_device([&] {
        // Round two doubles the sizes. Round one brings free space down to 46,936 bytes, and in
        // round two only the final 40,000-byte request goes below that, to 15,072, so the mark is
        // checked both while it holds and while it drops.
        const size_t sizes[] = {100, 3000, 8, 5000, 640, 1, 20000};
        std::vector<void*> live;
        size_t lowest = SIZE_MAX;
        for(size_t round = 0; round < 2; round++) {
            for(size_t n : sizes) {
                live.push_back(pvPortMalloc(n * (round + 1)));
                lowest = std::min(lowest, xPortGetFreeHeapSize());
                EXPECT_EQ(xPortGetMinimumEverFreeHeapSize(), lowest);
            }
            // The two oldest blocks, of 112 and 3008 bytes, stay live, so the second round starts
            // from a partly used heap.
            while(live.size() > 2) {
                size_t mark = xPortGetMinimumEverFreeHeapSize();
                vPortFree(live.back());
                live.pop_back();
                EXPECT_EQ(xPortGetMinimumEverFreeHeapSize(), mark);
            }
        }
        for(void* p : live) vPortFree(p);
        EXPECT_EQ(stats().xMinimumEverFreeBytesRemaining, lowest);
    });
}

TEST(MemmgrHeap, FreeWipesAndAllocationZeroFills) {
    on_fresh_device([&] {
        void* p = pvPortMalloc(64);
        std::memset(p, 0xAB, 64);
        vPortFree(p);
        // The block stays in simulated SRAM: its old payload is readable and wiped.
        EXPECT_TRUE(all_zero(p, 64));
        void* q = pvPortMalloc(64);
        EXPECT_EQ(q, p);
        EXPECT_TRUE(all_zero(q, 64));
        vPortFree(q);
        // Freeing null is accepted and not counted, so the number of frees stays at 2.
        vPortFree(nullptr);
        HeapStats_t s = stats();
        EXPECT_EQ(s.xNumberOfSuccessfulAllocations, 2u);
        EXPECT_EQ(s.xNumberOfSuccessfulFrees, 2u);
    });
}

TEST(MemmgrHeap, ReallocRules) {
    on_fresh_device([&] {
        touch_heap();
        size_t start = xPortGetFreeHeapSize();

        // From null: a plain zero-filled allocation.
        auto* p = static_cast<char*>(tovi_realloc(nullptr, 20));
        EXPECT_EQ(start - xPortGetFreeHeapSize(), 32u);
        EXPECT_TRUE(all_zero(p, 20));

        // Growing always moves: the old block's usable bytes come along, the rest is zero.
        std::memcpy(p, "0123456789abcdefghij", 20);
        // The new block must be allocated while the old one is still held; that is why the two
        // addresses differ.
        auto* q = static_cast<char*>(tovi_realloc(p, 100));
        EXPECT_NE(q, p);
        EXPECT_EQ(std::memcmp(q, "0123456789abcdefghij", 20), 0);
        // The 32-byte old block has 24 usable bytes: the 20 requested and 4 from rounding. The
        // remaining 76 of the 100 were never copied and must be zero.
        EXPECT_TRUE(all_zero(q + 24, 76));
        EXPECT_EQ(start - xPortGetFreeHeapSize(), 112u);

        // Shrinking copies only what fits. The new block lands in the 32-byte hole left by
        // the first one, which is too small to split for 16.
        auto* r = static_cast<char*>(tovi_realloc(q, 4));
        EXPECT_EQ(r, p);
        EXPECT_EQ(std::memcmp(r, "0123", 4), 0);
        EXPECT_TRUE(all_zero(r + 4, 20));
        EXPECT_EQ(start - xPortGetFreeHeapSize(), 32u);

        // Size 0 frees and returns null.
        size_t frees = stats().xNumberOfSuccessfulFrees;
        EXPECT_EQ(tovi_realloc(r, 0), nullptr);
        EXPECT_EQ(stats().xNumberOfSuccessfulFrees, frees + 1);
        EXPECT_EQ(xPortGetFreeHeapSize(), start);
    });
}

TEST(MemmgrHeap, StrdupCallocAndNewUseTheHeap) {
    on_fresh_device([&] {
        touch_heap();
        size_t start = xPortGetFreeHeapSize();
        char* s = tovi_strdup("/ext/update");
        EXPECT_STREQ(s, "/ext/update");
        EXPECT_EQ(start - xPortGetFreeHeapSize(), 24u); // 12 bytes + header
        tovi_free(s);

        auto* words = static_cast<uint32_t*>(tovi_calloc(10, sizeof(uint32_t)));
        EXPECT_EQ(start - xPortGetFreeHeapSize(), 48u);
        EXPECT_TRUE(all_zero(words, 40));
        tovi_free(words);

        // A zero-size new must give a real pointer, whereas pvPortMalloc(0) ends in a crash, so
        // the operator cannot pass the size through unchanged.
        void* object = tovi_operator_new(0);
        EXPECT_NE(object, nullptr);
        tovi_operator_delete_sized(object, 0);
        tovi_operator_delete(tovi_operator_new(32));
        EXPECT_EQ(xPortGetFreeHeapSize(), start);
        void* m = tovi_malloc(5);
        EXPECT_EQ(start - xPortGetFreeHeapSize(), 16u);
        tovi_free(m);
    });
}

TEST(MemmgrHeap, PoolFirstThenHeap) {
    on_fresh_device([&] {
        touch_heap();
        size_t start = xPortGetFreeHeapSize();
        // Larger than either SRAM2 bank: the pool can never serve it.
        void* big = memmgr_alloc_from_pool(40 * 1024);
        EXPECT_GE(bytes(big), ll_memory_heap_start());
        EXPECT_LT(bytes(big), ll_memory_heap_start() + ll_memory_heap_size());
        EXPECT_EQ(start - xPortGetFreeHeapSize(), 40u * 1024u + 8u);
        // vPortFree fits here because the address checks above have shown that the block came from
        // the heap.
        vPortFree(big);
    });
}

// Crashes --------------------------------------------------------------------------------

struct CrashCase {
    const char* name;
    const char* message;
    // A plain function pointer, so the bodies in the table cannot capture anything; data they
    // share with an inner handler has to be static.
    void (*body)();
};

class MemmgrCrash : public ::testing::TestWithParam<CrashCase> {};

TEST_P(MemmgrCrash, EndsInTheCrashReport) {
    const CrashCase c = GetParam();
    expect_device_crash(c.message, c.body);
}

// Runs `handler` as an exception handler of the virtual CPU.
void in_interrupt(void (*handler)()) {
    // Static so that the table outlives this call, since the virtual CPU is given a pointer to it.
    // Only the usage fault entry is filled, and raising that fault runs the handler in exception
    // context.
    static std::array<vcpu::Handler, vcpu::kExceptionCount> table{};
    table[vcpu::ExceptionUsageFault] = handler;
    vcpu::set_vector_table(table.data(), static_cast<uint32_t>(table.size()));
    vcpu::raise_fault(vcpu::ExceptionUsageFault);
}

// The header lies in the 8 bytes before the payload: word 0 is the free-list link, and word 1 is
// the block size with bit 31 marking an allocated block.
uint32_t* header_of(void* p) {
    return reinterpret_cast<uint32_t*>(bytes(p) - 8);
}

// The size cases differ in where they stop. With a 32-bit size_t, 0xFFFFFFF1 plus the header is
// 0xFFFFFFF9, and rounding it up to 8 wraps to 0, so it ends as malloc(0). 0x80000000 does not
// wrap, but it collides with the allocated mark and ends as out of memory, as does kInitialFree -
// 7, which rounds to 8 bytes more than the heap has.
const CrashCase kCrashCases[] = {
    {"DoubleFree", "FreeRTOS Assert",
     [] {
         void* p = pvPortMalloc(10);
         vPortFree(p);
         vPortFree(p);
     }},
    {"ForeignPointer", "FreeRTOS Assert",
     [] {
         static uint64_t outside[4];
         // Initialises the heap first, so this fails because of the pointer and differs from the
         // case of a free before first use.
         touch_heap();
         vPortFree(&outside[2]);
     }},
    {"InsideABlock", "FreeRTOS Assert",
     [] {
         auto* p = bytes(pvPortMalloc(64));
         // The supposed header falls into zero-filled payload, so it carries no allocated mark.
         vPortFree(p + 16);
     }},
    {"OverwrittenHeader", "FreeRTOS Assert",
     [] {
         void* p = pvPortMalloc(16);
         // Changes just the link word; the size and allocated mark stay intact, so this shows that
         // the link is checked too.
         header_of(p)[0] ^= 0x10;
         vPortFree(p);
     }},
    {"FreeBeforeFirstUse", "FreeRTOS Assert",
     [] { vPortFree(ll_memory_heap_start() + 8); }},
    {"BrokenFreeListPointer", "FreeRTOS Assert",
     [] {
         void* a = pvPortMalloc(32);
         // Keeps the freed block apart from the tail, so it stays a hole with its own link to
         // damage.
         void* guard = pvPortMalloc(32);
         vPortFree(a);
         header_of(a)[0] = 0x12345678; // the hole's next link
         (void)guard;
         // Needs 72 bytes and the hole has 40, so the search has to follow the damaged link. A
         // request that fitted the hole could be served without going further.
         pvPortMalloc(64);
     }},
    {"ImplausibleBlockSize", "tovi_assert failed",
     [] {
         void* p = pvPortMalloc(16);
         // The allocated mark with a size of 4, which is less than the header itself.
         header_of(p)[1] = 0x80000004u;
         vPortFree(p);
     }},
    {"ZeroBytes", "malloc(0)", [] { pvPortMalloc(0); }},
    {"TooLargeForItsHeader", "malloc(0)", [] { pvPortMalloc(SIZE_MAX); }},
    {"WrapsWhenRounded", "malloc(0)", [] { pvPortMalloc(0xFFFFFFF1u); }},
    {"CallocOverflow", "malloc(0)", [] { tovi_calloc(SIZE_MAX / 2, 4); }},
    {"SizeWithBit31", "out of memory", [] { pvPortMalloc(0x80000000u); }},
    {"LargerThanTheHeap", "out of memory", [] { pvPortMalloc(kInitialFree - 7); }},
    {"Exhausted", "out of memory",
     [] {
         for(;;) pvPortMalloc(1000);
     }},
    {"FragmentedNoFit", "out of memory",
     [] {
         // Plenty free in total, but no single hole of 2 KB.
         std::vector<void*> blocks;
         for(int i = 0; i < 70; i++) blocks.push_back(pvPortMalloc(1000));
         // Seventy blocks of 1008 bytes leave 5192, and this request takes exactly that, so no
         // tail is left. Freeing every second block then releases 35,280 bytes in holes of 1008,
         // none of which can hold 2056.
         pvPortMalloc(kInitialFree - 70 * 1008 - 8);
         for(size_t i = 0; i < blocks.size(); i += 2) vPortFree(blocks[i]);
         pvPortMalloc(2048);
     }},
    {"MallocInInterrupt", "memmgt in ISR", [] { in_interrupt([] { pvPortMalloc(8); }); }},
    {"FreeInInterrupt", "memmgt in ISR",
     [] {
         static void* p;
         // Allocated outside the handler so that the free is the only heap call made in exception
         // context.
         p = pvPortMalloc(8);
         in_interrupt([] { vPortFree(p); });
     }},
    {"StrdupNull", "tovi_check failed", [] { tovi_strdup(nullptr); }},
    {"TraceTwice", "tovi_check failed",
     [] {
         static int thread;
         memmgr_heap_enable_thread_trace(&thread);
         memmgr_heap_enable_thread_trace(&thread);
     }},
    {"UntraceUnknown", "tovi_check failed",
     [] {
         static int thread;
         memmgr_heap_disable_thread_trace(&thread);
     }},
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in place of
// the raw bytes of the struct.
void PrintTo(const CrashCase& c, std::ostream* os) {
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(Misuse, MemmgrCrash, ::testing::ValuesIn(kCrashCases),
                         [](const ::testing::TestParamInfo<CrashCase>& info) {
                             // The names become part of the test names, so they must be unique and
                             // made of letters, digits or underscores.
                             return std::string(info.param.name);
                         });

// Tracing on the running kernel -------------------------------------------------------------

// Tasks spawned at a higher priority than the test body run to their end at once.
constexpr uint32_t kPreempting = 17;

TEST(MemmgrTrace, BalanceOfATracedThread) {
    on_running_kernel([] {
        touch_heap();
        size_t start = xPortGetFreeHeapSize();
        ToviThreadId self = rtos_task_current();
        memmgr_heap_enable_thread_trace(self);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0u);
        void* p = pvPortMalloc(100);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 112u);
        vPortFree(p);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0u);

        void* leak = pvPortMalloc(100);
        // The observer runs to its end before spawn returns, so it sees the leak still allocated
        // and the trace still enabled.
        test::spawn("observer", kPreempting, [self] {
            // Queried from another thread, which is not traced itself.
            EXPECT_EQ(memmgr_heap_get_thread_memory(self), 112u);
            EXPECT_EQ(memmgr_heap_get_thread_memory(rtos_task_current()),
                      size_t{MEMMGR_HEAP_UNKNOWN});
        });
        // Tracing stops while the block is still live. Its entry goes with the map, and the free
        // that follows is no longer booked to a thread.
        memmgr_heap_disable_thread_trace(self);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), size_t{MEMMGR_HEAP_UNKNOWN});
        vPortFree(leak);

        // The tracing maps gave back everything they took.
        EXPECT_EQ(xPortGetFreeHeapSize(), start);
        EXPECT_EQ(stats().xNumberOfFreeBlocks, 1u);
    });
}

TEST(MemmgrTrace, MapStorageIsNotCounted) {
    on_running_kernel([] {
        touch_heap();
        size_t start = xPortGetFreeHeapSize();
        ToviThreadId self = rtos_task_current();
        memmgr_heap_enable_thread_trace(self);
        std::vector<void*> blocks;
        // Enough entries to make the map grow several times. A block may be a whole hole
        // left by the map's old storage, so each is counted with its own full size.
        size_t expected = 0;
        for(int i = 0; i < 100; i++) {
            blocks.push_back(pvPortMalloc(8));
            // Adds the 8-byte header because the thread balance counts whole blocks, while the
            // usable size leaves the header out.
            expected += memmgr_heap_get_block_usable_size(blocks.back()) + 8;
        }
        EXPECT_GE(expected, 100u * 16u);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), expected);
        EXPECT_GT(start - xPortGetFreeHeapSize(), expected) << "the map itself uses heap";

        for(size_t i = 0; i < blocks.size(); i += 3) {
            // The usable size has to be read before the free, while the block's header still
            // describes an allocation.
            expected -= memmgr_heap_get_block_usable_size(blocks[i]) + 8;
            vPortFree(blocks[i]);
        }
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), expected);
        for(size_t i = 0; i < blocks.size(); i++) {
            if(i % 3) vPortFree(blocks[i]);
        }
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0u);
        memmgr_heap_disable_thread_trace(self);
        EXPECT_EQ(xPortGetFreeHeapSize(), start);
    });
}

TEST(MemmgrTrace, BlockFreedByAnotherThreadNoLongerCounts) {
    on_running_kernel([] {
        ToviThreadId owner = rtos_task_current();
        memmgr_heap_enable_thread_trace(owner);
        void* handed_over = pvPortMalloc(40);
        EXPECT_EQ(memmgr_heap_get_thread_memory(owner), 48u);

        test::spawn("other", kPreempting, [owner, handed_over] {
            ToviThreadId other = rtos_task_current();
            // Enabled before the free, so that the free is looked up in this thread's own map.
            memmgr_heap_enable_thread_trace(other);
            // Removed from this thread's map (where it is not), not from the owner's.
            vPortFree(handed_over);
            EXPECT_EQ(memmgr_heap_get_thread_memory(other), 0u);
            // The owner's entry is still there, but it adds nothing because the block at that
            // address is no longer allocated.
            EXPECT_EQ(memmgr_heap_get_thread_memory(owner), 0u);
            // Reused by another allocation, the owner's stale entry counts again.
            void* reused = pvPortMalloc(40);
            // The freed 48-byte hole is an exact fit, so the same address comes back. Without this
            // the owner's entry would not match a live block again.
            EXPECT_EQ(reused, handed_over);
            EXPECT_EQ(memmgr_heap_get_thread_memory(other), 48u);
            EXPECT_EQ(memmgr_heap_get_thread_memory(owner), 48u);
            vPortFree(reused);
            memmgr_heap_disable_thread_trace(other);
        });
        // The other thread has freed the reused block by now, so the owner's balance falls back to
        // zero.
        EXPECT_EQ(memmgr_heap_get_thread_memory(owner), 0u);
        memmgr_heap_disable_thread_trace(owner);
    });
}

TEST(MemmgrTrace, NothingIsTracedWithoutACurrentThread) {
    on_fresh_device([&] {
        static int thread;
        // The variable's address serves merely as a thread id. No kernel runs here, so no
        // allocation can be booked to it.
        memmgr_heap_enable_thread_trace(&thread);
        void* p = pvPortMalloc(100);
        // Zero and not MEMMGR_HEAP_UNKNOWN, because the id is registered for tracing even though
        // it owns no blocks.
        EXPECT_EQ(memmgr_heap_get_thread_memory(&thread), 0u);
        vPortFree(p);
        memmgr_heap_disable_thread_trace(&thread);
    });
}

} // namespace
