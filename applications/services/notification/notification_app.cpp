#include "notification_app.h"

#include <stdlib.h>
#include <string.h>

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/record.h"
#include "core/thread.h"
#include "float_tools.h"
#include "input/input.h"
#include "storage.h"
#include "tovi_hal_light.h"
#include "tovi_hal_rtc.h"
#include "tovi_hal_speaker.h"
#include "tovi_hal_vibro.h"

#define TAG "NotificationSrv"

#define RECORD_GUI_NAME "gui"

// Red, green and blue, in this order in the LED array, the message types and the reset bits.
#define NOTIFICATION_LED_COUNT 3
#define NOTIFICATION_SPEAKER_TIMEOUT 30
#define NOTIFICATION_LED_GAP_MS 100

// The struct is read and written as raw bytes. The check catches a change of size but not a
// reordering of fields, which needs a new settings version.
static_assert(sizeof(NotificationSettings) == 24, "the settings file is the record as is");

// One bit for each output that a sequence has touched and must give back at its end. The colour
// bits are adjacent, so reset_red_mask << i is the bit of LED i: for blue, 1 << 2 = 4.
typedef enum {
    reset_red_mask = (1 << 0),
    reset_green_mask = (1 << 1),
    reset_blue_mask = (1 << 2),
    reset_vibro_mask = (1 << 3),
    reset_sound_mask = (1 << 4),
    reset_display_mask = (1 << 5),
    reset_blink_mask = (1 << 6),
} NotificationResetMask;

#define RESET_LEDS_MASK (reset_red_mask | reset_green_mask | reset_blue_mask)

// --- layers ------------------------------------------------------------------------------

static uint8_t notification_scale(uint8_t value, float factor) {
    // Rounds down: 255 at 0.5 is 127.5 and gives 127. The factor must stay within 0 to 1, because
    // the last cast keeps only the low 8 bits.
    return (uint8_t)(uint32_t)((float)value * factor);
}

// The value is stored even while a notification covers it, and then reaches the light when that
// notification is reset.
static void notification_apply_internal_led_layer(NotificationLedLayer* layer, uint8_t value) {
    tovi_assert(layer->index < LayerMAX);
    layer->value[LayerInternal] = value;
    if(layer->index == LayerInternal) tovi_hal_light_set(layer->light, value);
}

// Covers the internal value without losing it, so the reset can bring it back.
static void notification_apply_notification_led_layer(NotificationLedLayer* layer, uint8_t value) {
    tovi_assert(layer->index < LayerMAX);
    layer->index = LayerNotification;
    layer->value[LayerNotification] = value;
    tovi_hal_light_set(layer->light, value);
}

// Hands the light back to the internal layer, showing the latest value stored there, even one set
// during the notification.
static void notification_reset_notification_led_layer(NotificationLedLayer* layer) {
    tovi_assert(layer->index < LayerMAX);
    layer->value[LayerNotification] = 0;
    layer->index = LayerInternal;
    tovi_hal_light_set(layer->light, layer->value[LayerInternal]);
}

// Takes raw values in red, green, blue order and moves all three LEDs to the notification layer. A
// colour the sequence never set is therefore dark rather than showing its internal value.
static void notification_apply_notification_leds(NotificationApp* app, const uint8_t* values) {
    for(size_t i = 0; i < NOTIFICATION_LED_COUNT; i++) {
        notification_apply_notification_led_layer(&app->led[i],
                                                  notification_scale(values[i], app->settings.led_brightness));
    }
}

// The two conditions are gathered separately and may come from different LEDs. Once a notification
// has taken all three LEDs the answer is false, which limits the dark gap to the change between
// layers.
static bool notification_is_any_led_layer_internal_and_not_empty(NotificationApp* app) {
    bool internal = false;
    bool lit = false;
    for(size_t i = 0; i < NOTIFICATION_LED_COUNT; i++) {
        tovi_assert(app->led[i].index < LayerMAX);
        if(app->led[i].index == LayerInternal) internal = true;
        if(app->led[i].value[LayerInternal] != 0) lit = true;
    }
    return internal && lit;
}

// --- hardware ----------------------------------------------------------------------------

static void notification_vibro_on(bool on) {
    tovi_hal_vibro_on(on);
}

static void notification_sound_on(float frequency, float volume) {
    // Ownership is kept between notes, so a melody can change pitch without acquiring the speaker
    // again. If another owner keeps it past the timeout, the note is dropped.
    if(tovi_hal_speaker_is_mine() || tovi_hal_speaker_acquire(NOTIFICATION_SPEAKER_TIMEOUT)) {
        tovi_hal_speaker_start(frequency, volume);
    }
}

static void notification_sound_off(void) {
    // The ownership test keeps a stray SoundOff from cutting off a sound that someone else is
    // playing.
    if(tovi_hal_speaker_is_mine()) {
        tovi_hal_speaker_stop();
        tovi_hal_speaker_release();
    }
}

static void notification_apply_lcd_contrast(NotificationApp* app) {
    // The display glue takes the contrast once it drives the panel; the GUI owns it.
    tovi_record_open(RECORD_GUI_NAME);
    TOVI_LOG_D(TAG, "Contrast %d", app->settings.contrast);
    tovi_record_close(RECORD_GUI_NAME);
}

// Converts the delay from milliseconds to ticks. At a tick rate of 500 Hz a tick is 2 ms, so 30000
// ms becomes 15000 ticks.
static void notification_display_timer_start(NotificationApp* app) {
    float tick_ms = 1000.0f / (float)tovi_kernel_get_tick_frequency();
    uint32_t ticks = (uint32_t)((float)app->settings.display_off_delay_ms / tick_ms);
    tovi_timer_start(app->display_timer, ticks);
}

// --- sequences ---------------------------------------------------------------------------

static void notification_process_notification_message(NotificationApp* app, NotificationAppMessage* message) {
    uint32_t reset_mask = 0;
    // Kept across delays: red, a delay, then green shows red and green together unless red is set
    // to 0 in between.
    uint8_t led_values[NOTIFICATION_LED_COUNT] = {0, 0, 0};
    bool led_active = false;
    bool reset_notifications = true;
    // Local copies, so that Force messages change this sequence only and leave the stored settings
    // alone.
    float display_brightness_setting = app->settings.display_brightness;
    float speaker_volume_setting = app->settings.speaker_volume;
    bool vibro_setting = app->settings.vibro_on;
    // A forced volume or vibro setting also overrides stealth mode, but only for messages that
    // come after it in the sequence.
    bool force_volume = false;
    bool force_vibro = false;

    for(const NotificationMessage* const* item = *message->sequence; *item; item++) {
        const NotificationMessage* m = *item;
        switch(m->type) {
        case NotificationMessageTypeVibro:
            if(m->data.vibro.on) {
                bool stealth = tovi_hal_rtc_is_flag_set(ToviHalRtcFlagStealthMode);
                // Forcing lifts only the stealth check; the setting itself, stored or forced, must
                // still be on.
                if(vibro_setting && (!stealth || force_vibro)) notification_vibro_on(true);
            } else {
                notification_vibro_on(false);
            }
            reset_mask |= reset_vibro_mask;
            break;
        case NotificationMessageTypeSoundOn:
            if(!tovi_hal_rtc_is_flag_set(ToviHalRtcFlagStealthMode) || force_volume) {
                notification_sound_on(m->data.sound.frequency, m->data.sound.volume * speaker_volume_setting);
            }
            reset_mask |= reset_sound_mask;
            break;
        case NotificationMessageTypeSoundOff:
            notification_sound_off();
            reset_mask |= reset_sound_mask;
            break;
        case NotificationMessageTypeLedRed:
        case NotificationMessageTypeLedGreen:
        case NotificationMessageTypeLedBlue: {
            // Only noted here. The LEDs change at the next delay or at the end of the sequence, so
            // a mixed colour appears as one step.
            size_t i = (size_t)(m->type - NotificationMessageTypeLedRed);
            led_values[i] = m->data.led.value;
            // The raw value is kept so that a later brightness change can scale it afresh.
            app->led[i].value_last[LayerNotification] = m->data.led.value;
            reset_mask |= (uint32_t)(reset_red_mask << i);
            led_active = true;
            break;
        }
        case NotificationMessageTypeLedBlinkStart:
            tovi_hal_light_blink_start(m->data.led_blink.color, (uint8_t)(app->settings.led_brightness * 255.0f),
                                       m->data.led_blink.on_time, m->data.led_blink.period);
            // The LED bits are set too, so that the internal colours come back after the blink is
            // stopped.
            reset_mask |= RESET_LEDS_MASK | reset_blink_mask;
            led_active = true;
            break;
        case NotificationMessageTypeLedBlinkStop:
            // The blink ends right here, so the final reset need not stop it again, but the LEDs
            // must still return to their internal values.
            reset_mask &= ~(uint32_t)reset_blink_mask;
            tovi_hal_light_blink_stop();
            reset_mask |= RESET_LEDS_MASK;
            break;
        case NotificationMessageTypeLedBlinkColor:
            tovi_hal_light_blink_set_color(m->data.led_blink.color);
            led_active = true;
            break;
        case NotificationMessageTypeDelay:
            if(led_active) {
                // A short dark gap sets the notification apart from an internal colour that was
                // already lit.
                if(notification_is_any_led_layer_internal_and_not_empty(app)) {
                    const uint8_t off[NOTIFICATION_LED_COUNT] = {0, 0, 0};
                    notification_apply_notification_leds(app, off);
                    tovi_delay_ms(NOTIFICATION_LED_GAP_MS);
                }
                notification_apply_notification_leds(app, led_values);
                reset_mask |= RESET_LEDS_MASK;
            }
            tovi_delay_ms(m->data.delay.length);
            // With nothing new to show, a second delay in a row leaves the LEDs alone.
            led_active = false;
            break;
        case NotificationMessageTypeLedDisplayBacklight:
            // A nonzero value lights the display and asks for the off timer at the end. Zero falls
            // back to the internal layer at once, which stays lit while an enforce lock holds it.
            if(m->data.led.value) {
                notification_apply_notification_led_layer(
                    &app->display, notification_scale(m->data.led.value, display_brightness_setting));
                reset_mask |= reset_display_mask;
            } else {
                notification_reset_notification_led_layer(&app->display);
                if(tovi_timer_is_running(app->display_timer)) tovi_timer_stop(app->display_timer);
                // Otherwise the end of the sequence would start the off timer again for a
                // backlight already given back.
                reset_mask &= ~(uint32_t)reset_display_mask;
            }
            break;
        case NotificationMessageTypeLedDisplayBacklightEnforceOn:
            // Locks nest, so each EnforceOn needs its own EnforceAuto. The check stops the 8-bit
            // count from wrapping to 0.
            tovi_check(app->display_led_lock < UINT8_MAX);
            app->display_led_lock++;
            // Only the first lock writes the internal value; nested ones just count. As it lies in
            // the internal layer, the light outlasts the display timer.
            if(app->display_led_lock == 1) {
                notification_apply_internal_led_layer(
                    &app->display, notification_scale(m->data.led.value, display_brightness_setting));
            }
            break;
        case NotificationMessageTypeLedDisplayBacklightEnforceAuto:
            // An unpaired EnforceAuto is logged and skipped, since the decrement would wrap the
            // count from 0 to 255.
            if(app->display_led_lock == 0) {
                TOVI_LOG_E(TAG, "Incorrect BacklightEnforce use");
                break;
            }
            app->display_led_lock--;
            // Only the last unlock writes the internal value, taken from its own message.
            if(app->display_led_lock == 0) {
                notification_apply_internal_led_layer(
                    &app->display, notification_scale(m->data.led.value, display_brightness_setting));
            }
            break;
        case NotificationMessageTypeDoNotReset:
            reset_notifications = false;
            break;
        case NotificationMessageTypeForceSpeakerVolumeSetting:
            speaker_volume_setting = m->data.forced_settings.speaker_volume;
            force_volume = true;
            break;
        case NotificationMessageTypeForceVibroSetting:
            vibro_setting = m->data.forced_settings.vibro;
            force_vibro = true;
            break;
        case NotificationMessageTypeForceDisplayBrightnessSetting:
            display_brightness_setting = m->data.forced_settings.display_brightness;
            break;
        case NotificationMessageTypeLedBrightnessSettingApply:
            // Loads the last raw notification colours again; the next apply scales them with the
            // current brightness setting.
            for(size_t i = 0; i < NOTIFICATION_LED_COUNT; i++) {
                led_values[i] = app->led[i].value_last[LayerNotification];
            }
            reset_mask |= RESET_LEDS_MASK;
            led_active = true;
            break;
        case NotificationMessageTypeLcdContrastUpdate:
            notification_apply_lcd_contrast(app);
            break;
        default:
            break;
        }
    }

    bool internal_lit = false;
    if(led_active) {
        // Must be asked before the values are applied: applying moves every LED to the
        // notification layer and the answer would then be false.
        internal_lit = notification_is_any_led_layer_internal_and_not_empty(app);
        notification_apply_notification_leds(app, led_values);
        reset_mask |= RESET_LEDS_MASK;
    }

    // Without a reset, the LEDs, motor, sound and blink stay as they are and the display timer is
    // not started.
    if(reset_notifications) {
        // The same dark gap, now before the internal colour returns. It applies only if LED
        // messages were still pending after the last delay.
        if(internal_lit) {
            const uint8_t off[NOTIFICATION_LED_COUNT] = {0, 0, 0};
            notification_apply_notification_leds(app, off);
            tovi_delay_ms(NOTIFICATION_LED_GAP_MS);
        }
        // Stopped before the internal values are written, so they are not set under a running
        // blink.
        if(reset_mask & reset_blink_mask) tovi_hal_light_blink_stop();
        for(size_t i = 0; i < NOTIFICATION_LED_COUNT; i++) {
            if(reset_mask & (uint32_t)(reset_red_mask << i)) notification_reset_notification_led_layer(&app->led[i]);
        }
        if(reset_mask & reset_vibro_mask) notification_vibro_on(false);
        if(reset_mask & reset_sound_mask) notification_sound_off();
        if(reset_mask & reset_display_mask) {
            // After a forced brightness the backlight goes back to the stored setting, written
            // straight to the hardware: 0.5 gives 127.
            if(!float_is_equal(display_brightness_setting, app->settings.display_brightness)) {
                tovi_hal_light_set(LightBacklight, (uint8_t)(app->settings.display_brightness * 255.0f));
            }
            // The backlight stays on after the sequence; the timer later queues the sequence that
            // turns it off.
            notification_display_timer_start(app);
        }
    }
}

// Sets lasting values: there is no reset at the end, and types not listed here, delays among them,
// are ignored.
static void notification_process_internal_message(NotificationApp* app, NotificationAppMessage* message) {
    for(const NotificationMessage* const* item = *message->sequence; *item; item++) {
        const NotificationMessage* m = *item;
        switch(m->type) {
        case NotificationMessageTypeLedRed:
        case NotificationMessageTypeLedGreen:
        case NotificationMessageTypeLedBlue: {
            size_t i = (size_t)(m->type - NotificationMessageTypeLedRed);
            // Scaling always starts from this raw value, so nothing is lost to rounding. A raw 200
            // shows as 100 at 0.5 and as 200 again at 1.0.
            app->led[i].value_last[LayerInternal] = m->data.led.value;
            notification_apply_internal_led_layer(&app->led[i],
                                                  notification_scale(m->data.led.value, app->settings.led_brightness));
            break;
        }
        case NotificationMessageTypeLedDisplayBacklight:
            notification_apply_internal_led_layer(
                &app->display, notification_scale(m->data.led.value, app->settings.display_brightness));
            break;
        case NotificationMessageTypeLedBrightnessSettingApply:
            for(size_t i = 0; i < NOTIFICATION_LED_COUNT; i++) {
                notification_apply_internal_led_layer(
                    &app->led[i],
                    notification_scale(app->led[i].value_last[LayerInternal], app->settings.led_brightness));
            }
            break;
        default:
            break;
        }
    }
}

// --- settings ----------------------------------------------------------------------------

static bool notification_load_settings(NotificationApp* app) {
    // Read into a local first, so that a failed or short read leaves the current settings
    // untouched.
    NotificationSettings settings;
    Storage* storage = (Storage*)tovi_record_open(RECORD_STORAGE);
    File* file = storage_file_alloc(storage);
    const size_t settings_size = sizeof(NotificationSettings);
    bool result = false;

    TOVI_LOG_I(TAG, "Loading \"%s\"", NOTIFICATION_SETTINGS_PATH);
    if(!storage_file_open(file, NOTIFICATION_SETTINGS_PATH, FSAM_READ, FSOM_OPEN_EXISTING)) {
        TOVI_LOG_E(TAG, "Load failed, %s", storage_file_get_error_desc(file));
    } else if(storage_file_read(file, &settings, settings_size) != settings_size) {
        TOVI_LOG_E(TAG, "Load failed, %s", storage_file_get_error_desc(file));
    } else if(settings.version != NOTIFICATION_SETTINGS_VERSION) {
        TOVI_LOG_E(TAG, "version(%d != %d) mismatch", settings.version, NOTIFICATION_SETTINGS_VERSION);
        // Reported as loaded, so the caller does not write over the file, while the settings in
        // memory stay as they were.
        result = true;
    } else {
        // Keeps other threads from running while the struct is half copied.
        tovi_kernel_lock();
        memcpy(&app->settings, &settings, settings_size);
        tovi_kernel_unlock();
        result = true;
    }

    storage_file_close(file);
    storage_file_free(file);
    tovi_record_close(RECORD_STORAGE);
    return result;
}

static bool notification_save_settings(NotificationApp* app) {
    NotificationSettings settings;
    Storage* storage = (Storage*)tovi_record_open(RECORD_STORAGE);
    File* file = storage_file_alloc(storage);
    const size_t settings_size = sizeof(NotificationSettings);
    bool result = false;

    // Takes a consistent copy under the lock, then does the slow file work without it.
    tovi_kernel_lock();
    memcpy(&settings, &app->settings, settings_size);
    tovi_kernel_unlock();

    TOVI_LOG_I(TAG, "Saving \"%s\"", NOTIFICATION_SETTINGS_PATH);
    if(!storage_file_open(file, NOTIFICATION_SETTINGS_PATH, FSAM_WRITE, FSOM_CREATE_ALWAYS) ||
       storage_file_write(file, &settings, settings_size) != settings_size) {
        TOVI_LOG_E(TAG, "Save failed, %s", storage_file_get_error_desc(file));
    } else {
        result = true;
    }

    storage_file_close(file);
    storage_file_free(file);
    tovi_record_close(RECORD_STORAGE);
    return result;
}

// --- callbacks ---------------------------------------------------------------------------

static void input_event_callback(const void* value, void* context) {
    (void)value;
    // The event itself is not looked at: a key's Release wakes the display just as its Press does.
    notification_message((NotificationApp*)context, &sequence_display_backlight_on);
}

static void notification_display_timer(void* context) {
    notification_message((NotificationApp*)context, &sequence_display_backlight_off);
}

static void notification_storage_callback(const void* message, void* context) {
    const StorageEvent* event = (const StorageEvent*)message;
    NotificationApp* app = (NotificationApp*)context;
    // Covers a card inserted after start-up, when the settings could not be read. The load is
    // queued so that it runs on the service thread.
    if(event->type != StorageEventTypeCardMount) return;
    NotificationAppMessage m = {.sequence = NULL, .type = LoadSettingsMessage, .back_event = NULL};
    tovi_check(tovi_message_queue_put(app->queue, &m, ToviWaitForever) == ToviStatusOk);
}

// --- service -----------------------------------------------------------------------------

static NotificationApp* notification_app_alloc(void) {
    NotificationApp* app = (NotificationApp*)malloc(sizeof(NotificationApp));
    // Zeroing gives empty layers, no saved colours and an enforce count of 0.
    memset(app, 0, sizeof(NotificationApp));
    app->queue = tovi_message_queue_alloc(NOTIFICATION_QUEUE_SIZE, sizeof(NotificationAppMessage));
    app->display_timer = tovi_timer_alloc(notification_display_timer, ToviTimerTypeOnce, app);

    // These defaults hold until a file with the matching version is loaded.
    app->settings.version = NOTIFICATION_SETTINGS_VERSION;
    app->settings.display_brightness = 1.0f;
    app->settings.led_brightness = 1.0f;
    app->settings.speaker_volume = 1.0f;
    app->settings.display_off_delay_ms = 30000;
    app->settings.contrast = 0;
    app->settings.vibro_on = true;

    app->display.index = LayerInternal;
    app->display.light = LightBacklight;
    static const Light colors[NOTIFICATION_LED_COUNT] = {LightRed, LightGreen, LightBlue};
    for(size_t i = 0; i < NOTIFICATION_LED_COUNT; i++) {
        app->led[i].index = LayerInternal;
        app->led[i].light = colors[i];
    }

    // From the subscription on, input events may queue messages, so the queue must exist by now.
    app->event_record = (ToviPubSub*)tovi_record_open(RECORD_INPUT_EVENTS);
    tovi_pubsub_subscribe(app->event_record, input_event_callback, app);
    // Only queued here. It plays once the service loop runs, after start-up has set the lights to
    // 0.
    notification_message(app, &sequence_display_backlight_on);
    return app;
}

static void notification_init_settings(NotificationApp* app) {
    Storage* storage = (Storage*)tovi_record_open(RECORD_STORAGE);
    // Subscribed before the status is checked, so that a card mounted in between is not missed; at
    // worst the settings are loaded twice.
    tovi_pubsub_subscribe(storage_get_pubsub(storage), notification_storage_callback, app);
    if(storage_sd_status(storage) != FSE_OK) {
        TOVI_LOG_D(TAG, "SD Card not ready, skipping settings");
    } else {
        // If the file is absent or cannot be read in full, the current settings, still the
        // defaults at this point, are written in its place.
        if(!notification_load_settings(app)) notification_save_settings(app);
        notification_apply_lcd_contrast(app);
    }
    tovi_record_close(RECORD_STORAGE);
}

extern "C" int32_t notification_srv(void* p) {
    (void)p;
    NotificationApp* app = notification_app_alloc();
    notification_init_settings(app);

    // Puts the outputs into a known state before any queued message is handled.
    notification_vibro_on(false);
    notification_sound_off();
    notification_apply_internal_led_layer(&app->display, 0);
    for(size_t i = 0; i < NOTIFICATION_LED_COUNT; i++) notification_apply_internal_led_layer(&app->led[i], 0);

    // Published last, so that a client opening the record gets an app with its queue, layers and
    // settings already set up.
    tovi_record_create(RECORD_NOTIFICATION, app);

    NotificationAppMessage message;
    for(;;) {
        tovi_check(tovi_message_queue_get(app->queue, &message, ToviWaitForever) == ToviStatusOk);
        switch(message.type) {
        case NotificationLayerMessage:
            notification_process_notification_message(app, &message);
            break;
        case InternalLayerMessage:
            notification_process_internal_message(app, &message);
            break;
        case SaveSettingsMessage:
            notification_save_settings(app);
            break;
        case LoadSettingsMessage:
            notification_load_settings(app);
            break;
        default:
            break;
        }
        // Set after the message is fully handled, so a sender that waits on the flag also waits
        // through the delays of its sequence.
        if(message.back_event) tovi_event_flag_set(message.back_event, 1);
    }
    return 0;
}
