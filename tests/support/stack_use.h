// Uses an exact part of the running task's stack, in device bytes.
#pragma once

#include <cstdint>

namespace test {

// Touches the calling task's stack so that exactly `free_bytes` (device bytes) stay never
// used, measured from the bottom.
void use_stack_leaving(uint32_t free_bytes);

} // namespace test
