// Boots the bare kernel on the virtual CPU (no runtime, no HAL) and runs `body` as a task.
#pragma once

#include <cstdint>
#include <functional>

#include "device_run.h"
#include "rtos/rtos.h"

namespace test {

// Runs `body` in a task of `priority` on a freshly started kernel, in a child process; the
// scheduler ends when the body returns.
DeviceRun run_kernel(const std::function<void()>& body, uint32_t priority = 16);

// Creates a task with a stack from the harness (the record and stack live for the run).
RtosTask* spawn(const char* name, uint32_t priority, std::function<void()> body);

// Connects a peripheral interrupt to a handler for the run.
void attach_irq(int32_t irqn, void (*handler)(), uint32_t level);

} // namespace test
