// The test images' checks: each failed one prints its place; the image ends with the totals
// ("N passed, N failed") and exits with status 1 when anything failed.
#pragma once

#include <stdint.h>

#include "board.h"

extern "C" void test_check(bool ok, const char* what, const char* file, int line);
extern "C" void test_check_equal(uint32_t actual, uint32_t expected, const char* what, const char* file, int line);
extern "C" void test_section(const char* name);
extern "C" int test_summary(void);

#define TEST_CHECK(cond) test_check((cond), #cond, __FILE__, __LINE__)
#define TEST_EQUAL(actual, expected) \
    test_check_equal(static_cast<uint32_t>(actual), static_cast<uint32_t>(expected), #actual, __FILE__, __LINE__)
