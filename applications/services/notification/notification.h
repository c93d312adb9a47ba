// Notification sequences: null-terminated lists of constant messages that the notification
// service (record "notification") shows on the LED, backlight, motor and speaker.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "tovi_hal_light.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_NOTIFICATION "notification"

// Opaque to clients, which get the pointer by opening the record.
typedef struct NotificationApp NotificationApp;

typedef struct {
    bool on;
} NotificationMessageDataVibro;

typedef struct {
    float frequency;
    // Multiplied by the speaker volume setting, or by the forced one, before it reaches the
    // speaker.
    float volume;
} NotificationMessageDataSound;

typedef struct {
    // Full scale is 255. The service multiplies it by the LED or display brightness before setting
    // the light.
    uint8_t value;
} NotificationMessageDataLed;

typedef struct {
    uint16_t on_time;
    uint16_t period;
    Light color;
} NotificationMessageDataLedBlink;

typedef struct {
    // Milliseconds. The service thread sleeps for this long, so later messages wait in the queue.
    uint32_t length;
} NotificationMessageDataDelay;

// Each Force message reads only its own member, and the value holds for the rest of that sequence.
typedef struct {
    float speaker_volume;
    bool vibro;
    float display_brightness;
} NotificationMessageDataForcedSettings;

// The message type decides which member is read, so the two must be set to match.
typedef union {
    NotificationMessageDataVibro vibro;
    NotificationMessageDataSound sound;
    NotificationMessageDataLed led;
    NotificationMessageDataLedBlink led_blink;
    NotificationMessageDataDelay delay;
    NotificationMessageDataForcedSettings forced_settings;
} NotificationMessageData;

// Red, green and blue must stay consecutive: the service subtracts LedRed to get the LED index, so
// blue gives 5 - 3 = 2.
typedef enum {
    NotificationMessageTypeVibro = 0,
    NotificationMessageTypeSoundOn = 1,
    NotificationMessageTypeSoundOff = 2,
    NotificationMessageTypeLedRed = 3,
    NotificationMessageTypeLedGreen = 4,
    NotificationMessageTypeLedBlue = 5,
    NotificationMessageTypeLedBlinkStart = 6,
    NotificationMessageTypeLedBlinkStop = 7,
    NotificationMessageTypeLedBlinkColor = 8,
    NotificationMessageTypeDelay = 9,
    NotificationMessageTypeLedDisplayBacklight = 10,
    NotificationMessageTypeLedDisplayBacklightEnforceOn = 11,
    NotificationMessageTypeLedDisplayBacklightEnforceAuto = 12,
    // Leaves the outputs as they are when the sequence ends, wherever in the sequence it stands.
    NotificationMessageTypeDoNotReset = 13,
    NotificationMessageTypeForceSpeakerVolumeSetting = 14,
    NotificationMessageTypeForceVibroSetting = 15,
    NotificationMessageTypeForceDisplayBrightnessSetting = 16,
    NotificationMessageTypeLedBrightnessSettingApply = 17,
    NotificationMessageTypeLcdContrastUpdate = 18,
} NotificationMessageType;

typedef struct NotificationMessage {
    NotificationMessageType type;
    NotificationMessageData data;
} NotificationMessage;

typedef const NotificationMessage* NotificationSequence[];

// Queues `sequence` (which must stay valid until shown) and returns at once.
void notification_message(NotificationApp* app, const NotificationSequence* sequence);

#ifdef __cplusplus
}
#endif
