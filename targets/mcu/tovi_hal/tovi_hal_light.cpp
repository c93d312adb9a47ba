/*
 * Drives the RGB status LED and the backlight through the four channels of one LP5562. Each
 * function that talks to the chip holds the power I2C bus from acquire to release; a sequence
 * takes it anew for every letter, so the bus is free during its pauses. Backlight fades run on
 * engine 1 and colour blinking on engine 2, which keeps the two apart. tovi_hal_light_init must
 * come first: only the sequence function checks that it has run.
 */
#include "tovi_hal_light.h"

#include "core/kernel.h"
#include "core/log.h"
#include "ll/ll_light_record.h"
#include "lp5562.h"
#include "tovi_hal_board_steps.h"
#include "tovi_hal_i2c.h"

#define TAG "ToviHalLight"

#define LED_CURRENT_RED 50
#define LED_CURRENT_GREEN 50
#define LED_CURRENT_BLUE 50
#define LED_CURRENT_WHITE 150

#define LIGHT_BACKLIGHT_FADE_MS 100
#define LIGHT_SEQUENCE_SHORT_MS 250
#define LIGHT_SEQUENCE_LONG_MS 500

#define LIGHT_COLORS (LightRed | LightGreen | LightBlue)
#define LP5562_COLORS ((LP5562Channel)(LP5562ChannelRed | LP5562ChannelGreen | LP5562ChannelBlue))

// Start-up sequences can come before the chip is set up (or on a bus that is not up yet):
// there is nothing to show them on then.
static bool tovi_hal_light_ready = false;

void tovi_hal_light_init(void) {
    const ToviHalI2cBusHandle* handle = &tovi_hal_i2c_handle_power;
    tovi_hal_i2c_acquire(handle);
    lp5562_reset(handle);
    lp5562_set_channel_current(handle, LP5562ChannelRed, LED_CURRENT_RED);
    lp5562_set_channel_current(handle, LP5562ChannelGreen, LED_CURRENT_GREEN);
    lp5562_set_channel_current(handle, LP5562ChannelBlue, LED_CURRENT_BLUE);
    lp5562_set_channel_current(handle, LP5562ChannelWhite, LED_CURRENT_WHITE);
    // All values go to zero before the chip is enabled, so nothing lights up until a caller asks
    // for it.
    lp5562_set_channel_value(handle, LP5562ChannelRed, 0);
    lp5562_set_channel_value(handle, LP5562ChannelGreen, 0);
    lp5562_set_channel_value(handle, LP5562ChannelBlue, 0);
    lp5562_set_channel_value(handle, LP5562ChannelWhite, 0);
    lp5562_enable(handle);
    lp5562_configure(handle);
    tovi_hal_i2c_release(handle);
    tovi_hal_light_ready = true;
    TOVI_LOG_I(TAG, "Init OK");
}

// Light colour bits to driver channel bits (the same positions for the colours).
static LP5562Channel tovi_hal_light_colors(Light light) {
    return (LP5562Channel)(light & LIGHT_COLORS);
}

void tovi_hal_light_set(Light light, uint8_t value) {
    const ToviHalI2cBusHandle* handle = &tovi_hal_i2c_handle_power;
    tovi_hal_i2c_acquire(handle);
    if(light & LightRed) lp5562_set_channel_value(handle, LP5562ChannelRed, value);
    if(light & LightGreen) lp5562_set_channel_value(handle, LP5562ChannelGreen, value);
    if(light & LightBlue) lp5562_set_channel_value(handle, LP5562ChannelBlue, value);
    if(light & LightBacklight) {
        // The fade starts from the value read back from the chip, so a new request does not first
        // jump to a fixed level.
        uint8_t current = lp5562_get_channel_value(handle, LP5562ChannelWhite);
        lp5562_execute_ramp(handle, LP5562Engine1, LP5562ChannelWhite, current, value, LIGHT_BACKLIGHT_FADE_MS);
    }
    tovi_hal_i2c_release(handle);
}

void tovi_hal_light_blink_start(Light light, uint8_t brightness, uint16_t on_time, uint16_t period) {
    const ToviHalI2cBusHandle* handle = &tovi_hal_i2c_handle_power;
    tovi_hal_i2c_acquire(handle);
    // Every colour goes back to direct control first, so one used by an earlier blink but absent
    // from `light` does not stay attached to engine 2.
    lp5562_set_channel_src(handle, LP5562_COLORS, LP5562Direct);
    lp5562_execute_blink(handle, LP5562Engine2, tovi_hal_light_colors(light), on_time, period, brightness);
    tovi_hal_i2c_release(handle);
}

void tovi_hal_light_blink_stop(void) {
    const ToviHalI2cBusHandle* handle = &tovi_hal_i2c_handle_power;
    tovi_hal_i2c_acquire(handle);
    lp5562_set_channel_src(handle, LP5562_COLORS, LP5562Direct);
    lp5562_stop_program(handle, LP5562Engine2);
    tovi_hal_i2c_release(handle);
}

// Moves the blink to other colours. No program is loaded here, so engine 2 keeps the timing and
// brightness given to tovi_hal_light_blink_start.
void tovi_hal_light_blink_set_color(Light light) {
    const ToviHalI2cBusHandle* handle = &tovi_hal_i2c_handle_power;
    tovi_hal_i2c_acquire(handle);
    lp5562_set_channel_src(handle, LP5562_COLORS, LP5562Direct);
    lp5562_set_channel_src(handle, tovi_hal_light_colors(light), LP5562Engine2);
    tovi_hal_i2c_release(handle);
}

void tovi_hal_light_sequence(const char* sequence) {
    // Recorded before the readiness check, so a sequence that cannot be shown is still on record.
    ll_light_record_sequence(sequence);
    if(!tovi_hal_light_ready) {
        TOVI_LOG_D(TAG, "Sequence %s before init, not shown", sequence);
        return;
    }
    // Capitals switch a channel fully on, small letters off, and the pauses hold up the caller:
    // "R.r" lights red for 250 ms. Other characters, such as the space in "rgb R", are skipped.
    for(const char* c = sequence; *c; c++) {
        switch(*c) {
        case 'R':
            tovi_hal_light_set(LightRed, 0xFF);
            break;
        case 'r':
            tovi_hal_light_set(LightRed, 0x00);
            break;
        case 'G':
            tovi_hal_light_set(LightGreen, 0xFF);
            break;
        case 'g':
            tovi_hal_light_set(LightGreen, 0x00);
            break;
        case 'B':
            tovi_hal_light_set(LightBlue, 0xFF);
            break;
        case 'b':
            tovi_hal_light_set(LightBlue, 0x00);
            break;
        case 'W':
            tovi_hal_light_set(LightBacklight, 0xFF);
            break;
        case 'w':
            tovi_hal_light_set(LightBacklight, 0x00);
            break;
        case '.':
            tovi_delay_ms(LIGHT_SEQUENCE_SHORT_MS);
            break;
        case '-':
            tovi_delay_ms(LIGHT_SEQUENCE_LONG_MS);
            break;
        default:
            break;
        }
    }
}
