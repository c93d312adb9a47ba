// The constant messages and sequences of this system.
#pragma once

#include "notification.h"

#ifdef __cplusplus
extern "C" {
#endif

// Shares one set of constant messages and NULL-ended sequences among its users. The messages are
// parts for sequences, which hold their addresses; a sequence can be given to notification_message
// directly. Both have static storage, so a pointer to one stays valid after the call that queued
// it has returned.
extern const NotificationMessage message_display_backlight_on;
extern const NotificationMessage message_display_backlight_off;
extern const NotificationMessage message_display_backlight_enforce_on;
extern const NotificationMessage message_display_backlight_enforce_auto;

extern const NotificationMessage message_red_255;
extern const NotificationMessage message_green_255;
extern const NotificationMessage message_blue_255;
extern const NotificationMessage message_red_0;
extern const NotificationMessage message_green_0;
extern const NotificationMessage message_blue_0;

extern const NotificationMessage message_delay_50;
extern const NotificationMessage message_do_not_reset;

extern const NotificationSequence sequence_display_backlight_on;
extern const NotificationSequence sequence_display_backlight_off;
extern const NotificationSequence sequence_display_backlight_enforce_on;
extern const NotificationSequence sequence_display_backlight_enforce_auto;

#ifdef __cplusplus
}
#endif
