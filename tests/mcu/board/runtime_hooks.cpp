// What the device's HAL gives the kernel and the runtime, for images that run the runtime
// without the HAL's tick and idle module: the kernel tick from SysTick, idle by WFI, the
// stack guard on every switch, the log on the semihosting console.
#include "board.h"
#include "core/kernel.h"
#include "core/log.h"
#include "ll/ll_rcc.h"
#include "rtos/rtos.h"
#include "rtos/rtos_port.h"
#include "tovi.h"
#include "tovi_hal_mpu.h"

extern "C" {

void board_systick_handler(void) {
    if(rtos_scheduler_state() != RtosSchedulerNotStarted) rtos_port_tick_handler();
}

void vPortSuppressTicksAndSleep(RtosTick) {
    rtos_port_idle_wait();
}

void vApplicationIdleHook(void) {
}

void vApplicationTaskSwitchedIn(RtosStackWord* stack) {
    tovi_hal_mpu_set_stack_protection(stack);
}

} // extern "C"

namespace {

void log_to_console(const uint8_t* data, size_t size, void*) {
    board_write(data, size);
}

} // namespace

// The runtime as main brings it up on the device, the log on the console and the tick at
// 1 kHz of the board's 25 MHz core clock.
extern "C" void board_runtime_init(void) {
    tovi_init();
    tovi_log_add_handler({log_to_console, nullptr});
    tovi_hal_mpu_init();
    ll_systick_config(BOARD_TIMER_HZ / RTOS_TICK_RATE_HZ);
}
