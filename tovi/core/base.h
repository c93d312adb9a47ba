/*
 * Shares the status, wait, flag and signal constants of the core API between C and C++ code.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ToviStatusOk = 0,
    ToviStatusError = -1,
    ToviStatusErrorTimeout = -2,
    ToviStatusErrorResource = -3,
    ToviStatusErrorParameter = -4,
    ToviStatusErrorNoMemory = -5,
    ToviStatusErrorISR = -6,
    ToviStatusReserved = 0x7FFFFFFF,
} ToviStatus;

typedef enum {
    ToviWaitForever = 0xFFFFFFFFU,
} ToviWait;

typedef enum {
    ToviFlagWaitAny = 0x00000000U,
    ToviFlagWaitAll = 0x00000001U,
    ToviFlagNoClear = 0x00000002U,
    /* Errors have bit 31 set, clear of the 24 usable flag bits. The specific codes equal the
       ToviStatus values as unsigned: -2, the timeout, is 0xFFFFFFFE. */
    ToviFlagError = 0x80000000U,
    ToviFlagErrorUnknown = 0xFFFFFFFFU,
    ToviFlagErrorTimeout = 0xFFFFFFFEU,
    ToviFlagErrorResource = 0xFFFFFFFDU,
    ToviFlagErrorParameter = 0xFFFFFFFCU,
    ToviFlagErrorISR = 0xFFFFFFFAU,
} ToviFlag;

typedef enum {
    ToviSignalExit = 0,
    ToviSignalCustom = 100,
} ToviSignal;

#ifdef __cplusplus
}
#endif
