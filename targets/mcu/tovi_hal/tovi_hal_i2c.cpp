// Bus ownership and the transfer engine over the controller's CR2/ISR registers.
#include "tovi_hal_i2c.h"

#include "core/check.h"
#include "core/log.h"
#include "tovi_hal_cortex.h"
#include "tovi_hal_power.h"

#define TAG "ToviHalI2c"

// The controller's byte counter has 8 bits, so longer transfers are split and joined by reload.
#define TOVI_HAL_I2C_CHUNK_MAX 255u

// Creates the power bus's mutex, so it must come before the first acquire on that bus.
void tovi_hal_i2c_init_early(void) {
    tovi_hal_i2c_bus_power.callback(&tovi_hal_i2c_bus_power, ToviHalI2cBusEventInit);
}

void tovi_hal_i2c_init(void) {
    tovi_hal_i2c_bus_external.callback(&tovi_hal_i2c_bus_external, ToviHalI2cBusEventInit);
    TOVI_LOG_I(TAG, "Init OK");
}

void tovi_hal_i2c_acquire(const ToviHalI2cBusHandle* handle) {
    tovi_check(handle);
    // Sleep is held off before waiting for the bus and until the release is complete, as the
    // controller must keep running between transfers.
    tovi_hal_power_insomnia_enter();
    ToviHalI2cBus* bus = handle->bus;
    bus->callback(bus, ToviHalI2cBusEventLock);
    // The lock is held here, so a remaining owner would mean a release that did not run to its
    // end.
    tovi_check(bus->current_handle == NULL);
    bus->current_handle = handle;
    // The bus goes first because it switches on the controller's clock, which the handle's
    // callback needs to write the controller's registers.
    bus->callback(bus, ToviHalI2cBusEventActivate);
    handle->callback(handle, ToviHalI2cBusHandleEventActivate);
}

void tovi_hal_i2c_release(const ToviHalI2cBusHandle* handle) {
    tovi_check(handle);
    ToviHalI2cBus* bus = handle->bus;
    tovi_check(bus->current_handle == handle);
    // Reverse order of acquire: the handle shuts the controller down while its clock still runs.
    handle->callback(handle, ToviHalI2cBusHandleEventDeactivate);
    bus->callback(bus, ToviHalI2cBusEventDeactivate);
    // Cleared before the unlock, or the next owner could fail the check in acquire.
    bus->current_handle = NULL;
    bus->callback(bus, ToviHalI2cBusEventUnlock);
    tovi_hal_power_insomnia_exit();
}

// Compares handle pointers, so even another handle on the same bus is turned away until it has
// acquired the bus itself.
static void tovi_hal_i2c_check_holder(const ToviHalI2cBusHandle* handle) {
    tovi_check(handle);
    tovi_check(handle->bus->current_handle == handle);
}

// Waits for `flag`; a stop the transfer did not ask for (a refusal) or the deadline fail.
static bool tovi_hal_i2c_wait_ready(LlI2c i2c, bool (*flag)(LlI2c), ToviHalCortexTimer timer) {
    while(!flag(i2c)) {
        // A stop together with TC or TCR is not taken for a refusal.
        if(ll_i2c_is_active_flag_stop(i2c) && !ll_i2c_is_active_flag_tc(i2c) && !ll_i2c_is_active_flag_tcr(i2c)) {
            ll_i2c_clear_flag_stop(i2c);
            return false;
        }
        if(tovi_hal_cortex_timer_is_expired(timer)) {
            ll_i2c_clear_flag_stop(i2c);
            return false;
        }
    }
    return true;
}

// Moves `size` bytes by polling, in chunks of at most 255. 600 bytes ending in a stop go as 255,
// 255 and 90: the first two use reload, the last one auto-end, and only the first can carry a
// start. A failure part way leaves rx_data partly filled.
static bool tovi_hal_i2c_transfer(LlI2c i2c, uint16_t address, bool ten_bit, bool read, uint8_t* rx_data,
                                  const uint8_t* tx_data, size_t size, ToviHalI2cBegin begin, ToviHalI2cEnd end,
                                  uint32_t timeout) {
    // One deadline in microseconds covers the wait for the bus and all chunks. The timeout must
    // not exceed 4,294,967 ms, or the product no longer fits 32 bits.
    ToviHalCortexTimer timer = tovi_hal_cortex_timer_get(timeout * 1000u);

    // Restart and Resume skip this wait, since the bus is still busy with the caller's own
    // previous transfer.
    if(begin == ToviHalI2cBeginStart) {
        while(ll_i2c_is_active_flag_busy(i2c)) {
            if(tovi_hal_cortex_timer_is_expired(timer)) return false;
        }
    }

    bool first = true;
    // The body runs at least once, so a size of 0 still issues its request with a byte count of 0.
    do {
        uint32_t chunk = size > TOVI_HAL_I2C_CHUNK_MAX ? TOVI_HAL_I2C_CHUNK_MAX : (uint32_t)size;
        size -= chunk;

        LlI2cEndMode end_mode;
        if(size > 0 || end == ToviHalI2cEndPause) {
            // Reload keeps the transfer open after the counter runs out, either for the next chunk
            // or for a later call with Resume.
            end_mode = LlI2cEndModeReload;
        } else if(end == ToviHalI2cEndStop) {
            end_mode = LlI2cEndModeAutoEnd;
        } else {
            // Soft end stops the clock after the last byte without a stop condition, so that a
            // repeated start can follow.
            end_mode = LlI2cEndModeSoftEnd;
        }

        LlI2cRequest request = LlI2cRequestNoStartStop;
        if(first && (begin == ToviHalI2cBeginStart || begin == ToviHalI2cBeginRestart)) {
            if(!read) {
                request = LlI2cRequestStartWrite;
            } else if(begin == ToviHalI2cBeginRestart && ten_bit) {
                // In 10-bit mode a read after a restart sends only the shortened address header,
                // as the device was fully addressed by the preceding write.
                request = LlI2cRequestRestart10BitRead;
            } else {
                request = LlI2cRequestStartRead;
            }
        }
        first = false;

        ll_i2c_handle_transfer(i2c, address, ten_bit ? LlI2cAddressing10Bit : LlI2cAddressing7Bit, chunk, end_mode,
                               request);

        for(uint32_t i = 0; i < chunk; i++) {
            if(read) {
                if(!tovi_hal_i2c_wait_ready(i2c, ll_i2c_is_active_flag_rxne, timer)) return false;
                *rx_data++ = ll_i2c_receive_data8(i2c);
            } else {
                if(!tovi_hal_i2c_wait_ready(i2c, ll_i2c_is_active_flag_txis, timer)) return false;
                ll_i2c_transmit_data8(i2c, *tx_data++);
            }
        }

        if(end_mode == LlI2cEndModeAutoEnd) {
            while(!ll_i2c_is_active_flag_stop(i2c)) {
                if(tovi_hal_cortex_timer_is_expired(timer)) return false;
            }
        } else {
            // Soft end reports TC and reload reports TCR; either one means that the chunk is done.
            while(!ll_i2c_is_active_flag_tc(i2c) && !ll_i2c_is_active_flag_tcr(i2c)) {
                if(tovi_hal_cortex_timer_is_expired(timer)) return false;
            }
        }
        // A stop flag left set would look like a refusal to wait_ready in the next transfer.
        ll_i2c_clear_flag_stop(i2c);
    } while(size > 0);

    return true;
}

bool tovi_hal_i2c_tx_ext(const ToviHalI2cBusHandle* handle, uint16_t address, bool ten_bit, const uint8_t* data,
                         size_t size, ToviHalI2cBegin begin, ToviHalI2cEnd end, uint32_t timeout) {
    tovi_hal_i2c_check_holder(handle);
    return tovi_hal_i2c_transfer(handle->bus->i2c, address, ten_bit, false, NULL, data, size, begin, end, timeout);
}

bool tovi_hal_i2c_rx_ext(const ToviHalI2cBusHandle* handle, uint16_t address, bool ten_bit, uint8_t* data,
                         size_t size, ToviHalI2cBegin begin, ToviHalI2cEnd end, uint32_t timeout) {
    tovi_hal_i2c_check_holder(handle);
    return tovi_hal_i2c_transfer(handle->bus->i2c, address, ten_bit, true, data, NULL, size, begin, end, timeout);
}

bool tovi_hal_i2c_tx(const ToviHalI2cBusHandle* handle, uint8_t address, const uint8_t* data, size_t size,
                     uint32_t timeout) {
    tovi_check(timeout > 0);
    return tovi_hal_i2c_tx_ext(handle, address, false, data, size, ToviHalI2cBeginStart, ToviHalI2cEndStop, timeout);
}

static bool tovi_hal_i2c_rx(const ToviHalI2cBusHandle* handle, uint8_t address, uint8_t* data, size_t size,
                            uint32_t timeout) {
    tovi_check(timeout > 0);
    return tovi_hal_i2c_rx_ext(handle, address, false, data, size, ToviHalI2cBeginStart, ToviHalI2cEndStop, timeout);
}

// Two complete transfers with a stop between them. A failed write skips the read, and each half
// gets the full timeout.
bool tovi_hal_i2c_trx(const ToviHalI2cBusHandle* handle, uint8_t address, const uint8_t* tx_data, size_t tx_size,
                      uint8_t* rx_data, size_t rx_size, uint32_t timeout) {
    return tovi_hal_i2c_tx(handle, address, tx_data, tx_size, timeout) &&
           tovi_hal_i2c_rx(handle, address, rx_data, rx_size, timeout);
}

bool tovi_hal_i2c_read_reg_8(const ToviHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t* data,
                             uint32_t timeout) {
    return tovi_hal_i2c_trx(handle, address, &reg, 1, data, 1, timeout);
}

bool tovi_hal_i2c_read_mem(const ToviHalI2cBusHandle* handle, uint8_t address, uint8_t mem_addr, uint8_t* data,
                           size_t len, uint32_t timeout) {
    return tovi_hal_i2c_trx(handle, address, &mem_addr, 1, data, len, timeout);
}

bool tovi_hal_i2c_write_reg_8(const ToviHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t value,
                              uint32_t timeout) {
    const uint8_t tx_data[2] = {reg, value};
    return tovi_hal_i2c_tx(handle, address, tx_data, sizeof(tx_data), timeout);
}

// Sends the memory address and the data as one bus write without copying them into a joint buffer:
// the first call pauses with the bus held, the second resumes without a new start. Each call has
// its own timeout.
bool tovi_hal_i2c_write_mem(const ToviHalI2cBusHandle* handle, uint8_t address, uint8_t mem_addr,
                            const uint8_t* data, size_t len, uint32_t timeout) {
    tovi_hal_i2c_check_holder(handle);
    tovi_check(len);
    return tovi_hal_i2c_tx_ext(handle, address, false, &mem_addr, 1, ToviHalI2cBeginStart, ToviHalI2cEndPause,
                               timeout) &&
           tovi_hal_i2c_tx_ext(handle, address, false, data, len, ToviHalI2cBeginResume, ToviHalI2cEndStop, timeout);
}
