// The TI BQ27220 fuel gauge on the power bus: security states, control commands and the
// check and rewrite of its data memory (the battery profile).
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "bq27220_data_memory.h"
#include "tovi_hal_i2c.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BQ27220_ADDRESS 0xAAu
#define BQ27220_I2C_TIMEOUT 50u

// Operation status, bit 0 first. SEC: 3 sealed, 2 unsealed, 1 full access.
typedef struct {
    bool CALMD : 1;
    uint8_t SEC : 2;
    bool EDV2 : 1;
    bool VDQ : 1;
    bool INITCOMP : 1;
    bool SMTH : 1;
    bool BTPINT : 1;
    uint8_t RSVD1 : 2;
    bool CFGUPDATE : 1;
    uint8_t RSVD0 : 5;
} Bq27220OperationStatus;

typedef struct {
    uint8_t BATT_ID : 3;
    bool SNOOZE : 1;
    bool BCA : 1;
    bool CCA : 1;
    uint8_t RSVD0 : 2;
    uint8_t RSVD1 : 8;
} Bq27220ControlStatus;

#define BQ27220_SEC_SEALED 3u
#define BQ27220_SEC_UNSEALED 2u
#define BQ27220_SEC_FULL 1u

// The gauge's two-word keys. They are a setting of the board (its configuration defines
// this constant), not part of the driver.
typedef struct {
    uint16_t unseal[2];
    uint16_t full_access[2];
} Bq27220SecurityKeys;

extern const Bq27220SecurityKeys bq27220_security_keys;

bool bq27220_init(const ToviHalI2cBusHandle* handle, const BQ27220DMData* data_memory);
bool bq27220_control(const ToviHalI2cBusHandle* handle, uint16_t control);
bool bq27220_read_reg(const ToviHalI2cBusHandle* handle, uint8_t address, uint8_t* buffer, size_t size);
uint16_t bq27220_read_word(const ToviHalI2cBusHandle* handle, uint8_t address);
bool bq27220_get_operation_status(const ToviHalI2cBusHandle* handle, Bq27220OperationStatus* status);
bool bq27220_get_control_status(const ToviHalI2cBusHandle* handle, Bq27220ControlStatus* status);
bool bq27220_unseal(const ToviHalI2cBusHandle* handle);
bool bq27220_seal(const ToviHalI2cBusHandle* handle);
bool bq27220_full_access(const ToviHalI2cBusHandle* handle);
bool bq27220_reset(const ToviHalI2cBusHandle* handle);
bool bq27220_data_memory_check(const ToviHalI2cBusHandle* handle, const BQ27220DMData* data_memory, bool update);
bool bq27220_parameter_check(const ToviHalI2cBusHandle* handle, uint16_t address, uint32_t value, size_t size,
                             bool update);

#ifdef __cplusplus
}
#endif
