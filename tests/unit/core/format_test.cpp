// The image's formatter against the host C library's on the conversions the system uses.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/format.h"

namespace {

struct Both {
    std::string ours, theirs;
    int ours_n, theirs_n;
};

// Formats the same arguments with both functions. The va_copy is needed because the first call
// uses up args. Size must not exceed 128, the length of both buffers.
Both format(size_t size, const char* fmt, ...) {
    char a[128], b[128];
    va_list args, copy;
    va_start(args, fmt);
    va_copy(copy, args);
    Both r;
    r.ours_n = tovi_vsnprintf(a, size, fmt, args);
    r.theirs_n = std::vsnprintf(b, size, fmt, copy);
    va_end(copy);
    va_end(args);
    // With size 0 nothing is written to the buffers, which are not initialised, so both strings
    // stay empty and the counts alone are compared.
    if(size) {
        r.ours = a;
        r.theirs = b;
    }
    return r;
}

// The stringised arguments name the failing call, and the do-while makes the macro a single
// statement.
#define EXPECT_SAME(...)                                                                                   \
    do {                                                                                                   \
        const Both r = format(__VA_ARGS__);                                                                \
        EXPECT_EQ(r.ours, r.theirs) << #__VA_ARGS__;                                                       \
        EXPECT_EQ(r.ours_n, r.theirs_n) << #__VA_ARGS__;                                                   \
    } while(0)

TEST(Format, MatchesTheCLibraryOnTheSystemsConversions) {
    EXPECT_SAME(128, "plain text, no conversion");
    // A negative width through * means left alignment: -4 with "x" gives x and three spaces.
    EXPECT_SAME(128, "%s|%5s|%-5s|%.2s|%.*s|%*s|", "abc", "ab", "ab", "abc", 3, "abcdef", -4, "x");
    EXPECT_SAME(128, "%d %d %d %d %5d %-5d| %05d %.3d %08d", 0, 7, -7, INT32_MIN, -42, 42, -42, 5, INT32_MAX);
    EXPECT_SAME(128, "%u %lu %u", 0u, 4294967295ul, 10u);
    EXPECT_SAME(128, "%x %X %08lX %08lx %04x %02X %lx %x", 0xABCDu, 0xabcdu, 0x1234ABCDul, 0xdeadul, 0x1u, 0x5u,
                0xFFFFFFFFul, 0u);
    // Zero with precision 0 prints no digits, so %5.0u leaves five spaces.
    EXPECT_SAME(128, "%.0d|%.0x|%5.0u|", 0, 0u, 0u);
    EXPECT_SAME(128, "%c%c%3c|%-3c|", 'a', 'b', 'c', 'd');
    EXPECT_SAME(128, "100%% %d%%", 5);
    EXPECT_SAME(128, "%lu %s[%s][%s] \x1b[0m", 123456ul, "\x1b[0;32m", "I", "Tag");
}

TEST(Format, CutsAtTheBufferAndCountsTheWholeText) {
    EXPECT_SAME(5, "%s", "abcdefgh");
    EXPECT_SAME(1, "%d", 12345);
    EXPECT_SAME(0, "%d", 12345);
    // The whole text is ab00042cd, so the count is 9, while a size of 6 keeps ab000 and the
    // terminator.
    EXPECT_SAME(6, "ab%05dcd", 42);
}

// Formats with the image's function alone; text longer than 31 characters would be cut.
std::string ours(const char* fmt, ...) {
    char text[32];
    va_list args;
    va_start(args, fmt);
    tovi_vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

// Where the host's C library differs from the device's: pointers are hex with 0x unless null,
// and z is no length ("%zu" prints zu and takes no argument).
TEST(Format, AsTheDevicesCLibraryWhereTheHostsDiffers) {
    EXPECT_EQ(ours("%p|%p", reinterpret_cast<void*>(0x2000ABCDu), nullptr), "0x2000abcd|0");
    EXPECT_EQ(ours("%zu|%s", "next"), "zu|next");
}

} // namespace
