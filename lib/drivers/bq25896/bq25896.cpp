/*
 * Sets the charger up over I2C through a local copy of its registers. Values are changed in the
 * copy and written out one register at a time, and block reads bring the copy back in line with
 * the chip. A failed transfer does not stop the sequence; it only makes the result false.
 */
#include "bq25896.h"

#define BQ25896_REG02 0x02u
#define BQ25896_REG02_CONV_START 0x80u
#define BQ25896_REG02_CONV_RATE 0x40u
#define BQ25896_REG07 0x07u
#define BQ25896_REG07_WATCHDOG 0x30u
#define BQ25896_REG0A 0x0Au
#define BQ25896_REG0A_BOOSTV_SHIFT 4u
#define BQ25896_REG0A_PFM_OTG_DIS 0x08u
#define BQ25896_REG0A_BOOSTV 8u
#define BQ25896_REG0A_BOOST_LIM_1400 3u
#define BQ25896_REG14 0x14u
#define BQ25896_REG14_REG_RST 0x80u

// The driver's copy of the charger's registers 0x00-0x14.
static uint8_t bq25896_regs[BQ25896_REGISTER_COUNT];

static bool bq25896_write(const ToviHalI2cBusHandle* handle, uint8_t reg) {
    return tovi_hal_i2c_write_reg_8(handle, BQ25896_ADDRESS, reg, bq25896_regs[reg], BQ25896_I2C_TIMEOUT);
}

static bool bq25896_read_all(const ToviHalI2cBusHandle* handle) {
    return tovi_hal_i2c_read_mem(handle, BQ25896_ADDRESS, 0x00, bq25896_regs, BQ25896_REGISTER_COUNT,
                                 BQ25896_I2C_TIMEOUT);
}

bool bq25896_init(const ToviHalI2cBusHandle* handle) {
    bool result = true;

    bq25896_regs[BQ25896_REG14] |= BQ25896_REG14_REG_RST;
    result &= bq25896_write(handle, BQ25896_REG14);

    // The reset has changed the chip's registers, so the edits below need fresh values to preserve
    // the bits they do not touch.
    result &= bq25896_read_all(handle);

    bq25896_regs[BQ25896_REG02] |= BQ25896_REG02_CONV_START | BQ25896_REG02_CONV_RATE;
    result &= bq25896_write(handle, BQ25896_REG02);

    bq25896_regs[BQ25896_REG07] &= (uint8_t)~BQ25896_REG07_WATCHDOG;
    result &= bq25896_write(handle, BQ25896_REG07);

    // Gives 0x83, or 0x8B if the PFM bit was already set; that bit alone is carried over.
    bq25896_regs[BQ25896_REG0A] = (uint8_t)((BQ25896_REG0A_BOOSTV << BQ25896_REG0A_BOOSTV_SHIFT) |
                                            (bq25896_regs[BQ25896_REG0A] & BQ25896_REG0A_PFM_OTG_DIS) |
                                            BQ25896_REG0A_BOOST_LIM_1400);
    result &= bq25896_write(handle, BQ25896_REG0A);

    result &= bq25896_read_all(handle);

    return result;
}
