// Description of the gauge's data memory: rows of parameters to check or write, ended by
// an End row.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    BQ27220DMTypeEnd = 0,
    BQ27220DMTypeWait = 1, // value: microseconds to wait
    BQ27220DMTypeU8 = 2,
    BQ27220DMTypeU16 = 3,
    BQ27220DMTypeU32 = 4,
    BQ27220DMTypeI8 = 5,
    BQ27220DMTypeI16 = 6,
    BQ27220DMTypeI32 = 7,
    BQ27220DMTypeF32 = 8,
    BQ27220DMTypePtr8 = 9, // pointer types take the value from the pointed-to constant
    BQ27220DMTypePtr16 = 10,
    BQ27220DMTypePtr32 = 11,
} BQ27220DMType;

typedef struct {
    uint16_t type;
    uint16_t address;
    union {
        uint8_t u8;
        uint16_t u16;
        uint32_t u32;
        int8_t i8;
        int16_t i16;
        int32_t i32;
        float f32;
        const void* ptr;
    } value;
} BQ27220DMData;

// Gas Gauging CEDV Profile 1 Gauging Config, bit 0 first.
typedef struct {
    bool CCT : 1;
    bool CSYNC : 1;
    bool RSVD0 : 1;
    bool EDV_CMP : 1;
    bool SC : 1;
    bool FIXED_EDV0 : 1;
    uint8_t RSVD1 : 2;
    bool FCC_LIM : 1;
    bool RSVD2 : 1;
    bool FC_FOR_VDQ : 1;
    bool IGNORE_SD : 1;
    bool SME0 : 1;
    uint8_t RSVD3 : 3;
} BQ27220DMGaugingConfig;

#ifdef __cplusplus
static_assert(sizeof(BQ27220DMGaugingConfig) == 2, "gauging config is one data-memory word");
#endif

#ifdef __cplusplus
}
#endif
