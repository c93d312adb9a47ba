/*
 * Configures the battery gauge over I2C and checks that its data memory matches a table given by
 * the caller. bq27220_init ties the rest together: it identifies the chip, unseals it, compares
 * the table and, only if something is off, resets the gauge and writes the table before sealing it
 * again. Commands are followed by fixed waits or by polling the operation status, because a
 * completed transfer does not show that the gauge has acted. Access level matters to the order:
 * full access is requested from the unsealed state, and sealing comes last.
 */
#include "bq27220.h"

#include <string.h>

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"

#define TAG "Gauge"

#define BQ27220_REG_CONTROL 0x00u
#define BQ27220_REG_OPERATION_STATUS 0x3Au
#define BQ27220_REG_MAC_SUBCMD 0x3Eu
#define BQ27220_REG_MAC_DATA 0x40u
#define BQ27220_REG_MAC_DATA_SUM 0x60u

#define BQ27220_CONTROL_DEVICE_NUMBER 0x0001u
#define BQ27220_CONTROL_SEAL 0x0030u
#define BQ27220_CONTROL_RESET 0x0041u
#define BQ27220_CONTROL_ENTER_CFG_UPDATE 0x0090u
#define BQ27220_CONTROL_EXIT_CFG_UPDATE_REINIT 0x0091u

#define BQ27220_DEVICE_NUMBER 0x0220u

// At one poll per 1000 microseconds, these limits come to about two seconds for a status change
// and four for a reset, plus the time of the transfers.
#define BQ27220_STATUS_ATTEMPTS 1999u
#define BQ27220_RESET_ATTEMPTS 3999u
#define BQ27220_POLL_INTERVAL_US 1000u
#define BQ27220_KEY_WAIT_US 5000u
#define BQ27220_COMMAND_WAIT_US 1000u
#define BQ27220_CFG_EXIT_WAIT_US 2000000u
#define BQ27220_DM_WRITE_WAIT_US 250u
#define BQ27220_DM_COMMIT_WAIT_US 10000u
#define BQ27220_DM_READ_WAIT_US 1000u
#define BQ27220_DM_VALUE_MAX 4u

static bool bq27220_write(const ToviHalI2cBusHandle* handle, uint8_t reg, const uint8_t* data, size_t size) {
    return tovi_hal_i2c_write_mem(handle, BQ27220_ADDRESS, reg, data, size, BQ27220_I2C_TIMEOUT);
}

// The command goes out low byte first, so 0x0041 is sent as 41 00. True means only that the
// transfer succeeded, not that the gauge carried the command out.
bool bq27220_control(const ToviHalI2cBusHandle* handle, uint16_t control) {
    const uint8_t data[2] = {(uint8_t)(control & 0xFF), (uint8_t)(control >> 8)};
    return bq27220_write(handle, BQ27220_REG_CONTROL, data, sizeof(data));
}

// Uses the same byte order as bq27220_control but another register, the one that also takes data
// memory addresses.
static bool bq27220_subcommand(const ToviHalI2cBusHandle* handle, uint16_t subcommand) {
    const uint8_t data[2] = {(uint8_t)(subcommand & 0xFF), (uint8_t)(subcommand >> 8)};
    return bq27220_write(handle, BQ27220_REG_MAC_SUBCMD, data, sizeof(data));
}

bool bq27220_read_reg(const ToviHalI2cBusHandle* handle, uint8_t address, uint8_t* buffer, size_t size) {
    return tovi_hal_i2c_read_mem(handle, BQ27220_ADDRESS, address, buffer, size, BQ27220_I2C_TIMEOUT);
}

// A failed read returns 0, which a caller cannot tell from a register that holds 0. For the device
// number this does no harm, as 0 is not the expected value. The bytes arrive low first, so 20 02
// becomes 0x0220.
uint16_t bq27220_read_word(const ToviHalI2cBusHandle* handle, uint8_t address) {
    uint8_t buffer[2] = {0, 0};
    if(!bq27220_read_reg(handle, address, buffer, sizeof(buffer))) {
        TOVI_LOG_E(TAG, "bq27220_read_word failed");
        return 0;
    }
    return (uint16_t)(buffer[0] | (buffer[1] << 8));
}

bool bq27220_get_operation_status(const ToviHalI2cBusHandle* handle, Bq27220OperationStatus* status) {
    uint8_t buffer[2];
    if(!bq27220_read_reg(handle, BQ27220_REG_OPERATION_STATUS, buffer, sizeof(buffer))) return false;
    static_assert(sizeof(*status) == sizeof(buffer), "status is one word");
    // Copied only after a complete read, so on failure the caller's status keeps its earlier
    // content.
    memcpy(status, buffer, sizeof(buffer));
    return true;
}

bool bq27220_get_control_status(const ToviHalI2cBusHandle* handle, Bq27220ControlStatus* status) {
    uint8_t buffer[2];
    if(!bq27220_read_reg(handle, BQ27220_REG_CONTROL, buffer, sizeof(buffer))) return false;
    static_assert(sizeof(*status) == sizeof(buffer), "status is one word");
    memcpy(status, buffer, sizeof(buffer));
    return true;
}

// Reads the operation status up to `attempts` times until `done` holds for it; a failed
// read is logged and retried.
static bool bq27220_poll_status(const ToviHalI2cBusHandle* handle, Bq27220OperationStatus* status, uint32_t attempts,
                                bool (*done)(const Bq27220OperationStatus*)) {
    // The pause follows failed reads as well as unfinished ones, so a gauge that does not answer
    // for a while uses up attempts at the same pace. After a timeout, status holds the last value
    // that could be read.
    for(uint32_t left = attempts; left > 0; left--) {
        if(bq27220_get_operation_status(handle, status)) {
            if(done(status)) return true;
        } else {
            TOVI_LOG_W(TAG, "Failed to get operation status, retries left %lu", (unsigned long)(left - 1));
        }
        tovi_delay_us(BQ27220_POLL_INTERVAL_US);
    }
    return false;
}

// Accepts any status, which turns the poll into a wait for the first read that succeeds.
static bool bq27220_status_read(const Bq27220OperationStatus*) {
    return true;
}

static bool bq27220_status_initcomp(const Bq27220OperationStatus* status) {
    return status->INITCOMP;
}

static bool bq27220_status_cfgupdate(const Bq27220OperationStatus* status) {
    return status->CFGUPDATE;
}

static bool bq27220_status_no_cfgupdate(const Bq27220OperationStatus* status) {
    return !status->CFGUPDATE;
}

// Success means not sealed: a gauge that already has full access is left alone and passes too.
// Only a sealed one is sent the two key words.
bool bq27220_unseal(const ToviHalI2cBusHandle* handle) {
    Bq27220OperationStatus status = {};
    if(!bq27220_get_operation_status(handle, &status)) {
        TOVI_LOG_E(TAG, "Status query failed");
        return false;
    }
    if(status.SEC != BQ27220_SEC_SEALED) return true;
    // The two words have to go out in this order with a pause after each. Their transfer results
    // are not checked, because the status read afterwards shows whether the gauge accepted them.
    bq27220_control(handle, bq27220_security_keys.unseal[0]);
    tovi_delay_us(BQ27220_KEY_WAIT_US);
    bq27220_control(handle, bq27220_security_keys.unseal[1]);
    tovi_delay_us(BQ27220_KEY_WAIT_US);
    if(!bq27220_get_operation_status(handle, &status)) {
        TOVI_LOG_E(TAG, "Status query failed");
        return false;
    }
    if(status.SEC != BQ27220_SEC_UNSEALED) {
        TOVI_LOG_E(TAG, "Unseal failed %u", (unsigned)status.SEC);
        return false;
    }
    return true;
}

bool bq27220_seal(const ToviHalI2cBusHandle* handle) {
    Bq27220OperationStatus status = {};
    if(!bq27220_get_operation_status(handle, &status)) {
        TOVI_LOG_E(TAG, "Status query failed");
        return false;
    }
    if(status.SEC == BQ27220_SEC_SEALED) return true;
    if(!bq27220_control(handle, BQ27220_CONTROL_SEAL)) {
        TOVI_LOG_E(TAG, "Seal request failed");
        return false;
    }
    tovi_delay_us(BQ27220_COMMAND_WAIT_US);
    // An accepted command is not enough; the gauge has to report the sealed state itself.
    if(!bq27220_get_operation_status(handle, &status) || status.SEC != BQ27220_SEC_SEALED) {
        TOVI_LOG_E(TAG, "Seal failed");
        return false;
    }
    return true;
}

// Raises an unsealed gauge to full access and refuses a sealed one, so unsealing has to come
// first. The first status read is polled because bq27220_init calls this right after a reset, when
// a single read might fail.
bool bq27220_full_access(const ToviHalI2cBusHandle* handle) {
    Bq27220OperationStatus status = {};
    if(!bq27220_poll_status(handle, &status, BQ27220_STATUS_ATTEMPTS, bq27220_status_read)) {
        TOVI_LOG_E(TAG, "Failed to get operation status");
        return false;
    }
    if(status.SEC == BQ27220_SEC_FULL) return true;
    if(status.SEC != BQ27220_SEC_UNSEALED) {
        TOVI_LOG_E(TAG, "Not in unsealed state");
        return false;
    }
    bq27220_control(handle, bq27220_security_keys.full_access[0]);
    tovi_delay_us(BQ27220_KEY_WAIT_US);
    bq27220_control(handle, bq27220_security_keys.full_access[1]);
    tovi_delay_us(BQ27220_KEY_WAIT_US);
    if(!bq27220_get_operation_status(handle, &status)) {
        TOVI_LOG_E(TAG, "Status query failed");
        return false;
    }
    if(status.SEC != BQ27220_SEC_FULL) {
        TOVI_LOG_E(TAG, "Full access failed %u", (unsigned)status.SEC);
        return false;
    }
    return true;
}

bool bq27220_reset(const ToviHalI2cBusHandle* handle) {
    if(!bq27220_control(handle, BQ27220_CONTROL_RESET)) {
        TOVI_LOG_E(TAG, "Reset request failed");
        return false;
    }
    Bq27220OperationStatus status = {};
    // The reset is finished only when the gauge reports its initialisation as complete, so nothing
    // is sent to it before that.
    if(!bq27220_poll_status(handle, &status, BQ27220_RESET_ATTEMPTS, bq27220_status_initcomp)) {
        TOVI_LOG_E(TAG, "INITCOMP timeout after reset");
        return false;
    }
    return true;
}

// Handles one value in data memory: with update set it writes the value, without it the stored
// bytes are read and compared. A write is not read back here, so checking it takes a second call
// with update false. The size is in bytes, and a value outside 1 to 4 stops the program.
bool bq27220_parameter_check(const ToviHalI2cBusHandle* handle, uint16_t address, uint32_t value, size_t size,
                             bool update) {
    tovi_check(size >= 1 && size <= BQ27220_DM_VALUE_MAX);
    // Address little-endian, then the value most significant byte first.
    uint8_t block[2 + BQ27220_DM_VALUE_MAX];
    block[0] = (uint8_t)(address & 0xFF);
    block[1] = (uint8_t)(address >> 8);
    // For size 2, the value 0x1234 is stored as 12 34 behind the address; for size 1 only the
    // lowest byte is used.
    for(size_t i = 0; i < size; i++) block[2 + i] = (uint8_t)(value >> (8 * (size - 1 - i)));

    if(update) {
        if(!bq27220_write(handle, BQ27220_REG_MAC_SUBCMD, block, size + 2)) {
            TOVI_LOG_E(TAG, "DM write failed");
            return false;
        }
        tovi_delay_us(BQ27220_DM_WRITE_WAIT_US);
        uint8_t sum = 0;
        for(size_t i = 0; i < size + 2; i++) sum = (uint8_t)(sum + block[i]);
        // The checksum is the inverted low byte of the sum over address and value. Address 0x9240
        // with value 0x1234 gives 40 + 92 + 12 + 34 = 0x118, so 0x18 is inverted to 0xE7. The
        // length beside it is 6: two address bytes, two value bytes, the checksum and the length
        // itself.
        const uint8_t commit[2] = {(uint8_t)~sum, (uint8_t)(size + 4)};
        if(!bq27220_write(handle, BQ27220_REG_MAC_DATA_SUM, commit, sizeof(commit))) {
            TOVI_LOG_E(TAG, "CRC write failed");
            return false;
        }
        tovi_delay_us(BQ27220_DM_COMMIT_WAIT_US);
        return true;
    }

    // Sending the address without a value only selects the location; its content is then read from
    // the data register.
    if(!bq27220_write(handle, BQ27220_REG_MAC_SUBCMD, block, 2)) {
        TOVI_LOG_E(TAG, "DM SelectSubclass for read failed");
        return false;
    }
    tovi_delay_us(BQ27220_DM_READ_WAIT_US);
    uint8_t read[BQ27220_DM_VALUE_MAX] = {0};
    if(!bq27220_read_reg(handle, BQ27220_REG_MAC_DATA, read, size)) {
        TOVI_LOG_E(TAG, "DM read failed");
        return false;
    }
    tovi_delay_us(BQ27220_DM_READ_WAIT_US);
    // Both sides hold the most significant byte first, so the raw bytes can be compared without
    // conversion.
    if(memcmp(read, &block[2], size) != 0) {
        uint8_t expected[BQ27220_DM_VALUE_MAX] = {0};
        memcpy(expected, &block[2], size);
        uint32_t read_word = 0;
        uint32_t expected_word = 0;
        // The words for the log are put together low byte first, unlike the order in memory: a
        // 2-byte value of 0x1234 appears as 0x00003412.
        for(size_t i = 0; i < BQ27220_DM_VALUE_MAX; i++) {
            read_word |= (uint32_t)read[i] << (8 * i);
            expected_word |= (uint32_t)expected[i] << (8 * i);
        }
        TOVI_LOG_E(TAG, "Data at 0x%04x(%zu): 0x%08lx!=0x%08lx", (unsigned)address, size, (unsigned long)read_word,
                   (unsigned long)expected_word);
        return false;
    }
    return true;
}

// Copies the bytes instead of dereferencing, so the pointer needs no particular alignment. Every
// size other than 1 and 2 reads four bytes.
static uint32_t bq27220_pointed_value(const void* pointer, size_t size) {
    uint32_t value = 0;
    if(size == 1) {
        uint8_t v;
        memcpy(&v, pointer, 1);
        value = v;
    } else if(size == 2) {
        uint16_t v;
        memcpy(&v, pointer, 2);
        value = v;
    } else {
        memcpy(&value, pointer, 4);
    }
    return value;
}

bool bq27220_data_memory_check(const ToviHalI2cBusHandle* handle, const BQ27220DMData* data_memory, bool update) {
    Bq27220OperationStatus status = {};
    if(update) {
        // Writing takes place in configuration-update mode, and no row is sent before the gauge
        // reports that it has entered it. A plain check skips this and leaves the mode alone.
        if(!bq27220_subcommand(handle, BQ27220_CONTROL_ENTER_CFG_UPDATE)) {
            TOVI_LOG_E(TAG, "ENTER_CFG_UPDATE command failed");
            return false;
        }
        if(!bq27220_poll_status(handle, &status, BQ27220_STATUS_ATTEMPTS, bq27220_status_cfgupdate)) {
            TOVI_LOG_E(TAG, "Enter CFGUPDATE mode failed, CFG %u, SEC %u", (unsigned)status.CFGUPDATE,
                       (unsigned)status.SEC);
            return false;
        }
    }

    bool result = true;
    // The table has no length, so it must end with a row of the end type, or the loop runs past
    // it.
    for(const BQ27220DMData* row = data_memory; row->type != BQ27220DMTypeEnd; row++) {
        switch(row->type) {
        case BQ27220DMTypeWait:
            // A wait row pauses for its value in microseconds, in a check as well as in an update.
            tovi_delay_us(row->value.u32);
            break;
        case BQ27220DMTypeU8:
            // The result is collected without stopping, so one pass handles the whole table and
            // logs every row that fails.
            result &= bq27220_parameter_check(handle, row->address, row->value.u8, 1, update);
            break;
        case BQ27220DMTypeU16:
            result &= bq27220_parameter_check(handle, row->address, row->value.u16, 2, update);
            break;
        case BQ27220DMTypeU32:
            result &= bq27220_parameter_check(handle, row->address, row->value.u32, 4, update);
            break;
        case BQ27220DMTypeI8:
            result &= bq27220_parameter_check(handle, row->address, (uint8_t)row->value.i8, 1, update);
            break;
        case BQ27220DMTypeI16:
            // Going through the unsigned type of the same width keeps the bit pattern: -2 becomes
            // 0xFFFE and is sent as FF FE.
            result &= bq27220_parameter_check(handle, row->address, (uint16_t)row->value.i16, 2, update);
            break;
        case BQ27220DMTypeI32:
            result &= bq27220_parameter_check(handle, row->address, (uint32_t)row->value.i32, 4, update);
            break;
        case BQ27220DMTypeF32: {
            uint32_t bits;
            // Takes the float's bits and not its rounded value: 1.0 becomes 0x3F800000.
            memcpy(&bits, &row->value.f32, sizeof(bits));
            result &= bq27220_parameter_check(handle, row->address, bits, 4, update);
            break;
        }
        case BQ27220DMTypePtr8:
            result &= bq27220_parameter_check(handle, row->address, bq27220_pointed_value(row->value.ptr, 1), 1, update);
            break;
        case BQ27220DMTypePtr16:
            result &= bq27220_parameter_check(handle, row->address, bq27220_pointed_value(row->value.ptr, 2), 2, update);
            break;
        case BQ27220DMTypePtr32:
            result &= bq27220_parameter_check(handle, row->address, bq27220_pointed_value(row->value.ptr, 4), 4, update);
            break;
        default:
            tovi_crash("Invalid DM Type");
        }
    }

    if(!update) return result;
    // A failed write leaves the gauge in configuration-update mode.
    if(!result) return false;

    bq27220_control(handle, BQ27220_CONTROL_EXIT_CFG_UPDATE_REINIT);
    tovi_delay_us(BQ27220_CFG_EXIT_WAIT_US);
    if(!bq27220_poll_status(handle, &status, BQ27220_STATUS_ATTEMPTS, bq27220_status_no_cfgupdate)) {
        TOVI_LOG_E(TAG, "Exit CFGUPDATE mode failed");
        return false;
    }
    return true;
}

// Returns true only with the table confirmed and the gauge sealed. A gauge that is already set up
// takes the short way and is not written at all; a wrong state, profile or table leads to the
// reset and the rewrite below.
bool bq27220_init(const ToviHalI2cBusHandle* handle, const BQ27220DMData* data_memory) {
    if(!bq27220_control(handle, BQ27220_CONTROL_DEVICE_NUMBER)) {
        TOVI_LOG_E(TAG, "ID: Device is not responding");
        return false;
    }
    tovi_delay_us(BQ27220_COMMAND_WAIT_US);
    // The answer to the device number command is placed in the data register, not in the control
    // register it was sent to.
    uint16_t device_number = bq27220_read_word(handle, BQ27220_REG_MAC_DATA);
    if(device_number != BQ27220_DEVICE_NUMBER) {
        TOVI_LOG_E(TAG, "Invalid Device Number %04x != 0x0220", (unsigned)device_number);
        return false;
    }

    if(!bq27220_unseal(handle)) return false;

    Bq27220OperationStatus status = {};
    if(!bq27220_get_operation_status(handle, &status)) {
        TOVI_LOG_E(TAG, "Failed to get operation status");
        return false;
    }
    // A gauge still in configuration-update mode may come from an update that broke off, since a
    // failed write leaves it there.
    bool reset_needed = !status.INITCOMP || status.CFGUPDATE;
    if(reset_needed) TOVI_LOG_E(TAG, "Incorrect state, reset needed");

    Bq27220ControlStatus control_status = {};
    if(!bq27220_get_control_status(handle, &control_status)) {
        TOVI_LOG_E(TAG, "Failed to get control status");
        return false;
    }
    // A profile other than 0 goes straight to the reset, without comparing the table first.
    if(control_status.BATT_ID != 0) {
        TOVI_LOG_E(TAG, "Incorrect profile, reset needed");
    } else if(!reset_needed) {
        if(bq27220_data_memory_check(handle, data_memory, false)) {
            if(!bq27220_seal(handle)) {
                TOVI_LOG_E(TAG, "Seal failed");
                return false;
            }
            return true;
        }
        TOVI_LOG_E(TAG, "Incorrect configuration data, reset needed");
    }

    TOVI_LOG_W(TAG, "Resetting device");
    if(!bq27220_reset(handle)) {
        TOVI_LOG_E(TAG, "Failed to reset device");
        return false;
    }
    // The rewrite asks for full access, which a sealed gauge is refused, so a gauge that comes out
    // of the reset sealed ends the setup here.
    if(!bq27220_full_access(handle)) return false;
    TOVI_LOG_W(TAG, "Updating data memory");
    bq27220_data_memory_check(handle, data_memory, true);
    // Reading every row back decides whether the update took; the result of the write pass is not
    // used.
    if(!bq27220_data_memory_check(handle, data_memory, false)) {
        TOVI_LOG_E(TAG, "Data memory update failed");
        return false;
    }
    if(!bq27220_seal(handle)) {
        TOVI_LOG_E(TAG, "Seal failed");
        return false;
    }
    return true;
}
