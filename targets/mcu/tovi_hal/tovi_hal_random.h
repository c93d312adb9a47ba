#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Clocks the random number generator from the 48 MHz clock.
void tovi_hal_random_init(void);

#ifdef __cplusplus
}
#endif
