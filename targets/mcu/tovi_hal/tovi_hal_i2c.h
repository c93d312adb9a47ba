// Exclusive, timed access to the I2C buses. Addresses are in 8-bit form (the 7-bit address
// shifted left), timeouts in milliseconds for the whole transfer.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "tovi_hal_i2c_config.h"
#include "tovi_hal_i2c_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Early init covers only the power bus, so that bus can be used before tovi_hal_i2c_init sets up
// the external one.
void tovi_hal_i2c_init_early(void);
void tovi_hal_i2c_init(void);

// Blocks until the bus is free. Every transfer below needs the handle acquired, and each acquire
// needs one release with the same handle.
void tovi_hal_i2c_acquire(const ToviHalI2cBusHandle* handle);
void tovi_hal_i2c_release(const ToviHalI2cBusHandle* handle);

// Begin and end must match across calls: Pause is followed by Resume, AwaitRestart by Restart.
bool tovi_hal_i2c_tx_ext(const ToviHalI2cBusHandle* handle, uint16_t address, bool ten_bit, const uint8_t* data,
                         size_t size, ToviHalI2cBegin begin, ToviHalI2cEnd end, uint32_t timeout);
bool tovi_hal_i2c_rx_ext(const ToviHalI2cBusHandle* handle, uint16_t address, bool ten_bit, uint8_t* data,
                         size_t size, ToviHalI2cBegin begin, ToviHalI2cEnd end, uint32_t timeout);

// A device with the 7-bit address 0x48 is passed as 0x90. The timeout must not be 0.
bool tovi_hal_i2c_tx(const ToviHalI2cBusHandle* handle, uint8_t address, const uint8_t* data, size_t size,
                     uint32_t timeout);
// With a timeout of 50 the call can take up to 100 ms, 50 for each direction.
bool tovi_hal_i2c_trx(const ToviHalI2cBusHandle* handle, uint8_t address, const uint8_t* tx_data, size_t tx_size,
                      uint8_t* rx_data, size_t rx_size, uint32_t timeout);

bool tovi_hal_i2c_read_reg_8(const ToviHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t* data,
                             uint32_t timeout);
bool tovi_hal_i2c_read_mem(const ToviHalI2cBusHandle* handle, uint8_t address, uint8_t mem_addr, uint8_t* data,
                           size_t len, uint32_t timeout);
bool tovi_hal_i2c_write_reg_8(const ToviHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t value,
                              uint32_t timeout);
// len must not be 0.
bool tovi_hal_i2c_write_mem(const ToviHalI2cBusHandle* handle, uint8_t address, uint8_t mem_addr,
                            const uint8_t* data, size_t len, uint32_t timeout);

#ifdef __cplusplus
}
#endif
