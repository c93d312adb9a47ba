// The serial port driver: USART1 and LPUART1, polled blocking transmission.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "tovi_hal_serial_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    ToviHalSerialId id;
    bool in_use;
} ToviHalSerialHandle;

#define TOVI_HAL_SERIAL_BAUD_MIN 9600u
#define TOVI_HAL_SERIAL_BAUD_MAX 4000000u

void tovi_hal_serial_init(const ToviHalSerialHandle* handle, uint32_t baud);
void tovi_hal_serial_deinit(const ToviHalSerialHandle* handle);
bool tovi_hal_serial_is_baud_rate_supported(const ToviHalSerialHandle* handle, uint32_t baud);
void tovi_hal_serial_set_br(const ToviHalSerialHandle* handle, uint32_t baud);
// Drops the bytes when the peripheral is not enabled.
void tovi_hal_serial_tx(const ToviHalSerialHandle* handle, const uint8_t* buffer, size_t size);
void tovi_hal_serial_tx_wait_complete(const ToviHalSerialHandle* handle);
void tovi_hal_serial_suspend(const ToviHalSerialHandle* handle);
void tovi_hal_serial_resume(const ToviHalSerialHandle* handle);
void tovi_hal_serial_enable_direction(const ToviHalSerialHandle* handle, ToviHalSerialDirection direction);
void tovi_hal_serial_disable_direction(const ToviHalSerialHandle* handle, ToviHalSerialDirection direction);
// The port is initialised and not suspended.
bool tovi_hal_serial_is_enabled(const ToviHalSerialHandle* handle);
// The prescaler index `tovi_hal_serial_set_br` chooses for a divider `div` (clock / baud).
uint32_t tovi_hal_serial_prescaler_index(ToviHalSerialId id, uint32_t div);

#ifdef __cplusplus
}
#endif
