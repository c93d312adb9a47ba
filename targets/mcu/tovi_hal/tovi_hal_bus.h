// Peripheral clock and reset gating.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

// Names a peripheral, or a whole group through its _GRP1 or _GRP2 entry. The values index the mask
// table in the source file, and the group entries mark the limits between registers, so a new
// peripheral has to go inside its own group and at the same position in the table.
typedef enum {
    ToviHalBusAHB1_GRP1,
    ToviHalBusDMA1,
    ToviHalBusDMA2,
    ToviHalBusDMAMUX1,
    ToviHalBusCRC,
    ToviHalBusTSC,

    ToviHalBusAHB2_GRP1,
    ToviHalBusGPIOA,
    ToviHalBusGPIOB,
    ToviHalBusGPIOC,
    ToviHalBusGPIOD,
    ToviHalBusGPIOE,
    ToviHalBusGPIOH,
    ToviHalBusADC,
    ToviHalBusAES1,

    ToviHalBusAHB3_GRP1,
    ToviHalBusQUADSPI,
    ToviHalBusPKA,
    ToviHalBusAES2,
    ToviHalBusRNG,
    ToviHalBusHSEM,
    ToviHalBusIPCC,
    ToviHalBusFLASH,

    // Unlike the AHB entries above, this one carries a mask, so a call with it acts on all
    // peripherals up to the next group.
    ToviHalBusAPB1_GRP1,
    ToviHalBusTIM2,
    ToviHalBusLCD,
    ToviHalBusSPI2,
    ToviHalBusI2C1,
    ToviHalBusI2C3,
    ToviHalBusCRS,
    ToviHalBusUSB,
    ToviHalBusLPTIM1,

    ToviHalBusAPB1_GRP2,
    ToviHalBusLPUART1,
    ToviHalBusLPTIM2,

    ToviHalBusAPB2_GRP1,
    ToviHalBusTIM1,
    ToviHalBusSPI1,
    ToviHalBusUSART1,
    ToviHalBusTIM16,
    ToviHalBusTIM17,
    ToviHalBusSAI1,

    ToviHalBusAPB3_GRP1,
    ToviHalBusRF,

    // The number of entries, which is the bound for valid arguments.
    ToviHalBusMAX,
} ToviHalBus;

void tovi_hal_bus_init_early(void);
void tovi_hal_bus_enable(ToviHalBus bus);
void tovi_hal_bus_reset(ToviHalBus bus);
void tovi_hal_bus_disable(ToviHalBus bus);
bool tovi_hal_bus_is_enabled(ToviHalBus bus);

#ifdef __cplusplus
}
#endif
