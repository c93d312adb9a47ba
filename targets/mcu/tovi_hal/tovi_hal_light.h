// The lights module (Part 7.3): the interface the hardware layer calls.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Shows a light sequence such as "rgb R" or "rgb R.r.R.r.R.r" (blocking until shown).
void tovi_hal_light_sequence(const char* sequence);

#ifdef __cplusplus
}
#endif
