/*
 * Plays a tone as a PWM signal whose timer period sets the pitch and whose duty cycle sets the
 * loudness. A thread acquires the speaker, which takes the mutex and powers the timer and pin,
 * then starts and stops tones, and finally releases it in the reverse order. Start and stop check
 * the ownership, and init has to create the mutex before all of this.
 */
#include "tovi_hal_speaker.h"

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/thread.h"
#include "ll/ll_tim.h"
#include "tovi_hal_board_steps.h"
#include "tovi_hal_bus.h"
#include "tovi_hal_clock.h"
#include "tovi_hal_gpio.h"
#include "tovi_hal_power.h"
#include "tovi_hal_resources.h"

#define TAG "ToviHalSpeaker"

// The counter runs at the core clock / 500 (128 kHz at 64 MHz).
#define SPEAKER_PRESCALER 499u
#define SPEAKER_DIVIDER 500u
// The limits give 3 to 65536 ticks a period, at 64 MHz about 42.7 kHz down to 2 Hz.
#define SPEAKER_AUTORELOAD_MIN 2u
#define SPEAKER_AUTORELOAD_MAX 65535u

static ToviMutex* tovi_hal_speaker_mutex = NULL;

void tovi_hal_speaker_init(void) {
    tovi_check(tovi_hal_speaker_mutex == NULL);
    tovi_hal_speaker_mutex = tovi_mutex_alloc(ToviMutexTypeNormal);
    TOVI_LOG_I(TAG, "Init OK");
}

bool tovi_hal_speaker_acquire(uint32_t timeout) {
    tovi_check(!tovi_kernel_is_irq_or_masked());
    // On a timeout nothing has been switched on yet, so the caller must not call release.
    if(tovi_mutex_acquire(tovi_hal_speaker_mutex, timeout) != ToviStatusOk) return false;
    tovi_hal_power_insomnia_enter();
    tovi_hal_bus_enable(ToviHalBusTIM16);
    tovi_hal_gpio_init_ex(&gpio_speaker, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedLow, GpioAltFn14TIM16);
    return true;
}

bool tovi_hal_speaker_is_mine(void) {
    // Interrupt context has no owning thread to compare, so the ownership check passes there.
    if(tovi_kernel_is_irq_or_masked()) return true;
    return tovi_mutex_get_owner(tovi_hal_speaker_mutex) == tovi_thread_get_current_id();
}

uint32_t tovi_hal_speaker_calculate_compare(float volume) {
    if(volume < 0.0f) volume = 0.0f;
    if(volume > 1.0f) volume = 1.0f;
    // Loudness grows roughly with the cube of the duty cycle; full volume is 50 %.
    uint32_t compare = (uint32_t)((float)ll_tim_get_autoreload(LlTim16) * volume * volume * volume * 0.5f);
    return compare == 0 ? 1 : compare;
}

void tovi_hal_speaker_start(float frequency, float volume) {
    tovi_check(tovi_hal_speaker_is_mine());
    if(volume <= 0.0f) {
        tovi_hal_speaker_stop();
        return;
    }
    // For 440 Hz at 64 MHz: 128000 / 440 - 1 = 289.9, cut to 289, so 290 ticks or about 441 Hz.
    float autoreload_f = ((float)tovi_hal_clock_get_core_hz() / (float)SPEAKER_DIVIDER) / frequency - 1.0f;
    uint32_t autoreload;
    if(!(autoreload_f >= (float)SPEAKER_AUTORELOAD_MIN)) {
        // Also a frequency that is not a number.
        autoreload = SPEAKER_AUTORELOAD_MIN;
    } else if(autoreload_f >= (float)SPEAKER_AUTORELOAD_MAX) {
        autoreload = SPEAKER_AUTORELOAD_MAX;
    } else {
        autoreload = (uint32_t)autoreload_f;
    }
    ll_tim_set_prescaler(LlTim16, SPEAKER_PRESCALER);
    ll_tim_set_counter_mode_up(LlTim16);
    ll_tim_set_autoreload(LlTim16, autoreload);
    ll_tim_oc1_set_mode(LlTim16, LlTimOcModePwm1);
    ll_tim_oc1_enable(LlTim16, true);
    // Has to follow the autoreload, from which the compare value is calculated.
    ll_tim_oc1_set_compare(LlTim16, tovi_hal_speaker_calculate_compare(volume));
    ll_tim_set_main_output(LlTim16, true);
    ll_tim_set_counter_enable(LlTim16, true);
}

void tovi_hal_speaker_stop(void) {
    tovi_check(tovi_hal_speaker_is_mine());
    ll_tim_set_main_output(LlTim16, false);
    ll_tim_set_counter_enable(LlTim16, false);
}

void tovi_hal_speaker_release(void) {
    tovi_check(!tovi_kernel_is_irq_or_masked());
    tovi_check(tovi_hal_speaker_is_mine());
    tovi_hal_speaker_stop();
    tovi_hal_gpio_init(&gpio_speaker, GpioModeAnalog, GpioPullDown, GpioSpeedLow);
    tovi_hal_bus_disable(ToviHalBusTIM16);
    tovi_hal_power_insomnia_exit();
    // Given back last, so that the next owner cannot switch the timer and pin on while they are
    // still being switched off here.
    tovi_check(tovi_mutex_release(tovi_hal_speaker_mutex) == ToviStatusOk);
}
