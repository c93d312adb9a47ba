#include "stack_use.h"

#include <cstddef>

#include "host_port.h"

namespace test {

// Writes below its own frame, where the sanitizer knows nothing of the stack's use.
__attribute__((noinline, no_sanitize("address"))) void use_stack_leaving(uint32_t free_bytes) {
    uint8_t* lowest = nullptr;
    size_t size = 0;
    rtos_host::current_stack(&lowest, &size);
    volatile uint8_t* p = lowest + static_cast<size_t>(free_bytes) * rtos_host::kStackFactor;
    // Far enough below this frame that the calls still to come do not reach it.
    auto* end = static_cast<uint8_t*>(__builtin_frame_address(0)) - 512;
    for(; p < end; p++) *p = 0;
}

} // namespace test
