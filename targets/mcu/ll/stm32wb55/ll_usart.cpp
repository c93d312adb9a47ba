// USART1 and LPUART1: bus and kernel clocks, pins, frame, baud rate and polled transmission.
// The pins are the board's: USART1 on PB6 (TX) / PB7 (RX), LPUART1 on PC1 (TX) / PC0 (RX).
#include "ll/ll_gpio.h"
#include "ll/ll_usart.h"
#include "ll_regs.h"

namespace {

// One row holds what differs between the two ports, so most functions below look it up instead of
// branching on the port.
struct PortInfo {
    uintptr_t base;
    uintptr_t enable_register;
    uint32_t bus_bit;
    uint32_t kernel_clock_pos; // RCC_CCIPR
    LlGpioPort pin_port;
    uint8_t tx_pin, rx_pin;
    // Tells ll_usart_kernel_clock_hz which bus clock to report.
    bool apb2;
};

// The row order is tied to info(): USART1 at 0, LPUART1 at 1.
constexpr PortInfo kPorts[2] = {
    {usart::kUsart1, rcc::APB2ENR, rcc::APB2_USART1, rcc::CCIPR_USART1SEL_POS, LlGpioPortB, 6, 7, true},
    {usart::kLpuart1, rcc::APB1ENR2, rcc::APB1R2_LPUART1, rcc::CCIPR_LPUART1SEL_POS, LlGpioPortC, 1, 0, false},
};

// Any value other than LlSerialLpuart1 falls back to the USART1 row.
const PortInfo& info(LlSerialPort port) {
    return kPorts[port == LlSerialLpuart1 ? 1 : 0];
}

uintptr_t r(LlSerialPort port, uintptr_t offset) {
    return info(port).base + offset;
}

uint32_t direction_bit(LlSerialDirection direction) {
    return direction == LlSerialDirectionTx ? usart::CR1_TE : usart::CR1_RE;
}

void pin_setup(LlGpioPort port, uint32_t pin, uint32_t af) {
    // The function first, then the mode: the pin never drives another function.
    ll_gpio_set_speed(port, pin, 3);
    // The pull-up holds an undriven line at the high idle level, so that a floating RX does not
    // look like a start bit.
    ll_gpio_set_pull(port, pin, LlGpioPullUp);
    ll_gpio_set_output_open_drain(port, pin, false);
    ll_gpio_set_alternate(port, pin, af);
    ll_gpio_set_mode(port, pin, LlGpioModeAlternate);
}

// The mode changes first, which detaches the pin from the port before its pull-up goes away.
void pin_analog(LlGpioPort port, uint32_t pin) {
    ll_gpio_set_mode(port, pin, LlGpioModeAnalog);
    ll_gpio_set_pull(port, pin, LlGpioPullNo);
}

} // namespace

extern "C" {

// The read-back makes the enable reach the clock controller before the caller touches the port's
// registers, where an access without a clock would be lost.
void ll_usart_bus_clock_enable(LlSerialPort port) {
    reg::set(info(port).enable_register, info(port).bus_bit);
    (void)reg::read(info(port).enable_register);
}

void ll_usart_bus_clock_disable(LlSerialPort port) {
    reg::clear(info(port).enable_register, info(port).bus_bit);
}

void ll_usart_kernel_clock_select_pclk(LlSerialPort port) {
    reg::field(rcc::CCIPR, info(port).kernel_clock_pos, 2, 0);
}

// Reports the bus clock without looking at the selector, so the result holds only after
// ll_usart_kernel_clock_select_pclk.
uint32_t ll_usart_kernel_clock_hz(LlSerialPort port) {
    return rcc::pclk_hz(info(port).apb2);
}

void ll_usart_pins_alternate(LlSerialPort port, uint32_t af) {
    pin_setup(info(port).pin_port, info(port).tx_pin, af);
    pin_setup(info(port).pin_port, info(port).rx_pin, af);
}

void ll_usart_pins_analog(LlSerialPort port) {
    pin_analog(info(port).pin_port, info(port).tx_pin);
    pin_analog(info(port).pin_port, info(port).rx_pin);
}

// Clearing M0 and M1 gives 8 data bits, clearing PCE removes parity, and a zero STOP field means
// one stop bit. Both directions end up enabled; UE and FIFOEN keep their state.
void ll_usart_configure_8n1(LlSerialPort port) {
    // Frame bits are writable only with UE clear. (OVER8 is reserved on the LPUART: 0.)
    reg::modify(r(port, usart::CR1),
                usart::CR1_M0 | usart::CR1_M1 | usart::CR1_PCE | usart::CR1_PS | usart::CR1_OVER8 | usart::CR1_TE |
                    usart::CR1_RE,
                usart::CR1_TE | usart::CR1_RE);
    reg::clear(r(port, usart::CR2), usart::CR2_STOP_MASK);
    reg::clear(r(port, usart::CR3), usart::CR3_RTSE | usart::CR3_CTSE);
}

// Like the frame bits, FIFOEN can be written only while UE is clear.
void ll_usart_fifo_enable(LlSerialPort port) {
    reg::set(r(port, usart::CR1), usart::CR1_FIFOEN);
}

void ll_usart_config_async(LlSerialPort port) {
    // The LPUART has none of these modes (the bits are reserved there).
    if(port != LlSerialUsart1) return;
    reg::clear(r(port, usart::CR2), usart::CR2_LINEN | usart::CR2_CLKEN);
    reg::clear(r(port, usart::CR3), usart::CR3_SCEN | usart::CR3_IREN | usart::CR3_HDSEL);
}

void ll_usart_enable(LlSerialPort port) {
    reg::set(r(port, usart::CR1), usart::CR1_UE);
}

void ll_usart_disable(LlSerialPort port) {
    reg::clear(r(port, usart::CR1), usart::CR1_UE);
}

bool ll_usart_is_enabled(LlSerialPort port) {
    return reg::any(r(port, usart::CR1), usart::CR1_UE);
}

// Follows TE only after the port has taken the change in, so poll it after enabling and before
// relying on the transmitter.
bool ll_usart_te_ack(LlSerialPort port) {
    return reg::any(r(port, usart::ISR), usart::ISR_TEACK);
}

bool ll_usart_re_ack(LlSerialPort port) {
    return reg::any(r(port, usart::ISR), usart::ISR_REACK);
}

void ll_usart_direction_enable(LlSerialPort port, LlSerialDirection direction) {
    reg::set(r(port, usart::CR1), direction_bit(direction));
}

void ll_usart_direction_disable(LlSerialPort port, LlSerialDirection direction) {
    reg::clear(r(port, usart::CR1), direction_bit(direction));
}

// The argument is the register's code, not the divider: 0 leaves the clock undivided, 1 divides by
// 2.
void ll_usart_set_prescaler(LlSerialPort port, uint32_t index) {
    reg::write(r(port, usart::PRESC), index & 0xFu);
}

// BRR is 20 bits wide on the LPUART, whose divider is scaled by 256. At 64 MHz and 115200 baud it
// needs about 142222, which 16 bits cannot hold, while USART1 with 16-times oversampling needs
// about 556.
void ll_usart_set_brr(LlSerialPort port, uint32_t brr) {
    reg::write(r(port, usart::BRR), brr & (port == LlSerialLpuart1 ? 0xFFFFFu : 0xFFFFu));
}

uint32_t ll_usart_get_brr(LlSerialPort port) {
    return reg::read(r(port, usart::BRR));
}

void ll_usart_error_irq_disable(LlSerialPort port) {
    reg::clear(r(port, usart::CR3), usart::CR3_EIE);
}

// The reset register lies kEnableOffset below the enable register and uses the same bit position,
// so one table row serves both.
void ll_usart_reset(LlSerialPort port) {
    rcc::peripheral_reset(info(port).enable_register - rcc::kEnableOffset, info(port).bus_bit);
}

// With the FIFO on, this means at least one free entry; with it off, an empty data register. Check
// it before each ll_usart_write, which does not wait.
bool ll_usart_tx_room(LlSerialPort port) {
    return reg::any(r(port, usart::ISR), usart::ISR_TXE_TXFNF);
}

void ll_usart_write(LlSerialPort port, uint8_t byte) {
    reg::write(r(port, usart::TDR), byte);
}

// Set once the last frame has left the shift register, later than ll_usart_tx_room; wait for it
// before disabling the port or its clock.
bool ll_usart_tx_complete(LlSerialPort port) {
    return reg::any(r(port, usart::ISR), usart::ISR_TC);
}

} // extern "C"
