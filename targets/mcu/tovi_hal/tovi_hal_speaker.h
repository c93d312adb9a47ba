// The speaker: a PWM tone from TIM16 channel 1, owned by one thread at a time.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void tovi_hal_speaker_init(void);
bool tovi_hal_speaker_acquire(uint32_t timeout);
bool tovi_hal_speaker_is_mine(void);
void tovi_hal_speaker_start(float frequency, float volume);
void tovi_hal_speaker_stop(void);
void tovi_hal_speaker_release(void);
uint32_t tovi_hal_speaker_calculate_compare(float volume);

#ifdef __cplusplus
}
#endif
