// The status LED and the display backlight, both on the LP5562 of the power bus.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LightRed = (1 << 0),
    LightGreen = (1 << 1),
    LightBlue = (1 << 2),
    LightBacklight = (1 << 3),
} Light;

void tovi_hal_light_init(void);
// Red, green, blue: the PWM value now; the backlight fades to `value` in 100 ms.
void tovi_hal_light_set(Light light, uint8_t value);
// Hardware blinking of the colour bits of `light`; times in ms.
void tovi_hal_light_blink_start(Light light, uint8_t brightness, uint16_t on_time, uint16_t period);
void tovi_hal_light_blink_stop(void);
void tovi_hal_light_blink_set_color(Light light);
// Shows a light sequence such as "rgb R" or "rgb R.r.R.r.R.r" (blocking until shown).
void tovi_hal_light_sequence(const char* sequence);

#ifdef __cplusplus
}
#endif
