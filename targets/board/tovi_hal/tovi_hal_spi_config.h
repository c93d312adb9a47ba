// The board's SPI bus "D" (SPI2): display and SD card, their handles and presets.
#pragma once

#include "core/mutex.h"
#include "tovi_hal_spi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const LlSpiConfig tovi_hal_spi_preset_1edge_low_2m;
extern const LlSpiConfig tovi_hal_spi_preset_1edge_low_4m;
// Named for 16 MHz but runs at 32 MHz (divider 2 of the 64 MHz peripheral clock).
extern const LlSpiConfig tovi_hal_spi_preset_1edge_low_16m;

extern ToviMutex* tovi_hal_spi_bus_d_mutex;
extern ToviHalSpiBus tovi_hal_spi_bus_d;

extern const ToviHalSpiBusHandle tovi_hal_spi_bus_handle_display;
extern const ToviHalSpiBusHandle tovi_hal_spi_bus_handle_sd_slow;
extern const ToviHalSpiBusHandle tovi_hal_spi_bus_handle_sd_fast;

void tovi_hal_spi_config_init_early(void);
void tovi_hal_spi_config_init(void);

#ifdef __cplusplus
}
#endif
