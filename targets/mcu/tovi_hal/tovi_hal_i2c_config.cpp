// The board's buses (I2C1 power, I2C3 external) and the power bus's device handle.
#include "tovi_hal_i2c_config.h"

#include "core/check.h"
#include "core/critical.h"
#include "tovi_hal_bus.h"
#include "tovi_hal_gpio.h"
#include "tovi_hal_resources.h"
#include "tovi_hal_version.h"

// Null until the bus gets its Init event, so Init must come before the first Lock.
ToviMutex* tovi_hal_i2c_bus_power_mutex = NULL;
ToviMutex* tovi_hal_i2c_bus_external_mutex = NULL;

// Both buses handle their events alike, each with its own controller and mutex.
static void tovi_hal_i2c_bus_event(ToviHalI2cBus* bus, ToviHalI2cBusEvent event, ToviMutex** mutex,
                                   ToviHalBus clock) {
    // Send Init once per bus: each one allocates a mutex and overwrites the pointer.
    if(event == ToviHalI2cBusEventInit) {
        *mutex = tovi_mutex_alloc(ToviMutexTypeNormal);
        bus->current_handle = NULL;
    } else if(event == ToviHalI2cBusEventDeinit) {
        tovi_mutex_free(*mutex);
        *mutex = NULL;
    } else if(event == ToviHalI2cBusEventLock) {
        // Waits without a limit, so a busy bus delays the caller instead of failing; any other
        // outcome than ownership is fatal.
        tovi_check(tovi_mutex_acquire(*mutex, ToviWaitForever) == ToviStatusOk);
    } else if(event == ToviHalI2cBusEventUnlock) {
        tovi_check(tovi_mutex_release(*mutex) == ToviStatusOk);
    } else if(event == ToviHalI2cBusEventActivate) {
        // The clock must be on before the controller is given its kernel clock, and the critical
        // section keeps both steps together. PCLK has to be 64 MHz for the timing constants in the
        // header to hold.
        TOVI_CRITICAL_ENTER();
        tovi_hal_bus_enable(clock);
        ll_i2c_kernel_clock_select_pclk(bus->i2c);
        TOVI_CRITICAL_EXIT();
    } else if(event == ToviHalI2cBusEventDeactivate) {
        TOVI_CRITICAL_ENTER();
        tovi_hal_bus_disable(clock);
        TOVI_CRITICAL_EXIT();
    }
}

static void tovi_hal_i2c_bus_power_event(ToviHalI2cBus* bus, ToviHalI2cBusEvent event) {
    tovi_hal_i2c_bus_event(bus, event, &tovi_hal_i2c_bus_power_mutex, ToviHalBusI2C1);
}

static void tovi_hal_i2c_bus_external_event(ToviHalI2cBus* bus, ToviHalI2cBusEvent event) {
    tovi_hal_i2c_bus_event(bus, event, &tovi_hal_i2c_bus_external_mutex, ToviHalBusI2C3);
}

// Starts without an owner; acquire and release in tovi_hal_i2c.cpp drive it through the callback.
ToviHalI2cBus tovi_hal_i2c_bus_power = {
    .i2c = LlI2c1,
    .current_handle = NULL,
    .callback = tovi_hal_i2c_bus_power_event,
};

ToviHalI2cBus tovi_hal_i2c_bus_external = {
    .i2c = LlI2c3,
    .current_handle = NULL,
    .callback = tovi_hal_i2c_bus_external_event,
};

// Activate expects the bus clock to be on already, and Deactivate expects it to be on still.
static void tovi_hal_i2c_handle_power_event(const ToviHalI2cBusHandle* handle, ToviHalI2cBusHandleEvent event) {
    LlI2c i2c = handle->bus->i2c;
    if(event == ToviHalI2cBusHandleEventActivate) {
        tovi_hal_gpio_init_ex(&gpio_i2c_power_scl, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedLow,
                              GpioAltFn4I2C1);
        tovi_hal_gpio_init_ex(&gpio_i2c_power_sda, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedLow,
                              GpioAltFn4I2C1);
        // Hardware version 10 still gets the 100 timing, version 11 the 400 one. The whole set-up
        // is repeated on every acquire, so nothing depends on what an earlier user left in the
        // controller.
        LlI2cInit init = {
            .timing = tovi_hal_version_get_hw_version() > TOVI_HAL_I2C_CONFIG_POWER_STANDARD_MODE_MAX_VERSION
                          ? TOVI_HAL_I2C_CONFIG_POWER_I2C_TIMINGS_400
                          : TOVI_HAL_I2C_CONFIG_POWER_I2C_TIMINGS_100,
            .analog_filter = true,
            .digital_filter = 0,
            .own_address1 = 0,
            .acknowledge = true,
        };
        ll_i2c_init(i2c, &init);
        ll_i2c_enable_auto_end_mode(i2c);
        ll_i2c_disable_own_address2(i2c);
        ll_i2c_disable_general_call(i2c);
        // Clock stretching has to stay enabled while this controller acts as master.
        ll_i2c_enable_clock_stretching(i2c);
    } else if(event == ToviHalI2cBusHandleEventDeactivate) {
        // The controller lets go of the lines before the pins change their function.
        ll_i2c_disable(i2c);
        // With the latches high, an open-drain output releases the lines rather than pulling them
        // low.
        tovi_hal_gpio_write(&gpio_i2c_power_scl, true);
        tovi_hal_gpio_write(&gpio_i2c_power_sda, true);
        // Analog mode disconnects the digital input, so a floating line draws no extra current
        // while the bus is idle.
        tovi_hal_gpio_init_simple(&gpio_i2c_power_scl, GpioModeAnalog);
        tovi_hal_gpio_init_simple(&gpio_i2c_power_sda, GpioModeAnalog);
    }
}

// The address of this object serves as proof of ownership, so callers pass a pointer to it and not
// to a copy.
const ToviHalI2cBusHandle tovi_hal_i2c_handle_power = {
    .bus = &tovi_hal_i2c_bus_power,
    .callback = tovi_hal_i2c_handle_power_event,
};
