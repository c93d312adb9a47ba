// SPI buses shared by several devices: acquire a handle, transfer, release.
#pragma once

#include "tovi_hal_spi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

void tovi_hal_spi_dma_init(void);
void tovi_hal_spi_bus_init(ToviHalSpiBus* bus);
void tovi_hal_spi_bus_deinit(ToviHalSpiBus* bus);
void tovi_hal_spi_bus_handle_init(const ToviHalSpiBusHandle* handle);
void tovi_hal_spi_bus_handle_deinit(const ToviHalSpiBusHandle* handle);

// Takes the bus for this device (waits for other devices) and selects it (CS low).
void tovi_hal_spi_acquire(const ToviHalSpiBusHandle* handle);
void tovi_hal_spi_release(const ToviHalSpiBusHandle* handle);

// The byte-wise transfers wait for the peripheral without limit; `timeout` is not used.
bool tovi_hal_spi_bus_tx(const ToviHalSpiBusHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout);
bool tovi_hal_spi_bus_trx(const ToviHalSpiBusHandle* handle, const uint8_t* tx_buffer, uint8_t* rx_buffer,
                          size_t size, uint32_t timeout);
// Without a transmit buffer 0xFF goes out; without a receive buffer what comes in is dropped.
bool tovi_hal_spi_bus_trx_dma(const ToviHalSpiBusHandle* handle, uint8_t* tx_buffer, uint8_t* rx_buffer, size_t size,
                              uint32_t timeout_ms);

#ifdef __cplusplus
}
#endif
