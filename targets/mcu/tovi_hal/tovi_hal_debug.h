#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Keeps the debug port alive in low-power modes (and undoes it).
void tovi_hal_debug_enable(void);
void tovi_hal_debug_disable(void);

#ifdef __cplusplus
}
#endif
