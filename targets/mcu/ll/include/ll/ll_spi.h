// SPI peripherals (SPI1, SPI2): configuration, FIFO status, the data register and the
// DMA request enables. Status reads are polls: asking again later sees time pass.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LlSpi1 = 0,
    LlSpi2 = 1,
} LlSpi;

typedef enum {
    LlSpiDirectionFullDuplex = 0,
    LlSpiDirectionRxOnly = 1,
} LlSpiDirection;

typedef enum {
    LlSpiRoleSlave = 0,
    LlSpiRoleMaster = 1,
} LlSpiRole;

typedef enum {
    LlSpiBitOrderMsbFirst = 0,
    LlSpiBitOrderLsbFirst = 1,
} LlSpiBitOrder;

typedef enum {
    LlSpiNssSoft = 0,
    LlSpiNssHardInput = 1,
    LlSpiNssHardOutput = 2,
} LlSpiNss;

typedef struct {
    LlSpiDirection direction;
    LlSpiRole role;
    uint8_t data_bits;     // 4-16
    uint8_t clock_polarity; // 0: idle low
    uint8_t clock_phase;   // 0: capture on the first edge
    LlSpiNss nss;
    uint16_t clock_divider; // 2, 4, ... 256 of the peripheral clock
    LlSpiBitOrder bit_order;
    bool crc;
} LlSpiConfig;

// Writes the whole configuration (the peripheral must be disabled).
void ll_spi_configure(LlSpi spi, const LlSpiConfig* config);
// Back to the reset configuration.
void ll_spi_deinit(LlSpi spi);
// Receive FIFO threshold: RXNE at one byte (true) or at two bytes.
void ll_spi_set_rx_threshold_8bit(LlSpi spi, bool quarter);
void ll_spi_enable(LlSpi spi);
void ll_spi_disable(LlSpi spi);
bool ll_spi_is_enabled(LlSpi spi);

bool ll_spi_is_txe(LlSpi spi);
bool ll_spi_is_rxne(LlSpi spi);
bool ll_spi_is_busy(LlSpi spi);
bool ll_spi_is_overrun(LlSpi spi);
uint32_t ll_spi_tx_fifo_level(LlSpi spi); // bytes waiting in the transmit FIFO
uint32_t ll_spi_rx_fifo_level(LlSpi spi); // bytes waiting in the receive FIFO
uint32_t ll_spi_read_status(LlSpi spi);
void ll_spi_write8(LlSpi spi, uint8_t data);
uint8_t ll_spi_read8(LlSpi spi);
// The data register's address, for the DMA controller.
uintptr_t ll_spi_data_address(LlSpi spi);

void ll_spi_enable_dma_tx(LlSpi spi);
void ll_spi_disable_dma_tx(LlSpi spi);
bool ll_spi_is_enabled_dma_tx(LlSpi spi);
void ll_spi_enable_dma_rx(LlSpi spi);
void ll_spi_disable_dma_rx(LlSpi spi);
bool ll_spi_is_enabled_dma_rx(LlSpi spi);

#ifdef __cplusplus
}
#endif
