/*
 * Turns on both DMA controllers and the request multiplexer through the bus layer.
 */
#include "tovi_hal_dma.h"

#include "tovi_hal_bus.h"

void tovi_hal_dma_init_early(void) {
    tovi_hal_bus_enable(ToviHalBusDMA1);
    tovi_hal_bus_enable(ToviHalBusDMA2);
    tovi_hal_bus_enable(ToviHalBusDMAMUX1);
}
