/*
 * Looks for a fault record at the start of SRAM2a and returns null unless its magic matches.
 */
#include "ble_glue.h"

#include "ll/ll_memory.h"

const BleGlueHardfaultInfo* ble_glue_get_hardfault_info(void) {
    const BleGlueHardfaultInfo* info = (const BleGlueHardfaultInfo*)(uintptr_t)LL_SRAM2A_BASE;
    return info->magic == BLE_GLUE_HARDFAULT_MAGIC ? info : 0;
}
