// The steps of the board initialisation that belong to other hardware modules.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Steps named early and the version step run from tovi_hal_init_early, the others from
// tovi_hal_init, and the light step from both. None returns a result, so the sequence goes on
// regardless. A step added here runs only once tovi_hal.cpp calls it.
void tovi_hal_clock_init_early(void);
void tovi_hal_bus_init_early(void);
void tovi_hal_dma_init_early(void);
void tovi_hal_resources_init_early(void);
void tovi_hal_spi_config_init_early(void);
void tovi_hal_i2c_init_early(void);
void tovi_hal_light_init(void);
void tovi_hal_rtc_init_early(void);
void tovi_hal_version_init(void);
void tovi_hal_adc_init(void);
void tovi_hal_clock_init(void);
void tovi_hal_random_init(void);
void tovi_hal_rtc_init(void);
void tovi_hal_flash_init(void);
void tovi_hal_resources_init(void);
void tovi_hal_region_init(void);
void tovi_hal_spi_config_init(void);
void tovi_hal_spi_dma_init(void);
void tovi_hal_speaker_init(void);
void tovi_hal_crypto_init(void);
void tovi_hal_i2c_init(void);
void tovi_hal_power_init(void);
void tovi_hal_bt_init(void);

#ifdef __cplusplus
}
#endif
