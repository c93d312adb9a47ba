// The serial ports, backed by the serial-port models; what they send goes to the console.
#include "ll/ll_usart.h"
#include "ll_sim.h"
#include "usart_model.h"

namespace ll_sim {

// The call names no port, so one file serves them all.
void set_console(std::FILE* file) {
    usart_model::set_console(file);
}

} // namespace ll_sim

extern "C" {

void ll_usart_bus_clock_enable(LlSerialPort port) {
    usart_model::bus_clock(port, true);
}

void ll_usart_bus_clock_disable(LlSerialPort port) {
    usart_model::bus_clock(port, false);
}

void ll_usart_kernel_clock_select_pclk(LlSerialPort port) {
    usart_model::select_pclk(port);
}

// The same constant for each port, whatever ll_usart_set_prescaler was given, so a caller
// computing a baud rate has to account for the prescaler itself.
uint32_t ll_usart_kernel_clock_hz(LlSerialPort) {
    return usart_model::kKernelClockHz;
}

void ll_usart_pins_alternate(LlSerialPort port, uint32_t af) {
    usart_model::pins(port, true, af);
}

// Uses the same model call as the alternate setting with the flag off; no alternate function
// applies, so 0 is passed.
void ll_usart_pins_analog(LlSerialPort port) {
    usart_model::pins(port, false, 0);
}

void ll_usart_configure_8n1(LlSerialPort port) {
    usart_model::configure_8n1(port);
}

void ll_usart_fifo_enable(LlSerialPort port) {
    usart_model::fifo_enable(port);
}

// Has no effect in the simulation; the frame setup is passed on by ll_usart_configure_8n1.
void ll_usart_config_async(LlSerialPort) {
}

void ll_usart_enable(LlSerialPort port) {
    usart_model::set_enabled(port, true);
}

void ll_usart_disable(LlSerialPort port) {
    usart_model::set_enabled(port, false);
}

// Reports the port's enable flag only. Whether transmitter and receiver have acknowledged is asked
// separately, through ll_usart_te_ack and ll_usart_re_ack.
bool ll_usart_is_enabled(LlSerialPort port) {
    return usart_model::port(port).enabled;
}

bool ll_usart_te_ack(LlSerialPort port) {
    return usart_model::te_ack(port);
}

bool ll_usart_re_ack(LlSerialPort port) {
    return usart_model::re_ack(port);
}

// The direction becomes a flag: Tx is true and any other value means receive, so switching both on
// takes two calls.
void ll_usart_direction_enable(LlSerialPort port, LlSerialDirection direction) {
    usart_model::direction(port, direction == LlSerialDirectionTx, true);
}

void ll_usart_direction_disable(LlSerialPort port, LlSerialDirection direction) {
    usart_model::direction(port, direction == LlSerialDirectionTx, false);
}

void ll_usart_set_prescaler(LlSerialPort port, uint32_t index) {
    usart_model::set_prescaler(port, index);
}

void ll_usart_set_brr(LlSerialPort port, uint32_t brr) {
    usart_model::set_brr(port, brr);
}

uint32_t ll_usart_get_brr(LlSerialPort port) {
    return usart_model::get_brr(port);
}

void ll_usart_error_irq_disable(LlSerialPort port) {
    usart_model::error_irq_disable(port);
}

void ll_usart_reset(LlSerialPort port) {
    usart_model::reset(port);
}

bool ll_usart_tx_room(LlSerialPort port) {
    return usart_model::tx_room(port);
}

// Returns nothing about the outcome, so a caller that must not lose bytes checks ll_usart_tx_room
// first.
void ll_usart_write(LlSerialPort port, uint8_t byte) {
    usart_model::write(port, byte);
}

// Stronger than ll_usart_tx_room: on the hardware, room means only that the FIFO can take a byte,
// while complete means the last frame has left. Wait for this one before disabling the port.
bool ll_usart_tx_complete(LlSerialPort port) {
    return usart_model::tx_complete(port);
}

} // extern "C"
