// The notification service's record and its parts (for the service and its tests).
#pragma once

#include "core/event_flag.h"
#include "core/message_queue.h"
#include "core/pubsub.h"
#include "core/timer.h"
#include "notification.h"
#include "notification_messages.h"

#ifdef __cplusplus
extern "C" {
#endif

// Clients hand work to the service as NotificationAppMessage entries on the queue held by
// NotificationApp. The type picks the kind of work, and the same record keeps the display and LED
// layers and the settings. A message carries a pointer to its sequence, not the sequence itself.
#define NOTIFICATION_SETTINGS_VERSION 2
#define NOTIFICATION_SETTINGS_PATH "/int/.notification.settings"
#define NOTIFICATION_QUEUE_SIZE 8

typedef enum {
    LayerInternal = 0,
    LayerNotification = 1,
    LayerMAX = 2,
} NotificationLedLayerIndex;

typedef struct {
    uint8_t value_last[LayerMAX];
    uint8_t value[LayerMAX];
    NotificationLedLayerIndex index;
    Light light;
} NotificationLedLayer;

// Stored as is in the settings file (24 bytes, little-endian).
typedef struct {
    // Three padding bytes follow, so the floats sit at offsets 4, 8 and 12, the delay at 16,
    // contrast at 20 and vibro_on at 21; reordering the fields would misread files already stored.
    uint8_t version;
    float display_brightness;
    float led_brightness;
    float speaker_volume;
    uint32_t display_off_delay_ms;
    int8_t contrast;
    bool vibro_on;
} NotificationSettings;

typedef enum {
    NotificationLayerMessage = 0,
    InternalLayerMessage = 1,
    SaveSettingsMessage = 2,
    LoadSettingsMessage = 3,
} NotificationAppMessageType;

typedef struct {
    const NotificationSequence* sequence;
    NotificationAppMessageType type;
    ToviEventFlag* back_event;
} NotificationAppMessage;

struct NotificationApp {
    ToviMessageQueue* queue;
    ToviPubSub* event_record;
    ToviTimer* display_timer;
    NotificationLedLayer display;
    NotificationLedLayer led[3];
    uint8_t display_led_lock;
    NotificationSettings settings;
};

int32_t notification_srv(void* p);

#ifdef __cplusplus
}
#endif
