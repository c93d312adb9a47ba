// The board's pins: buses, display, SD card, buttons, power and the external header.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "tovi_hal_adc.h"
#include "tovi_hal_gpio.h"
#include "tovi_hal_keys.h"

#ifdef __cplusplus
extern "C" {
#endif

// PWM outputs of the header pins (none on this board's pins).
typedef enum {
    // Being 0, it is also what a GpioPinRecord gets when its initialiser leaves pwm_output out.
    ToviHalPwmOutputIdNone = 0,
} ToviHalPwmOutputId;

// The const members can be set just by an initialiser, so a table entry cannot be assigned to
// afterwards. Code that reads the pin level has to combine it with `inverted` to learn whether the
// key is down: a low level means pressed when inverted is true, and released when it is false.
typedef struct {
    const GpioPin* gpio;
    const InputKey key;
    const bool inverted; // reads low when pressed
    const char* name;
} InputPin;

// Ties a pin to its ADC channel, PWM output and place on the header. Since number is 0 for pins
// off the header, a lookup by header number must not treat 0 as a match.
typedef struct {
    const GpioPin* pin;
    const char* name;
    const ToviHalAdcChannel channel;
    const ToviHalPwmOutputId pwm_output;
    const uint8_t number; // header pin, 0: not on the header
    const bool debug;     // left alone at start-up
} GpioPinRecord;

// Declared without a size, so sizeof does not work on it here; loops have to be bounded by
// input_pins_count.
extern const InputPin input_pins[];
extern const size_t input_pins_count;
// Bounded by gpio_pins_count for the same reason.
extern const GpioPinRecord gpio_pins[];
extern const size_t gpio_pins_count;

extern const GpioPin gpio_usb_dp;
extern const GpioPin gpio_usb_dm;
extern const GpioPin gpio_periph_power;
extern const GpioPin gpio_speaker;
extern const GpioPin gpio_vibro;
extern const GpioPin gpio_i2c_power_scl;
extern const GpioPin gpio_i2c_power_sda;
extern const GpioPin gpio_usart_tx;
extern const GpioPin gpio_usart_rx;
// The display and both SD card handles point at these same three lines; their chip selects are
// what tell the devices apart, so at most one may be low at a time.
extern const GpioPin gpio_spi_d_miso;
extern const GpioPin gpio_spi_d_mosi;
extern const GpioPin gpio_spi_d_sck;
extern const GpioPin gpio_display_cs;
extern const GpioPin gpio_display_rst_n;
extern const GpioPin gpio_display_di;
extern const GpioPin gpio_sdcard_cs;
extern const GpioPin gpio_sdcard_cd;
extern const GpioPin gpio_ibutton;
extern const GpioPin gpio_swdio;
extern const GpioPin gpio_swclk;

extern const GpioPin gpio_button_up;
extern const GpioPin gpio_button_down;
extern const GpioPin gpio_button_right;
extern const GpioPin gpio_button_left;
extern const GpioPin gpio_button_ok;
extern const GpioPin gpio_button_back;

extern const GpioPin gpio_ext_pa7;
extern const GpioPin gpio_ext_pa6;
extern const GpioPin gpio_ext_pa4;
extern const GpioPin gpio_ext_pb3;
extern const GpioPin gpio_ext_pb2;
extern const GpioPin gpio_ext_pc3;
extern const GpioPin gpio_ext_pc1;
extern const GpioPin gpio_ext_pc0;
extern const GpioPin gpio_ext_pc5;
extern const GpioPin gpio_ext_pc4;
extern const GpioPin gpio_ext_pa5;
extern const GpioPin gpio_ext_pb9;
extern const GpioPin gpio_ext_pa0;
extern const GpioPin gpio_ext_pa1;
extern const GpioPin gpio_ext_pa15;
extern const GpioPin gpio_ext_pe4;
extern const GpioPin gpio_ext_pa2;
extern const GpioPin gpio_ext_pb4;
extern const GpioPin gpio_ext_pb5;
extern const GpioPin gpio_ext_pd0;
extern const GpioPin gpio_ext_pb13;

void tovi_hal_resources_init_early(void);
void tovi_hal_resources_init(void);
void tovi_hal_resources_init_input_pins(GpioMode mode);

#ifdef __cplusplus
}
#endif
