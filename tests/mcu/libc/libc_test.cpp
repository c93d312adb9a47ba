// The image's own C-library functions on the processor: its formatter against the device's C
// library (its integer-only printer, still linked here) on the conversions the system
// uses, its 64-bit division, and its string and memory functions.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "board.h"
#include "check.h"

namespace {

// Ours with each buffer size against the C library's whole text (its vsprintf, from an
// object of its own, so that ours stays the vsnprintf here).
bool same_as_the_c_library(const char* format, ...) {
    char ours[96], theirs[96];
    va_list a;
    va_start(a, format);
    const int m = vsprintf(theirs, format, a);
    va_end(a);
    bool same = m >= 0 && m < static_cast<int>(sizeof theirs);
    static const size_t sizes[] = {sizeof ours, 6, 1, 0};
    for(size_t size : sizes) {
        memset(ours, 0x55, sizeof ours);
        va_start(a, format);
        const int n = vsnprintf(ours, size, format, a);
        va_end(a);
        const size_t kept = size && static_cast<size_t>(m) >= size ? size - 1 : static_cast<size_t>(m);
        bool ok = n == m && (size == 0 ? ours[0] == 0x55 : memcmp(ours, theirs, kept) == 0 && ours[kept] == 0);
        if(!ok) {
            board_puts("differs: ");
            board_puts(format);
            board_puts(" -> ");
            board_puts(ours);
            board_puts(" | ");
            board_puts(theirs);
            board_puts("\n");
            same = false;
        }
    }
    return same;
}

void test_formatter() {
    test_section("formatter against the C library");
    TEST_CHECK(same_as_the_c_library("plain text"));
    TEST_CHECK(same_as_the_c_library("%s|%5s|%-5s|%.2s|%.*s|", "abc", "ab", "ab", "abc", 3, "abcdef"));
    TEST_CHECK(same_as_the_c_library("%d %d %d %d %5d %-5d| %05d %.3d", 0, 7, -7, INT32_MIN, -42, 42, -42, 5));
    TEST_CHECK(same_as_the_c_library("%u %lu", 0u, 4294967295ul));
    TEST_CHECK(same_as_the_c_library("%zu|%s", "z"));
    TEST_CHECK(same_as_the_c_library("%x %X %08lX %08lx %04x %02X %lx", 0xABCDu, 0xabcdu, 0x1234ABCDul, 0xdeadul,
                                     0x1u, 0x5u, 0xFFFFFFFFul));
    TEST_CHECK(same_as_the_c_library("%p %p", reinterpret_cast<void*>(0x2000ABCDu), static_cast<void*>(nullptr)));
    TEST_CHECK(same_as_the_c_library("%.0d|%.0x|%c%3c|100%%", 0, 0u, 'a', 'b'));
    TEST_CHECK(same_as_the_c_library("%lu %s[%s][%s] \x1b[0m", 123456ul, "\x1b[0;32m", "I", "Tag"));
}

void test_division() {
    test_section("64-bit division");
    static const uint64_t cases[][2] = {
        {0, 1},
        {1, 1},
        {100, 7},
        {0xFFFFFFFFFFFFFFFFull, 1},
        {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull},
        {0xFFFFFFFFFFFFFFFFull, 0x8000000000000001ull},
        {0x123456789ABCDEFull, 0x10000},
        {0x123456789ABCDEFull * 100u, 843776},
        {5, 0x100000000ull},
        {0x8000000000000000ull, 3},
    };
    for(const auto& c : cases) {
        volatile uint64_t n = c[0], d = c[1];
        const uint64_t q = n / d, r = n % d;
        // The defining property, without a second divider to trust.
        TEST_CHECK(r < c[1] && q * c[1] + r == c[0] && (q == 0 || (q - 1) * c[1] + c[1] + r == c[0]));
    }
    volatile uint64_t n = 843776ull * 100u, d = 843776;
    TEST_EQUAL(n / d, 100);
}

void test_strings() {
    test_section("strings and memory");
    char text[16];
    memset(text, 'x', sizeof text);
    memset(text + 1, 0, 9); // unaligned start, an odd length over whole words
    TEST_CHECK(text[0] == 'x' && text[1] == 0 && text[9] == 0 && text[10] == 'x');
    TEST_CHECK(memcmp("abc", "abd", 3) < 0 && memcmp("abd", "abc", 3) > 0 && memcmp("ab", "ab", 2) == 0);
    TEST_CHECK(memcmp("\x80", "\x01", 1) > 0); // bytes compare unsigned
    const char* abc = "abcabc";
    TEST_CHECK(memchr(abc, 'c', 6) == abc + 2 && memchr(abc, 'c', 2) == nullptr);
    TEST_EQUAL(strlen(""), 0);
    TEST_EQUAL(strlen("abc"), 3);
    const char* s = "a/b/c";
    TEST_CHECK(strchr(s, '/') == s + 1 && strchr(s, 0) == s + 5 && strchr(s, 'z') == nullptr);
    TEST_CHECK(strcasecmp("Update.VUF", "update.vuf") == 0 && strcasecmp("a", "B") < 0 && strcasecmp("", "") == 0);
    memset(text, 'x', sizeof text);
    strncpy(text, "ab", 5);
    TEST_CHECK(text[0] == 'a' && text[2] == 0 && text[4] == 0 && text[5] == 'x');
    strcpy(text, "copy");
    TEST_CHECK(strcmp(text, "copy") == 0);
    // Overlapping moves both ways; the length is not known to the compiler.
    volatile size_t five = 5;
    strcpy(text, "0123456789");
    memmove(text + 1, text, five);
    TEST_CHECK(strcmp(text, "0012346789") == 0);
    memmove(text, text + 1, five);
    TEST_CHECK(strcmp(text, "0123446789") == 0);
    TEST_CHECK(strncmp("abcX", "abcY", 3) == 0 && strncmp("abc", "abd", 3) < 0 && strncmp("ab", "abc", 5) < 0);
    TEST_CHECK(strncmp("\x80", "\x01", 1) > 0 && strncmp("x", "y", 0) == 0);
}

// Every alignment of both ends and every length across the word and four-word steps: the
// bytes arrive, none beside them changes, and the destination comes back.
void test_memcpy() {
    test_section("memcpy at every alignment");
    uint8_t from[48], to[56];
    for(size_t i = 0; i < sizeof from; i++) from[i] = static_cast<uint8_t>(i * 7 + 1);
    int wrong = 0;
    for(size_t s = 0; s < 4; s++) {
        for(size_t d = 0; d < 4; d++) {
            for(size_t length = 0; length <= 40; length++) {
                const volatile size_t n = length; // not known to the compiler
                memset(to, 0xEE, sizeof to);
                bool ok = memcpy(to + 4 + d, from + s, n) == to + 4 + d;
                for(size_t i = 0; i < sizeof to; i++) {
                    const bool inside = i >= 4 + d && i < 4 + d + n;
                    ok = ok && to[i] == (inside ? from[s + i - 4 - d] : 0xEE);
                }
                wrong += !ok;
            }
        }
    }
    TEST_EQUAL(wrong, 0);
}

} // namespace

extern "C" int test_main(void) {
    test_formatter();
    test_division();
    test_strings();
    test_memcpy();
    board_exit(test_summary());
}
