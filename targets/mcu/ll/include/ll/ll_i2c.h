// The I2C controllers I2C1 and I2C3: kernel clock, initialisation and the master transfer
// registers (CR2 start/NBYTES/RELOAD/AUTOEND, the ISR flags, TXDR/RXDR). On the device
// these are RCC/I2C register operations; in the simulation they act on the controller
// models, which move each byte in 9 bit times at the configured rate. (The bus clock is
// gated through the RCC like every peripheral's, the pins through the GPIO ports.)
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LlI2c1 = 0,
    LlI2c3 = 1,
} LlI2c;

#define LL_I2C_COUNT 2u

// RCC_CCIPR: the controller's kernel clock source is PCLK.
void ll_i2c_kernel_clock_select_pclk(LlI2c i2c);

typedef struct {
    uint32_t timing;        // TIMINGR
    bool analog_filter;     // ANFOFF clear
    uint32_t digital_filter; // DNF, 0-15
    uint32_t own_address1;  // 0: own address 1 disabled
    bool acknowledge;       // ACK for the own address
} LlI2cInit;

// Peripheral disabled, mode plain I2C, filters, timing and own address 1 programmed,
// peripheral enabled (as the device's initialisation sequence requires).
void ll_i2c_init(LlI2c i2c, const LlI2cInit* init);
void ll_i2c_enable(LlI2c i2c);
// PE = 0: also the controller's software reset (transfer state and flags cleared).
void ll_i2c_disable(LlI2c i2c);
bool ll_i2c_is_enabled(LlI2c i2c);
uint32_t ll_i2c_get_timing(LlI2c i2c);
void ll_i2c_enable_auto_end_mode(LlI2c i2c);
void ll_i2c_disable_own_address2(LlI2c i2c);
void ll_i2c_disable_general_call(LlI2c i2c);
void ll_i2c_enable_clock_stretching(LlI2c i2c);

typedef enum {
    LlI2cAddressing7Bit = 0,
    LlI2cAddressing10Bit = 1,
} LlI2cAddressing;

typedef enum {
    LlI2cEndModeSoftEnd = 0, // TC at the end of NBYTES, bus held
    LlI2cEndModeAutoEnd = 1, // stop condition after NBYTES
    LlI2cEndModeReload = 2,  // TCR at the end of NBYTES, more bytes follow
} LlI2cEndMode;

typedef enum {
    LlI2cRequestNoStartStop = 0,     // continue after TCR
    LlI2cRequestStartWrite = 1,      // (repeated) start, write direction
    LlI2cRequestStartRead = 2,       // (repeated) start, read direction
    LlI2cRequestRestart10BitRead = 3, // repeated start sending only the 10-bit read header
} LlI2cRequest;

// One write of CR2: `address` is the 8-bit form for 7-bit addressing (SADD[7:1]) or the
// 10-bit address, `nbytes` 0-255.
void ll_i2c_handle_transfer(LlI2c i2c, uint32_t address, LlI2cAddressing addressing, uint32_t nbytes,
                            LlI2cEndMode end_mode, LlI2cRequest request);

bool ll_i2c_is_active_flag_busy(LlI2c i2c);
bool ll_i2c_is_active_flag_txis(LlI2c i2c);
bool ll_i2c_is_active_flag_rxne(LlI2c i2c);
bool ll_i2c_is_active_flag_tc(LlI2c i2c);
bool ll_i2c_is_active_flag_tcr(LlI2c i2c);
bool ll_i2c_is_active_flag_stop(LlI2c i2c);
bool ll_i2c_is_active_flag_nack(LlI2c i2c);
void ll_i2c_clear_flag_stop(LlI2c i2c);
void ll_i2c_clear_flag_nack(LlI2c i2c);

void ll_i2c_transmit_data8(LlI2c i2c, uint8_t data);
uint8_t ll_i2c_receive_data8(LlI2c i2c);

#ifdef __cplusplus
}
#endif
