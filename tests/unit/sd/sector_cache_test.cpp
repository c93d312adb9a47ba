// The driver's sector cache: slot order, round-robin replacement, sector 0 and ranges.
#include <algorithm>
#include <cstring>
#include <vector>

#include "sector_cache.h"
#include "test_util.h"

using test::run_runtime;

namespace {

// Checks the sector cache directly, without a card or the driver. Each run starts with
// sector_cache_init, so no test depends on what another one stored. Blocks are filled with a
// single byte value, which lets a look-up show not only that a sector is cached but which put its
// data came from.
std::vector<uint8_t> block_of(uint8_t value) {
    return std::vector<uint8_t>(SECTOR_CACHE_SECTOR_SIZE, value);
}

// False both for a sector that is not cached and for one with other contents; tests that need a
// miss ask sector_cache_get for a null pointer.
bool holds(uint32_t sector, uint8_t value) {
    const uint8_t* data = sector_cache_get(sector);
    return data && std::memcmp(data, block_of(value).data(), SECTOR_CACHE_SECTOR_SIZE) == 0;
}

TEST(SectorCache, SectorZeroIsNeverCached) {
    auto run = run_runtime([] {
        sector_cache_init();
        sector_cache_put(0, block_of(1).data());
        EXPECT_EQ(sector_cache_get(0), nullptr);
    });
    EXPECT_RUN_OK(run);
}

TEST(SectorCache, NinthSectorReplacesTheFirstSlot) {
    auto run = run_runtime([] {
        sector_cache_init();
        // Eight sectors fill the cache exactly. The block passed in is a temporary that dies with
        // the statement, so the cache has to keep its own copy.
        for(uint32_t s = 1; s <= 8; s++) sector_cache_put(s, block_of(static_cast<uint8_t>(s)).data());
        for(uint32_t s = 1; s <= 8; s++) EXPECT_TRUE(holds(s, static_cast<uint8_t>(s))) << s;
        sector_cache_put(9, block_of(9).data());
        EXPECT_EQ(sector_cache_get(1), nullptr);
        EXPECT_TRUE(holds(9, 9));
        EXPECT_TRUE(holds(2, 2));
        // A sector put again takes the next slot (here 1, over sector 2) without looking for
        // its older copy (slot 2); the look-up goes in slot order.
        sector_cache_put(3, block_of(33).data());
        EXPECT_TRUE(holds(3, 33));
        // Sector 2 lost its slot although an older copy of sector 3 was there to be overwritten.
        EXPECT_EQ(sector_cache_get(2), nullptr);
    });
    EXPECT_RUN_OK(run);
}

struct RangeCase {
    const char* name;
    // Both ends belong to the range.
    uint32_t start, end;
    std::vector<uint32_t> dropped;
};

class SectorCacheRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(SectorCacheRange, InvalidatesInclusiveRange) {
    RangeCase c = GetParam();
    auto run = run_runtime([c] {
        sector_cache_init();
        // Five sectors fit into the eight slots, so a miss below comes from the invalidation and
        // not from replacement.
        const uint32_t cached[] = {99, 100, 101, 102, 103};
        for(uint32_t s : cached) sector_cache_put(s, block_of(static_cast<uint8_t>(s)).data());
        sector_cache_invalidate_range(c.start, c.end);
        for(uint32_t s : cached) {
            bool dropped = std::find(c.dropped.begin(), c.dropped.end(), s) != c.dropped.end();
            // Checks both directions: listed sectors must be gone and the others must still be
            // there.
            EXPECT_EQ(sector_cache_get(s) == nullptr, dropped) << s;
        }
    });
    EXPECT_RUN_OK(run);
}

// The first case follows the driver's rule of first + count: a write of sectors 100 and 101 also
// drops 102. The range 0 to 98 stops just below the first cached sector, and UINT32_MAX tries the
// largest possible end.
INSTANTIATE_TEST_SUITE_P(
    Ranges, SectorCacheRange,
    ::testing::Values(RangeCase{"WriteOf100Count2", 100, 102, {100, 101, 102}}, RangeCase{"Single", 103, 103, {103}},
                      RangeCase{"Outside", 0, 98, {}}, RangeCase{"All", 0, UINT32_MAX, {99, 100, 101, 102, 103}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SectorCache, InitEmptiesTheCache) {
    auto run = run_runtime([] {
        sector_cache_init();
        sector_cache_put(5, block_of(5).data());
        sector_cache_init();
        EXPECT_EQ(sector_cache_get(5), nullptr);
    });
    EXPECT_RUN_OK(run);
}

} // namespace
