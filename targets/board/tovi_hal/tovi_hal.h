// The board's fixed-order hardware initialisation.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void tovi_hal_init_early(void);
void tovi_hal_init(void);

#ifdef __cplusplus
}
#endif
