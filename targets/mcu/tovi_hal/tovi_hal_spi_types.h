// SPI bus and device-handle records.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "ll/ll_spi.h"
#include "tovi_hal_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

// Declared ahead of their bodies because the bus and the handle point at each other and the
// callback types name both.
typedef struct ToviHalSpiBus ToviHalSpiBus;
typedef struct ToviHalSpiBusHandle ToviHalSpiBusHandle;

typedef enum {
    ToviHalSpiBusEventInit = 0,
    ToviHalSpiBusEventDeinit = 1,
    ToviHalSpiBusEventLock = 2,
    ToviHalSpiBusEventUnlock = 3,
    ToviHalSpiBusEventActivate = 4,
    ToviHalSpiBusEventDeactivate = 5,
} ToviHalSpiBusEvent;

// One function takes every bus event and tells them apart by the second argument. No user-data
// pointer is passed, so the bus is its only context.
typedef void (*ToviHalSpiBusEventCallback)(ToviHalSpiBus* bus, ToviHalSpiBusEvent event);

struct ToviHalSpiBus {
    LlSpi spi;
    ToviHalSpiBusEventCallback callback;
    const ToviHalSpiBusHandle* current_handle;
};

typedef enum {
    ToviHalSpiBusHandleEventInit = 0,
    ToviHalSpiBusHandleEventDeinit = 1,
    ToviHalSpiBusHandleEventActivate = 2,
    ToviHalSpiBusHandleEventDeactivate = 3,
} ToviHalSpiBusHandleEvent;

// The handle arrives const, so state that changes cannot be kept in it; the bus it points to can
// be modified.
typedef void (*ToviHalSpiBusHandleEventCallback)(const ToviHalSpiBusHandle* handle, ToviHalSpiBusHandleEvent event);

struct ToviHalSpiBusHandle {
    ToviHalSpiBus* bus;
    ToviHalSpiBusHandleEventCallback callback;
    const GpioPin* miso;
    const GpioPin* mosi;
    const GpioPin* sck;
    const GpioPin* cs;
};

#ifdef __cplusplus
}
#endif
