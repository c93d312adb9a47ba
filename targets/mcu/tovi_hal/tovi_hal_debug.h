// The debug port: kept alive in low-power modes with its pins, or released.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

// Set only by an attached debugger.
extern volatile bool tovi_hal_debug_gdb_session_active;

void tovi_hal_debug_enable(void);
void tovi_hal_debug_disable(void);
bool tovi_hal_debug_is_gdb_session_active(void);

#ifdef __cplusplus
}
#endif
