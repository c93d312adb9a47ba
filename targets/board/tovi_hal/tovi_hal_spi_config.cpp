/*
 * Puts the display and the SD card on one SPI2 bus. The bus callback manages what the devices
 * share, the mutex and the peripheral's enable state, while the handle callbacks set up pins, load
 * a clock preset and drive the chip select. All three handles go through one common event function
 * and differ in preset and chip select. tovi_hal_spi_config_init_early has to run before
 * tovi_hal_spi_config_init, because the latter adds the SD handles to a bus that it does not
 * initialise itself.
 */
#include "tovi_hal_spi_config.h"

#include "core/check.h"
#include "core/log.h"
#include "tovi_hal_bus.h"
#include "tovi_hal_resources.h"
#include "tovi_hal_spi.h"

#define TAG "ToviHalSpiConfig"

// Mode 0, master with software slave select, 8-bit frames, MSB first, no CRC.
#define TOVI_HAL_SPI_PRESET_1EDGE_LOW(divider)                                                         \
    {                                                                                                 \
        .direction = LlSpiDirectionFullDuplex, .role = LlSpiRoleMaster, .data_bits = 8, .clock_polarity = 0, \
        .clock_phase = 0, .nss = LlSpiNssSoft, .clock_divider = (divider), .bit_order = LlSpiBitOrderMsbFirst,  \
        .crc = false,                                                                                  \
    }

// The rate is the 64 MHz peripheral clock over the divider: 64 / 32 gives 2 MHz here, and 64 / 16
// gives 4 MHz for the next preset.
const LlSpiConfig tovi_hal_spi_preset_1edge_low_2m = TOVI_HAL_SPI_PRESET_1EDGE_LOW(32);
const LlSpiConfig tovi_hal_spi_preset_1edge_low_4m = TOVI_HAL_SPI_PRESET_1EDGE_LOW(16);
const LlSpiConfig tovi_hal_spi_preset_1edge_low_16m = TOVI_HAL_SPI_PRESET_1EDGE_LOW(2);

// Exists between the bus's Init and Deinit events and is NULL outside them, so locking is valid
// just in that span.
ToviMutex* tovi_hal_spi_bus_d_mutex = NULL;

static void tovi_hal_spi_bus_d_event_callback(ToviHalSpiBus* bus, ToviHalSpiBusEvent event) {
    switch(event) {
    case ToviHalSpiBusEventInit:
        tovi_hal_spi_bus_d_mutex = tovi_mutex_alloc(ToviMutexTypeNormal);
        bus->current_handle = NULL;
        break;
    case ToviHalSpiBusEventDeinit:
        tovi_mutex_free(tovi_hal_spi_bus_d_mutex);
        tovi_hal_spi_bus_d_mutex = NULL;
        break;
    case ToviHalSpiBusEventLock:
        // Waits without a timeout, so a holder that never unlocks blocks every other user of the
        // bus. The check keeps a failed acquire from passing as ownership.
        tovi_check(tovi_mutex_acquire(tovi_hal_spi_bus_d_mutex, ToviWaitForever) == ToviStatusOk);
        break;
    case ToviHalSpiBusEventUnlock:
        tovi_check(tovi_mutex_release(tovi_hal_spi_bus_d_mutex) == ToviStatusOk);
        break;
    // The handle's Activate step writes SPI2 registers, so the peripheral must already be enabled
    // here by then.
    case ToviHalSpiBusEventActivate: tovi_hal_bus_enable(ToviHalBusSPI2); break;
    case ToviHalSpiBusEventDeactivate: tovi_hal_bus_disable(ToviHalBusSPI2); break;
    }
}

ToviHalSpiBus tovi_hal_spi_bus_d = {
    .spi = LlSpi2,
    .callback = tovi_hal_spi_bus_d_event_callback,
    .current_handle = NULL,
};

// The preset matters for Activate alone; the other events ignore it.
static void tovi_hal_spi_bus_handle_event(const ToviHalSpiBusHandle* handle, ToviHalSpiBusHandleEvent event,
                                          const LlSpiConfig* preset) {
    LlSpi spi = handle->bus->spi;
    switch(event) {
    case ToviHalSpiBusHandleEventInit:
        // The level is set before the pin becomes an output, so the chip select comes up high. In
        // the other order it could pulse low and select the device by accident.
        tovi_hal_gpio_write(handle->cs, true);
        tovi_hal_gpio_init(handle->cs, GpioModeOutputPushPull, GpioPullUp, GpioSpeedVeryHigh);
        // These lines are common to all handles, so each Init repeats the same settings on them.
        tovi_hal_gpio_init_ex(handle->miso, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh,
                              GpioAltFn5SPI2);
        tovi_hal_gpio_init_ex(handle->mosi, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh,
                              GpioAltFn5SPI2);
        tovi_hal_gpio_init_ex(handle->sck, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh,
                              GpioAltFn5SPI2);
        break;
    case ToviHalSpiBusHandleEventDeinit:
        // Deinit gives up the chip select alone. MISO, MOSI and SCK stay configured because the
        // other handles on the bus still need them.
        tovi_hal_gpio_write(handle->cs, true);
        tovi_hal_gpio_init(handle->cs, GpioModeAnalog, GpioPullUp, GpioSpeedLow);
        break;
    case ToviHalSpiBusHandleEventActivate:
        // The peripheral is configured and enabled before the chip select falls, so the clock line
        // is already at its idle level when the device starts listening.
        ll_spi_configure(spi, preset);
        // Signals received data after a single byte. With the 16-bit threshold, one lone 8-bit
        // frame would not raise the receive flag.
        ll_spi_set_rx_threshold_8bit(spi, true);
        ll_spi_enable(spi);
        tovi_hal_gpio_write(handle->cs, false);
        break;
    case ToviHalSpiBusHandleEventDeactivate:
        // Deselects the device first, so it does not see the lines change as SPI2 is switched off.
        tovi_hal_gpio_write(handle->cs, true);
        ll_spi_disable(spi);
        break;
    }
}

static void tovi_hal_spi_bus_handle_display_event_callback(const ToviHalSpiBusHandle* handle,
                                                           ToviHalSpiBusHandleEvent event) {
    tovi_hal_spi_bus_handle_event(handle, event, &tovi_hal_spi_preset_1edge_low_4m);
}

static void tovi_hal_spi_bus_handle_sd_slow_event_callback(const ToviHalSpiBusHandle* handle,
                                                           ToviHalSpiBusHandleEvent event) {
    tovi_hal_spi_bus_handle_event(handle, event, &tovi_hal_spi_preset_1edge_low_2m);
}

static void tovi_hal_spi_bus_handle_sd_fast_event_callback(const ToviHalSpiBusHandle* handle,
                                                           ToviHalSpiBusHandleEvent event) {
    tovi_hal_spi_bus_handle_event(handle, event, &tovi_hal_spi_preset_1edge_low_16m);
}

const ToviHalSpiBusHandle tovi_hal_spi_bus_handle_display = {
    .bus = &tovi_hal_spi_bus_d,
    .callback = tovi_hal_spi_bus_handle_display_event_callback,
    .miso = &gpio_spi_d_miso,
    .mosi = &gpio_spi_d_mosi,
    .sck = &gpio_spi_d_sck,
    .cs = &gpio_display_cs,
};

// Shares its pins with the fast handle, so choosing between the two changes just the clock.
const ToviHalSpiBusHandle tovi_hal_spi_bus_handle_sd_slow = {
    .bus = &tovi_hal_spi_bus_d,
    .callback = tovi_hal_spi_bus_handle_sd_slow_event_callback,
    .miso = &gpio_spi_d_miso,
    .mosi = &gpio_spi_d_mosi,
    .sck = &gpio_spi_d_sck,
    .cs = &gpio_sdcard_cs,
};

const ToviHalSpiBusHandle tovi_hal_spi_bus_handle_sd_fast = {
    .bus = &tovi_hal_spi_bus_d,
    .callback = tovi_hal_spi_bus_handle_sd_fast_event_callback,
    .miso = &gpio_spi_d_miso,
    .mosi = &gpio_spi_d_mosi,
    .sck = &gpio_spi_d_sck,
    .cs = &gpio_sdcard_cs,
};

void tovi_hal_spi_config_init_early(void) {
    tovi_hal_spi_bus_init(&tovi_hal_spi_bus_d);
    tovi_hal_spi_bus_handle_init(&tovi_hal_spi_bus_handle_display);
}

void tovi_hal_spi_config_init(void) {
    // Both SD handles name the same pins and take the same Init path, so the order of these two
    // calls does not matter.
    tovi_hal_spi_bus_handle_init(&tovi_hal_spi_bus_handle_sd_fast);
    tovi_hal_spi_bus_handle_init(&tovi_hal_spi_bus_handle_sd_slow);
    TOVI_LOG_I(TAG, "Init OK");
}
