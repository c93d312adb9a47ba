/*
 * Runs the start-up steps of the hardware modules in two fixed sequences, the early one first.
 */
#include "tovi_hal.h"

#include "tovi_hal_board_steps.h"
#include "tovi_hal_cortex.h"
#include "tovi_hal_interrupt.h"
#include "tovi_hal_memory.h"
#include "tovi_hal_mpu.h"
#include "tovi_hal_os.h"
#include "tovi_hal_serial_control.h"

void tovi_hal_init_early(void) {
    tovi_hal_cortex_init_early();
    tovi_hal_clock_init_early();
    tovi_hal_bus_init_early();
    tovi_hal_dma_init_early();
    // This step turns on port clocks through the bus module and times a pulse with the cortex
    // delay, so both of those come before it.
    tovi_hal_resources_init_early();
    tovi_hal_os_init();
    tovi_hal_spi_config_init_early();
    tovi_hal_i2c_init_early();
    tovi_hal_light_init();
    tovi_hal_rtc_init_early();
    tovi_hal_version_init();
}

void tovi_hal_init(void) {
    tovi_hal_mpu_init();
    tovi_hal_adc_init();
    tovi_hal_clock_init();
    tovi_hal_random_init();
    tovi_hal_serial_control_init();
    tovi_hal_rtc_init();
    tovi_hal_interrupt_init();
    tovi_hal_flash_init();
    tovi_hal_resources_init();
    tovi_hal_region_init();
    tovi_hal_spi_config_init();
    tovi_hal_spi_dma_init();
    tovi_hal_speaker_init();
    tovi_hal_crypto_init();
    tovi_hal_i2c_init();
    tovi_hal_power_init();
    // Already called in the early sequence, so the step has to tolerate a second run.
    tovi_hal_light_init();
    tovi_hal_bt_init();
    tovi_hal_memory_init();
}
