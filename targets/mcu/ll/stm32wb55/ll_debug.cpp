// Debug access in the low-power modes (DBGMCU_CR).
#include "ll/ll_debug.h"
#include "ll_regs.h"

extern "C" void ll_debug_low_power_keep_alive(bool enabled) {
    reg::put(dbgmcu::CR, dbgmcu::CR_DBG_SLEEP | dbgmcu::CR_DBG_STOP | dbgmcu::CR_DBG_STANDBY, enabled);
}
