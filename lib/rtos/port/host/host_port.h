// What the host port tells about the tasks it runs, for the simulator's report and tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rtos/rtos.h"

namespace rtos_host {

// A task's host stack is its declared size times this factor; its figures are the host's
// untouched bytes divided by it (see port.cpp for why). Unoptimised code keeps every local
// in its own slot and sanitizers put red zones around them: those builds need four times
// as much.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RTOS_HOST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(RTOS_HOST_ASAN) || !defined(__OPTIMIZE__)
constexpr size_t kStackFactor = 16;
#else
constexpr size_t kStackFactor = 4;
#endif

struct StackFigure {
    std::string task;
    uint32_t size = 0;     // declared bytes
    uint32_t min_free = 0; // bytes never used
};

// Every task of this boot in the order they were created, deleted ones included (with
// their figures at deletion).
std::vector<StackFigure> stack_figures();

// The lowest address of the running task's host stack and its size (for tests that use an
// exact amount of it).
void current_stack(uint8_t** lowest, size_t* size);

} // namespace rtos_host
