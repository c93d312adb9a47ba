// Buses and device handles of the I2C controllers.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "ll/ll_i2c.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ToviHalI2cBus ToviHalI2cBus;
typedef struct ToviHalI2cBusHandle ToviHalI2cBusHandle;

typedef enum {
    ToviHalI2cBusEventInit = 0,
    ToviHalI2cBusEventDeinit = 1,
    ToviHalI2cBusEventLock = 2,
    ToviHalI2cBusEventUnlock = 3,
    ToviHalI2cBusEventActivate = 4,
    ToviHalI2cBusEventDeactivate = 5,
} ToviHalI2cBusEvent;

typedef void (*ToviHalI2cBusEventCallback)(ToviHalI2cBus* bus, ToviHalI2cBusEvent event);

struct ToviHalI2cBus {
    LlI2c i2c;
    const ToviHalI2cBusHandle* current_handle;
    ToviHalI2cBusEventCallback callback;
};

typedef enum {
    ToviHalI2cBusHandleEventActivate = 0,
    ToviHalI2cBusHandleEventDeactivate = 1,
} ToviHalI2cBusHandleEvent;

typedef void (*ToviHalI2cBusHandleEventCallback)(const ToviHalI2cBusHandle* handle, ToviHalI2cBusHandleEvent event);

struct ToviHalI2cBusHandle {
    ToviHalI2cBus* bus;
    ToviHalI2cBusHandleEventCallback callback;
};

typedef enum {
    ToviHalI2cBeginStart = 0,   // wait for a free bus, then a start condition
    ToviHalI2cBeginRestart = 1, // repeated start
    ToviHalI2cBeginResume = 2,  // continue the previous transfer without a start
} ToviHalI2cBegin;

typedef enum {
    ToviHalI2cEndStop = 0,         // stop condition at the end
    ToviHalI2cEndAwaitRestart = 1, // no stop, a repeated start follows
    ToviHalI2cEndPause = 2,        // bus held, more data follows with Resume
} ToviHalI2cEnd;

#ifdef __cplusplus
}
#endif
