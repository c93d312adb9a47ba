/*
 * Defines the constant messages and the sequences built from them. A sequence is an array of
 * message pointers closed by NULL, so it can be walked without a separate length. The header has
 * to be included here: its extern declarations give these const objects external linkage, while
 * C++ would otherwise keep them internal to this file.
 */
#include "notification_messages.h"

#include <stddef.h>

// The type tells which member of data holds the payload: led here, delay in message_delay_50, none
// in message_do_not_reset.
#define LED_MESSAGE(name, message_type, led_value) \
    const NotificationMessage name = {.type = message_type, .data = {.led = {.value = led_value}}}

extern "C" {

LED_MESSAGE(message_display_backlight_on, NotificationMessageTypeLedDisplayBacklight, 0xFF);
LED_MESSAGE(message_display_backlight_off, NotificationMessageTypeLedDisplayBacklight, 0x00);
LED_MESSAGE(message_display_backlight_enforce_on, NotificationMessageTypeLedDisplayBacklightEnforceOn, 0xFF);
LED_MESSAGE(message_display_backlight_enforce_auto, NotificationMessageTypeLedDisplayBacklightEnforceAuto, 0x00);

LED_MESSAGE(message_red_255, NotificationMessageTypeLedRed, 0xFF);
LED_MESSAGE(message_green_255, NotificationMessageTypeLedGreen, 0xFF);
LED_MESSAGE(message_blue_255, NotificationMessageTypeLedBlue, 0xFF);
LED_MESSAGE(message_red_0, NotificationMessageTypeLedRed, 0x00);
LED_MESSAGE(message_green_0, NotificationMessageTypeLedGreen, 0x00);
LED_MESSAGE(message_blue_0, NotificationMessageTypeLedBlue, 0x00);

const NotificationMessage message_delay_50 = {.type = NotificationMessageTypeDelay,
                                              .data = {.delay = {.length = 50}}};
const NotificationMessage message_do_not_reset = {.type = NotificationMessageTypeDoNotReset, .data = {}};

const NotificationSequence sequence_display_backlight_on = {&message_display_backlight_on, NULL};
const NotificationSequence sequence_display_backlight_off = {&message_display_backlight_off, NULL};
const NotificationSequence sequence_display_backlight_enforce_on = {&message_display_backlight_enforce_on, NULL};
const NotificationSequence sequence_display_backlight_enforce_auto = {&message_display_backlight_enforce_auto, NULL};

} // extern "C"
