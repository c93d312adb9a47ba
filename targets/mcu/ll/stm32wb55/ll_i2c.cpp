// I2C1 and I2C3: kernel clock selection, initialisation and the master transfer registers.
#include "ll/ll_i2c.h"
#include "ll_regs.h"

namespace {

uintptr_t r(LlI2c i, uintptr_t offset) {
    // Every value other than LlI2c1 selects I2C3.
    return (i == LlI2c1 ? i2c::kI2c1 : i2c::kI2c3) + offset;
}

bool flag(LlI2c i, uint32_t bit) {
    return reg::any(r(i, i2c::ISR), bit);
}

} // namespace

extern "C" {

void ll_i2c_kernel_clock_select_pclk(LlI2c i) {
    // Code 0 in the two-bit selector is the APB clock, so the timing value given to ll_i2c_init
    // has to be computed for that frequency.
    reg::field(rcc::CCIPR, i == LlI2c1 ? rcc::CCIPR_I2C1SEL_POS : rcc::CCIPR_I2C3SEL_POS, 2, 0);
}

void ll_i2c_init(LlI2c i, const LlI2cInit* init) {
    // Filters and timing are writable only with the peripheral disabled; own address 1 only
    // while it is switched off.
    ll_i2c_disable(i);
    // ANFOFF is a negative bit: asking for the analog filter clears it. Clearing the two SMBus
    // bits leaves plain I2C mode, and CR1 bits outside the mask, such as NOSTRETCH and GCEN, keep
    // their earlier setting.
    reg::modify(r(i, i2c::CR1), i2c::CR1_SMBHEN | i2c::CR1_SMBDEN | i2c::CR1_ANFOFF | (0xFu << i2c::CR1_DNF_POS),
                (init->analog_filter ? 0u : i2c::CR1_ANFOFF) | ((init->digital_filter & 0xFu) << i2c::CR1_DNF_POS));
    reg::write(r(i, i2c::TIMINGR), init->timing);
    reg::clear(r(i, i2c::OAR1), i2c::OAR1_OA1EN);
    // An own address of 0 means none and leaves the match disabled; 0x20 is written as 0x8020.
    reg::write(r(i, i2c::OAR1), init->own_address1 ? (init->own_address1 & 0x3FFu) | i2c::OAR1_OA1EN : 0u);
    // The NACK bit lies outside CR2_TRANSFER, so ll_i2c_handle_transfer does not overwrite this
    // choice.
    reg::put(r(i, i2c::CR2), i2c::CR2_NACK, !init->acknowledge);
    ll_i2c_enable(i);
}

void ll_i2c_enable(LlI2c i) {
    reg::set(r(i, i2c::CR1), i2c::CR1_PE);
}

void ll_i2c_disable(LlI2c i) {
    reg::clear(r(i, i2c::CR1), i2c::CR1_PE);
    // The software reset needs PE low for three bus clock cycles: the read-back spends them.
    (void)reg::read(r(i, i2c::CR1));
}

bool ll_i2c_is_enabled(LlI2c i) {
    return reg::any(r(i, i2c::CR1), i2c::CR1_PE);
}

uint32_t ll_i2c_get_timing(LlI2c i) {
    return reg::read(r(i, i2c::TIMINGR));
}

// Holds only until the next ll_i2c_handle_transfer, which rewrites AUTOEND from its end mode.
void ll_i2c_enable_auto_end_mode(LlI2c i) {
    reg::set(r(i, i2c::CR2), i2c::CR2_AUTOEND);
}

void ll_i2c_disable_own_address2(LlI2c i) {
    reg::clear(r(i, i2c::OAR2), i2c::OAR2_OA2EN);
}

void ll_i2c_disable_general_call(LlI2c i) {
    reg::clear(r(i, i2c::CR1), i2c::CR1_GCEN);
}

void ll_i2c_enable_clock_stretching(LlI2c i) {
    // The bit disables stretching, so enabling it means clearing.
    reg::clear(r(i, i2c::CR1), i2c::CR1_NOSTRETCH);
}

// Builds the whole transfer command first and stores it once, so that START reaches the hardware
// together with its address, count and direction. The address goes in unshifted: a 7-bit address
// must already sit in bits 7:1. Reading 2 bytes from 0xD0 with a start and auto end gives
// 0x020224D0.
void ll_i2c_handle_transfer(LlI2c i, uint32_t address, LlI2cAddressing addressing, uint32_t nbytes,
                            LlI2cEndMode end_mode, LlI2cRequest request) {
    // The count field has eight bits, so 256 would become 0. Longer transfers are split into
    // pieces of at most 255 bytes using the reload mode.
    uint32_t cr2 = (address & i2c::CR2_SADD_MASK) | ((nbytes & 0xFFu) << i2c::CR2_NBYTES_POS);
    if(addressing == LlI2cAddressing10Bit) cr2 |= i2c::CR2_ADD10;
    if(end_mode == LlI2cEndModeAutoEnd) cr2 |= i2c::CR2_AUTOEND;
    // With reload set, the end of a piece raises TCR instead of TC, and the next call supplies the
    // following count without a new start.
    if(end_mode == LlI2cEndModeReload) cr2 |= i2c::CR2_RELOAD;
    if(request != LlI2cRequestNoStartStop) cr2 |= i2c::CR2_START;
    if(request == LlI2cRequestStartRead || request == LlI2cRequestRestart10BitRead) cr2 |= i2c::CR2_RD_WRN;
    if(request == LlI2cRequestRestart10BitRead) cr2 |= i2c::CR2_HEAD10R;
    // The mask covers every transfer field, STOP included, so nothing of the previous command is
    // carried over.
    reg::modify(r(i, i2c::CR2), i2c::CR2_TRANSFER, cr2);
}

bool ll_i2c_is_active_flag_busy(LlI2c i) {
    return flag(i, i2c::ISR_BUSY);
}

bool ll_i2c_is_active_flag_txis(LlI2c i) {
    return flag(i, i2c::ISR_TXIS);
}

bool ll_i2c_is_active_flag_rxne(LlI2c i) {
    return flag(i, i2c::ISR_RXNE);
}

bool ll_i2c_is_active_flag_tc(LlI2c i) {
    return flag(i, i2c::ISR_TC);
}

bool ll_i2c_is_active_flag_tcr(LlI2c i) {
    return flag(i, i2c::ISR_TCR);
}

bool ll_i2c_is_active_flag_stop(LlI2c i) {
    return flag(i, i2c::ISR_STOPF);
}

bool ll_i2c_is_active_flag_nack(LlI2c i) {
    return flag(i, i2c::ISR_NACKF);
}

void ll_i2c_clear_flag_stop(LlI2c i) {
    // ICR clears where ones are written, so a plain write leaves the other flags alone.
    reg::write(r(i, i2c::ICR), i2c::ICR_STOPCF);
}

void ll_i2c_clear_flag_nack(LlI2c i) {
    reg::write(r(i, i2c::ICR), i2c::ICR_NACKCF);
}

void ll_i2c_transmit_data8(LlI2c i, uint8_t data) {
    reg::write(r(i, i2c::TXDR), data);
}

uint8_t ll_i2c_receive_data8(LlI2c i) {
    // Reading RXDR also clears RXNE, so each received byte can be fetched once, after the flag is
    // seen.
    return static_cast<uint8_t>(reg::read(r(i, i2c::RXDR)));
}

} // extern "C"
