// The I2C controllers, backed by their models.
#include "ll/ll_i2c.h"

#include "i2c_model.h"

namespace {

// The enum value is the controller's index. A reference comes back, so successive calls for one
// port act on the same model state.
i2c_model::Controller& c(LlI2c i2c) {
    return i2c_model::controller(static_cast<uint32_t>(i2c));
}

} // namespace

extern "C" {

void ll_i2c_kernel_clock_select_pclk(LlI2c i2c) {
    c(i2c).set_kernel_pclk();
}

// Hands over the settings only; enabling the controller is a separate call.
void ll_i2c_init(LlI2c i2c, const LlI2cInit* init) {
    c(i2c).init(init->timing, init->analog_filter, init->digital_filter, init->own_address1, init->acknowledge);
}

void ll_i2c_enable(LlI2c i2c) {
    c(i2c).enable(true);
}

void ll_i2c_disable(LlI2c i2c) {
    c(i2c).enable(false);
}

bool ll_i2c_is_enabled(LlI2c i2c) {
    return c(i2c).enabled();
}

uint32_t ll_i2c_get_timing(LlI2c i2c) {
    return c(i2c).timing();
}

void ll_i2c_enable_auto_end_mode(LlI2c i2c) {
    c(i2c).set_auto_end_mode(true);
}

// No effect in the simulation: only own address 1 is passed to the model, by `ll_i2c_init()`.
void ll_i2c_disable_own_address2(LlI2c) {
}

void ll_i2c_disable_general_call(LlI2c) {
}

void ll_i2c_enable_clock_stretching(LlI2c i2c) {
    c(i2c).set_clock_stretching(true);
}

void ll_i2c_handle_transfer(LlI2c i2c, uint32_t address, LlI2cAddressing addressing, uint32_t nbytes,
                            LlI2cEndMode end_mode, LlI2cRequest request) {
    // One call sets up the whole transfer. Any addressing value but the 10-bit one counts as
    // 7-bit, and the end mode and request are cast by number, so the enums on both sides must keep
    // equal values.
    c(i2c).program(address, addressing == LlI2cAddressing10Bit, nbytes, static_cast<i2c_model::EndMode>(end_mode),
                   static_cast<i2c_model::Request>(request));
}

bool ll_i2c_is_active_flag_busy(LlI2c i2c) {
    return c(i2c).busy();
}

// Says that the transmit register wants a byte; check it before each `ll_i2c_transmit_data8()`.
bool ll_i2c_is_active_flag_txis(LlI2c i2c) {
    return c(i2c).txis();
}

// Says that a received byte is waiting; check it before each `ll_i2c_receive_data8()`.
bool ll_i2c_is_active_flag_rxne(LlI2c i2c) {
    return c(i2c).rxne();
}

// Completion of a transfer that neither reloads nor ends by itself; a part that is to be continued
// by reload reports through the TCR flag instead.
bool ll_i2c_is_active_flag_tc(LlI2c i2c) {
    return c(i2c).tc();
}

bool ll_i2c_is_active_flag_tcr(LlI2c i2c) {
    return c(i2c).tcr();
}

bool ll_i2c_is_active_flag_stop(LlI2c i2c) {
    return c(i2c).stopf();
}

bool ll_i2c_is_active_flag_nack(LlI2c i2c) {
    return c(i2c).nackf();
}

// Stop and NACK have separate clears, so a transfer that ended with both needs both calls.
void ll_i2c_clear_flag_stop(LlI2c i2c) {
    c(i2c).clear_stop();
}

void ll_i2c_clear_flag_nack(LlI2c i2c) {
    c(i2c).clear_nack();
}

void ll_i2c_transmit_data8(LlI2c i2c, uint8_t data) {
    c(i2c).write_txdr(data);
}

uint8_t ll_i2c_receive_data8(LlI2c i2c) {
    return c(i2c).read_rxdr();
}

} // extern "C"
