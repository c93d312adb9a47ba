// The TI LP5562 LED driver: direct PWM and current of its four channels, the channel to
// engine map, and the small engine programs for fades and blinking. Every call expects the
// caller to hold the I2C bus.
#pragma once

#include <stdint.h>

#include "tovi_hal_i2c.h"

#ifdef __cplusplus
extern "C" {
#endif

// 8-bit bus address.
#define LP5562_ADDRESS 0x60u
#define LP5562_I2C_TIMEOUT 50u

typedef enum : uint32_t {
    LP5562ChannelRed = (1 << 0),
    LP5562ChannelGreen = (1 << 1),
    LP5562ChannelBlue = (1 << 2),
    LP5562ChannelWhite = (1 << 3),
} LP5562Channel;

typedef enum : uint32_t {
    LP5562Direct = 0,
    LP5562Engine1 = 1,
    LP5562Engine2 = 2,
    LP5562Engine3 = 3,
} LP5562Engine;

void lp5562_reset(const ToviHalI2cBusHandle* handle);
void lp5562_configure(const ToviHalI2cBusHandle* handle);
void lp5562_enable(const ToviHalI2cBusHandle* handle);
void lp5562_set_channel_current(const ToviHalI2cBusHandle* handle, LP5562Channel channel, uint8_t value);
void lp5562_set_channel_value(const ToviHalI2cBusHandle* handle, LP5562Channel channel, uint8_t value);
uint8_t lp5562_get_channel_value(const ToviHalI2cBusHandle* handle, LP5562Channel channel);
// `channel` may hold several channel bits.
void lp5562_set_channel_src(const ToviHalI2cBusHandle* handle, LP5562Channel channel, LP5562Engine src);
// `program`: 16 instruction words, converted in place to the chip's byte order.
void lp5562_execute_program(const ToviHalI2cBusHandle* handle, LP5562Engine eng, LP5562Channel ch,
                            uint16_t* program);
void lp5562_stop_program(const ToviHalI2cBusHandle* handle, LP5562Engine eng);
void lp5562_execute_ramp(const ToviHalI2cBusHandle* handle, LP5562Engine eng, LP5562Channel ch, uint8_t val_start,
                         uint8_t val_end, uint16_t time);
void lp5562_execute_blink(const ToviHalI2cBusHandle* handle, LP5562Engine eng, LP5562Channel ch, uint16_t on_time,
                          uint16_t period, uint8_t brightness);

#ifdef __cplusplus
}
#endif
