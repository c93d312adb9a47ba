// The serial ports USART1 and LPUART1: bus clock, kernel clock, pins, frame, baud rate and
// polled transmission. On the device these are RCC/GPIO/USART register operations; in the
// simulation they act on the serial-port models, which cost one byte 10 bit times.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LlSerialUsart1 = 0,
    LlSerialLpuart1 = 1,
} LlSerialPort;

typedef enum {
    LlSerialDirectionTx = 0,
    LlSerialDirectionRx = 1,
} LlSerialDirection;

void ll_usart_bus_clock_enable(LlSerialPort port);
void ll_usart_bus_clock_disable(LlSerialPort port);
// Kernel clock source PCLK (clears the port's clock-source bits in RCC_CCIPR).
void ll_usart_kernel_clock_select_pclk(LlSerialPort port);
uint32_t ll_usart_kernel_clock_hz(LlSerialPort port);
// Both pins alternate function push-pull, pull-up, very high speed, function `af`.
// (Stands for the GPIO module's pin set-up until the board pin table lands.)
void ll_usart_pins_alternate(LlSerialPort port, uint32_t af);
// Both pins analog, no pull.
void ll_usart_pins_analog(LlSerialPort port);

// 8 data bits, 1 stop bit, no parity, TX and RX, no flow control; USART: 16x oversampling.
void ll_usart_configure_8n1(LlSerialPort port);
void ll_usart_fifo_enable(LlSerialPort port);
// Plain asynchronous mode: LIN, clock output, smart card, half duplex and IrDA off.
void ll_usart_config_async(LlSerialPort port);
void ll_usart_enable(LlSerialPort port);
void ll_usart_disable(LlSerialPort port);
bool ll_usart_is_enabled(LlSerialPort port);
bool ll_usart_te_ack(LlSerialPort port);
bool ll_usart_re_ack(LlSerialPort port);
void ll_usart_direction_enable(LlSerialPort port, LlSerialDirection direction);
void ll_usart_direction_disable(LlSerialPort port, LlSerialDirection direction);
// PRESC index into 1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256.
void ll_usart_set_prescaler(LlSerialPort port, uint32_t index);
void ll_usart_set_brr(LlSerialPort port, uint32_t brr);
uint32_t ll_usart_get_brr(LlSerialPort port);
void ll_usart_error_irq_disable(LlSerialPort port);
void ll_usart_reset(LlSerialPort port); // peripheral back to its reset state

// Transmission: TXE/TXFNF (room for a byte), the data register, TC (all sent).
bool ll_usart_tx_room(LlSerialPort port);
void ll_usart_write(LlSerialPort port, uint8_t byte);
bool ll_usart_tx_complete(LlSerialPort port);

#ifdef __cplusplus
}
#endif
