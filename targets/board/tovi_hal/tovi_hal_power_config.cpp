/*
 * Holds the fuel gauge's constant data: two key pairs and a table of data memory rows, each giving
 * an address, a value type and the value. The table has no count, so its reader depends on the end
 * row.
 */
#include "tovi_hal_power_config.h"

const Bq27220SecurityKeys bq27220_security_keys = {
    .unseal = {TOVI_HAL_POWER_GAUGE_UNSEAL_KEY1, TOVI_HAL_POWER_GAUGE_UNSEAL_KEY2},
    .full_access = {TOVI_HAL_POWER_GAUGE_FULL_ACCESS_KEY1, TOVI_HAL_POWER_GAUGE_FULL_ACCESS_KEY2},
};

// The first table row stores a pointer to this object, so it needs static lifetime.
static const BQ27220DMGaugingConfig tovi_hal_power_gauge_gauging_config = {
    .CCT = true,
    .CSYNC = false,
    .RSVD0 = false,
    .EDV_CMP = false,
    .SC = true,
    .FIXED_EDV0 = true,
    .RSVD1 = 0,
    .FCC_LIM = true,
    .RSVD2 = false,
    .FC_FOR_VDQ = true,
    .IGNORE_SD = true,
    .SME0 = false,
    .RSVD3 = 0,
};

// Each macro sets the type tag together with the matching union member, so the two cannot
// disagree: DM_U16(0x929D, 1300) yields a U16 row with 1300 in u16. New rows go before the end
// row.
#define DM_U8(a, v) {.type = BQ27220DMTypeU8, .address = (a), .value = {.u8 = (v)}}
#define DM_U16(a, v) {.type = BQ27220DMTypeU16, .address = (a), .value = {.u16 = (v)}}
#define DM_I16(a, v) {.type = BQ27220DMTypeI16, .address = (a), .value = {.i16 = (v)}}

// Capacities in mAh, voltages in mV.
const BQ27220DMData tovi_hal_power_gauge_data_memory[] = {
    {.type = BQ27220DMTypePtr16, .address = 0x929B, .value = {.ptr = &tovi_hal_power_gauge_gauging_config}},
    DM_U16(0x929D, 1300), // Full Charge Capacity
    DM_U16(0x929F, 1300), // Design Capacity
    DM_U16(0x92A3, 3679), // EMF
    DM_U16(0x92A9, 430),  // C0
    DM_U16(0x92AB, 334),  // R0
    DM_U16(0x92AD, 4626), // T0
    DM_U16(0x92AF, 408),  // R1
    DM_U8(0x92B1, 11),    // TC
    DM_U8(0x92B2, 0),     // C1
    DM_U16(0x92BD, 4044), // Start DOD 0 %
    DM_U16(0x92BF, 3905), // 10 %
    DM_U16(0x92C1, 3807),
    DM_U16(0x92C3, 3718),
    DM_U16(0x92C5, 3642),
    DM_U16(0x92C7, 3585),
    DM_U16(0x92C9, 3546),
    DM_U16(0x92CB, 3514),
    DM_U16(0x92CD, 3477),
    DM_U16(0x92CF, 3411),
    DM_U16(0x92D1, 3299), // 100 %
    DM_U16(0x92B4, 3300), // EDV0
    DM_U16(0x92B7, 3321), // EDV1
    DM_U16(0x92BA, 3355), // EDV2
    DM_U8(0x91DE, 1),     // Calibration Current Deadband
    DM_I16(0x9217, 1),    // Configuration Power Sleep Current
    {.type = BQ27220DMTypeEnd, .address = 0, .value = {.u32 = 0}},
};
