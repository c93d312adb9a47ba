/*
 * Starts the kernel on the virtual CPU in a child process and turns test functions into tasks and
 * interrupt handlers. run_kernel resets the CPU, installs the switch and tick handlers, spawns the
 * first task and starts the scheduler; from that task a test can call spawn and attach_irq. The
 * kernel's hooks lend it static memory for its idle and timer tasks and turn reported misuse into
 * a halt with a crash status.
 */
#include "kernel_harness.h"

#include <array>
#include <cstdio>
#include <deque>

#include "rtos/rtos.h"
#include "rtos/rtos_port.h"
#include "vcpu.h"

namespace {

struct Spawned {
    RtosTask tcb;
    std::array<RtosStackWord, 256> stack;
    std::function<void()> body;
};

// A deque leaves its elements in place when it grows, so the record, stack and body pointers
// already handed to the kernel stay valid.
std::deque<Spawned>& spawned() {
    static std::deque<Spawned> list;
    return list;
}

std::array<vcpu::Handler, vcpu::kExceptionCount>& vectors() {
    static std::array<vcpu::Handler, vcpu::kExceptionCount> table{};
    return table;
}

RtosTask idle_tcb, timer_tcb;
RtosStackWord idle_stack[128], timer_stack[256];

} // namespace

extern "C" void vApplicationGetIdleTaskMemory(RtosTask** tcb, RtosStackWord** stack, uint32_t* depth) {
    *tcb = &idle_tcb;
    *stack = idle_stack;
    *depth = 128;
}

extern "C" void vApplicationGetTimerTaskMemory(RtosTask** tcb, RtosStackWord** stack, uint32_t* depth) {
    *tcb = &timer_tcb;
    *stack = timer_stack;
    *depth = 256;
}

extern "C" void vApplicationIdleHook(void) {}

extern "C" void vApplicationTaskSwitchedIn(RtosStackWord*) {}

extern "C" void vApplicationKernelMisuseHook(const char* message) {
    std::printf("kernel misuse: %s\n", message);
    vcpu::halt(vcpu::ExitCrash);
}

extern "C" void vApplicationGetRandomHeapCanary(uint32_t* canary) {
    *canary = 0x5EEDC0DEu;
}

extern "C" void vPortSuppressTicksAndSleep(RtosTick) {
    vcpu::wait_for_interrupt();
}

namespace test {

RtosTask* spawn(const char* name, uint32_t priority, std::function<void()> body) {
    Spawned& s = spawned().emplace_back();
    s.body = std::move(body);
    // The wrapper deletes its own task when the body returns, because a task function must not
    // return.
    return rtos_task_create_static(
        [](void* p) {
            static_cast<Spawned*>(p)->body();
            rtos_task_delete(nullptr);
        },
        name, static_cast<uint32_t>(s.stack.size()), &s, priority, s.stack.data(), &s.tcb);
}

void attach_irq(int32_t irqn, void (*handler)(), uint32_t level) {
    uint32_t e = vcpu::exception_of_irq(irqn);
    // The handler is stored before the exception is enabled, so the interrupt cannot arrive at an
    // empty entry.
    vectors()[e] = handler;
    vcpu::set_exception_priority(e, level);
    vcpu::set_enabled(e, true);
}

DeviceRun run_kernel(const std::function<void()>& body, uint32_t priority) {
    return run_in_child([&] {
        vcpu::reset();
        vectors()[vcpu::ExceptionPendSv] = rtos_port_switch_handler;
        vectors()[vcpu::ExceptionSysTick] = rtos_port_tick_handler;
        vcpu::set_vector_table(vectors().data(), static_cast<uint32_t>(vectors().size()));
        spawn("test", priority, [&] {
            body();
            rtos_scheduler_end();
        });
        rtos_scheduler_start();
    });
}

} // namespace test
