// Which blocks count as busy waits that can be run ahead, and how their iterations end.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "spin_loop.h"

namespace {

using sim::cpu::SpinLoop;

constexpr uint32_t kAt = 0x20000100u;

std::optional<SpinLoop> recognise(const std::vector<uint16_t>& code) {
    std::vector<uint8_t> bytes(code.size() * 2);
    std::memcpy(bytes.data(), code.data(), bytes.size());
    const auto size = static_cast<uint32_t>(bytes.size());
    if(!SpinLoop::branches_back(bytes.data(), kAt, size)) return std::nullopt;
    return SpinLoop::recognise(bytes.data(), kAt, size);
}

struct Shape {
    const char* what;
    std::vector<uint16_t> code;
    bool loop;
};

class Shapes : public ::testing::TestWithParam<Shape> {};

TEST_P(Shapes, AreTakenOnlyWhenNothingCarriesOver) {
    EXPECT_EQ(recognise(GetParam().code).has_value(), GetParam().loop) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Shapes,
    ::testing::Values(
        // ldr r3, [r2, #4]; subs r3, r3, r1; cmp r0, r3; bhi <start>
        Shape{"the delay loop", {0x6853, 0x1A5B, 0x4298, 0xD8FB}, true},
        // ldr.w r3, [r2, #4]; subs r3, r3, r1; cmp r0, r3; bhi <start>
        Shape{"the delay loop with a wide load", {0xF8D2, 0x3004, 0x1A5B, 0x4298, 0xD8FA}, true},
        // ldr r3, [r2, #4]; adds r4, #1; cmp r0, r3; bhi <start>
        Shape{"a count carried from one iteration to the next", {0x6853, 0x3401, 0x4298, 0xD8FB}, false},
        // ldr r3, [r2, #4]; str r3, [r5]; cmp r0, r3; bhi <start>
        Shape{"a store", {0x6853, 0x602B, 0x4298, 0xD8FB}, false},
        // ldr r3, [r2, #4]; ldr r4, [r2, #4]; cmp r4, r3; bhi <start>
        Shape{"two loads", {0x6853, 0x6854, 0x429C, 0xD8FB}, false},
        // ldr r3, [r2, #4]; bhi <start>: flags from before the loop
        Shape{"a branch on flags the loop does not set", {0x6853, 0xD8FD}, false},
        // ldr r2, [r2, #4]; cmp r0, r2; bhi <start>
        Shape{"a load that moves its own address", {0x6852, 0x4290, 0xD8FC}, false},
        // ldr r3, [r2, #4]; subs r3, r3, r1; cmp r0, r3; bhi <start - 2>
        Shape{"a branch elsewhere", {0x6853, 0x1A5B, 0x4298, 0xD8FA}, false},
        // ldr r3, [r2, #4]; subs r3, r3, r1; cmp r0, r3; it hi; ...: an instruction it does not know
        Shape{"an instruction it does not evaluate", {0x6853, 0xBF88, 0x4298, 0xD8FB}, false}));

std::array<uint32_t, 13> registers(uint32_t r0, uint32_t r1) {
    std::array<uint32_t, 13> r{};
    r[0] = r0;
    r[1] = r1;
    r[2] = 0xE0001000u;
    return r;
}

TEST(SpinLoop, TheDelayLoopEndsWhenTheWaitHasPassed) {
    const auto loop = recognise({0x6853, 0x1A5B, 0x4298, 0xD8FB});
    ASSERT_TRUE(loop);
    EXPECT_EQ(loop->base_register(), 2u);
    EXPECT_EQ(loop->offset(), 4u);
    EXPECT_EQ(loop->inputs(), 0b111u);
    // wait 100 cycles from 1000; and across the counter's wrap
    EXPECT_TRUE(loop->goes_on(registers(100, 1000), 1000));
    EXPECT_TRUE(loop->goes_on(registers(100, 1000), 1099));
    EXPECT_FALSE(loop->goes_on(registers(100, 1000), 1100));
    EXPECT_TRUE(loop->goes_on(registers(100, 0xFFFFFFF0u), 0x10));
    EXPECT_FALSE(loop->goes_on(registers(100, 0xFFFFFFF0u), 0x54));
}

struct Wait {
    const char* what;
    std::vector<uint16_t> code;
    bool searchable;
};

class Waits : public ::testing::TestWithParam<Wait> {};

// Only a loop that goes on while (loaded - start) stays under a bound may be searched: one
// iteration that ends it is then followed only by others that end it.
TEST_P(Waits, AreSearchedOnlyWhenTheEndIsFinal) {
    const auto loop = recognise(GetParam().code);
    ASSERT_TRUE(loop) << GetParam().what;
    EXPECT_EQ(loop->waits_on_difference(), GetParam().searchable) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Waits,
    ::testing::Values(
        // ldr r3, [r2, #4]; subs r3, r3, r1; cmp r0, r3; bhi/bhs <start>
        Wait{"bound above the difference", {0x6853, 0x1A5B, 0x4298, 0xD8FB}, true},
        Wait{"bound at least the difference", {0x6853, 0x1A5B, 0x4298, 0xD2FB}, true},
        // ...; cmp r3, r0; blo <start>, and cmp r3, #100; bls <start>
        Wait{"difference below the bound", {0x6853, 0x1A5B, 0x4283, 0xD3FB}, true},
        Wait{"difference at most an immediate", {0x6853, 0x1A5B, 0x2B64, 0xD9FB}, true},
        // ...; cmp r0, r3; blo <start>: goes on while the difference is above the bound
        Wait{"difference above the bound", {0x6853, 0x1A5B, 0x4298, 0xD3FB}, false},
        Wait{"difference unequal to the bound", {0x6853, 0x1A5B, 0x4298, 0xD1FB}, false},
        // ldr r3, [r2, #4]; adds r3, r3, r1; ...: a sum
        Wait{"a sum in place of the difference", {0x6853, 0x185B, 0x4298, 0xD8FB}, false},
        // ldr r3, [r2, #4]; subs r3, r1, r3; ...: the start less the loaded value
        Wait{"the difference the other way round", {0x6853, 0x1ACB, 0x4298, 0xD8FB}, false},
        // ldr r3, [r2]; cmp r3, r1; blt <start>
        Wait{"no difference", {0x6813, 0x428B, 0xDBFC}, false}));

TEST(SpinLoop, TheSearchedWaitEndsForGoodOnceItEnds) {
    const auto loop = recognise({0x6853, 0x1A5B, 0x4298, 0xD8FB});
    ASSERT_TRUE(loop);
    ASSERT_TRUE(loop->waits_on_difference());
    // From a start just before the counter's wrap, every loaded value over the next
    // thousands: once an iteration ends the loop, every later one does.
    const auto r = registers(100, 0xFFFFFF00u);
    bool ended = false;
    for(uint32_t step = 0; step < 4096; step++) {
        const uint32_t loaded = 0xFFFFFF00u + step;
        EXPECT_EQ(loop->difference(r, loaded), step);
        const bool on = loop->goes_on(r, loaded);
        EXPECT_FALSE(ended && on) << step;
        EXPECT_EQ(on, step < 100) << step;
        ended = ended || !on;
    }
}

TEST(SpinLoop, FlagsOfShiftsAndTestsAreTheProcessors) {
    // ldr r6, [r7]; lsls r6, r6, #30; bpl <start>: waits for bit 1
    const auto shift = recognise({0x683E, 0x07B6, 0xD5FC});
    ASSERT_TRUE(shift);
    std::array<uint32_t, 13> r{};
    EXPECT_TRUE(shift->goes_on(r, 0x1u));
    EXPECT_FALSE(shift->goes_on(r, 0x2u));
    // ldr r3, [r2]; lsrs r3, r3, #1; bcc <start>: waits for bit 0, through the carry
    const auto carry = recognise({0x6813, 0x085B, 0xD3FC});
    ASSERT_TRUE(carry);
    EXPECT_TRUE(carry->goes_on(r, 0x2u));
    EXPECT_FALSE(carry->goes_on(r, 0x3u));
    // ldr r3, [r2]; tst r3, r1; beq <start>: waits for a bit of r1
    const auto test = recognise({0x6813, 0x420B, 0xD0FC});
    ASSERT_TRUE(test);
    r[1] = 0x80u;
    EXPECT_TRUE(test->goes_on(r, 0x7Fu));
    EXPECT_FALSE(test->goes_on(r, 0x80u));
    // ldr r3, [r2]; cmp r3, r1; blt <start>: signed
    const auto signed_compare = recognise({0x6813, 0x428B, 0xDBFC});
    ASSERT_TRUE(signed_compare);
    r[1] = 5;
    EXPECT_TRUE(signed_compare->goes_on(r, 0xFFFFFFFFu));
    EXPECT_FALSE(signed_compare->goes_on(r, 5));
}

} // namespace
