// Board bring-up for the SD driver on the simulated device, and card images.
#pragma once

#include <cstdint>
#include <vector>

#include "sdcard_model.h"
#include "tovi_hal_bus.h"
#include "tovi_hal_clock.h"
#include "tovi_hal_cortex.h"
#include "tovi_hal_dma.h"
#include "tovi_hal_resources.h"
#include "tovi_hal_spi.h"
#include "tovi_hal_spi_config.h"

namespace sd_test {

// The HAL steps the SD driver stands on, as the start-up runs them.
inline void board_up() {
    tovi_hal_cortex_init_early();
    tovi_hal_clock_init_early();
    tovi_hal_bus_init_early();
    tovi_hal_dma_init_early();
    tovi_hal_resources_init_early();
    tovi_hal_spi_config_init_early();
    tovi_hal_clock_init();
    tovi_hal_spi_config_init();
    tovi_hal_spi_dma_init();
}

// Every block starts with its number (little endian) and is filled from it.
inline std::vector<uint8_t> numbered_image(uint32_t blocks) {
    std::vector<uint8_t> image(size_t{blocks} * 512);
    for(uint32_t b = 0; b < blocks; b++) {
        uint8_t* p = image.data() + size_t{b} * 512;
        for(uint32_t i = 0; i < 512; i++) p[i] = static_cast<uint8_t>(b * 7 + i * 13 + (i >> 8));
        p[0] = static_cast<uint8_t>(b);
        p[1] = static_cast<uint8_t>(b >> 8);
        p[2] = static_cast<uint8_t>(b >> 16);
        p[3] = static_cast<uint8_t>(b >> 24);
    }
    return image;
}

} // namespace sd_test
