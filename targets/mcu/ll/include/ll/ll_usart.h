// The serial ports (USART1 and LPUART1).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LlSerialUsart1 = 0,
    LlSerialLpuart1 = 1,
} LlSerialPort;

void ll_usart_init(LlSerialPort port, uint32_t baud);
void ll_usart_tx(LlSerialPort port, const uint8_t* data, size_t size);

#ifdef __cplusplus
}
#endif
