// The serial control service: a driver thread that owns both serial ports, hands them out
// and routes the system log to one of them.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "tovi_hal_serial.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*ToviHalSerialControlExpansionCallback)(void* context);

void tovi_hal_serial_control_init(void);
// Moves the log to `serial_id` (ToviHalSerialIdMax: no port) at `baud_rate`; returns when
// the log was moved. Ignored before the control service exists.
void tovi_hal_serial_control_set_logging_config(ToviHalSerialId serial_id, uint32_t baud_rate);
void tovi_hal_serial_control_suspend(void);
void tovi_hal_serial_control_resume(void);
// The log handler: writes `data` to the handle in `context`.
void tovi_hal_serial_control_log_callback(const uint8_t* data, size_t size, void* context);

// Port ownership (the Acquire, Release and IsBusy messages).
ToviHalSerialHandle* tovi_hal_serial_control_acquire(ToviHalSerialId serial_id);
void tovi_hal_serial_control_release(ToviHalSerialHandle* handle);
bool tovi_hal_serial_control_is_busy(ToviHalSerialId serial_id);
void tovi_hal_serial_control_set_expansion_callback(ToviHalSerialId serial_id,
                                                    ToviHalSerialControlExpansionCallback callback,
                                                    void* context);

// The port the log currently writes to (ToviHalSerialIdMax: none), for diagnostics.
ToviHalSerialId tovi_hal_serial_control_get_log_port(void);

#ifdef __cplusplus
}
#endif
