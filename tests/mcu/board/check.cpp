/*
 * Counts passed and failed checks in totals that last for the whole image. A passed check prints
 * nothing; a failed one prints its place under the section name set last. Comparisons go through
 * the plain check, so they share its counting, and the summary turns the totals into the exit
 * status.
 */
#include "check.h"

namespace {
uint32_t passed, failed;
const char* section = "";
}

extern "C" void test_section(const char* name) {
    // Only the pointer is kept, so the name must outlive the checks that follow.
    section = name;
    board_puts("[ ");
    board_puts(name);
    board_puts(" ]\n");
}

extern "C" void test_check(bool ok, const char* what, const char* file, int line) {
    if(ok) {
        passed++;
        return;
    }
    failed++;
    board_puts(file);
    board_puts(":");
    board_put_dec(static_cast<uint32_t>(line));
    board_puts(": ");
    board_puts(section);
    board_puts(": failed: ");
    board_puts(what);
    board_puts("\n");
}

extern "C" void test_check_equal(uint32_t actual, uint32_t expected, const char* what, const char* file, int line) {
    test_check(actual == expected, what, file, line);
    if(actual == expected) return;
    board_puts("    is 0x");
    board_put_hex(actual);
    board_puts(", expected 0x");
    board_put_hex(expected);
    board_puts("\n");
}

extern "C" int test_summary(void) {
    board_put_dec(passed);
    board_puts(" passed, ");
    board_put_dec(failed);
    board_puts(" failed\n");
    return failed ? 1 : 0;
}
