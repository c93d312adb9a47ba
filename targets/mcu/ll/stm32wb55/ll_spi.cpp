// SPI1 and SPI2. Status reads are plain register reads: the caller's loop is the wait.
#include "ll/ll_spi.h"
#include "ll_regs.h"
#include "ll_spi_config.h"

namespace {

// Any value other than LlSpi1 addresses SPI2.
uintptr_t r(LlSpi s, uintptr_t offset) {
    return (s == LlSpi1 ? spi::kSpi1 : spi::kSpi2) + offset;
}

// One access of the data register moves one frame: a byte access for 8-bit frames.
volatile uint8_t& data8(LlSpi s) {
    // The cast makes the compiler emit a byte access. With 8-bit frames a halfword access would be
    // taken as two packed frames, so a write would send an extra one.
    return *reinterpret_cast<volatile uint8_t*>(LL_REG_PTR(r(s, spi::DR)));
}

} // namespace

extern "C" {

void ll_spi_configure(LlSpi s, const LlSpiConfig* config) {
    const LlSpiRegisters v = ll_spi_encode(config, [s] { return reg::read(r(s, spi::CR1)); },
                                           [s] { return reg::read(r(s, spi::CR2)); });
    reg::write(r(s, spi::CR2), v.cr2);
    reg::write(r(s, spi::CR1), v.cr1);
}

// Nothing here waits for BSY: the caller lets a running transfer end first.
void ll_spi_deinit(LlSpi s) {
    reg::write(r(s, spi::CR1), 0);
    reg::write(r(s, spi::CR2), spi::CR2_RESET);
}

// True raises RXNE at one byte in the FIFO, false at two; single 8-bit frames need true.
void ll_spi_set_rx_threshold_8bit(LlSpi s, bool quarter) {
    reg::put(r(s, spi::CR2), spi::CR2_FRXTH, quarter);
}

void ll_spi_enable(LlSpi s) {
    reg::set(r(s, spi::CR1), spi::CR1_SPE);
}

void ll_spi_disable(LlSpi s) {
    reg::clear(r(s, spi::CR1), spi::CR1_SPE);
}

bool ll_spi_is_enabled(LlSpi s) {
    return reg::any(r(s, spi::CR1), spi::CR1_SPE);
}

bool ll_spi_is_txe(LlSpi s) {
    return reg::any(r(s, spi::SR), spi::SR_TXE);
}

bool ll_spi_is_rxne(LlSpi s) {
    return reg::any(r(s, spi::SR), spi::SR_RXNE);
}

bool ll_spi_is_busy(LlSpi s) {
    return reg::any(r(s, spi::SR), spi::SR_BSY);
}

bool ll_spi_is_overrun(LlSpi s) {
    return reg::any(r(s, spi::SR), spi::SR_OVR);
}

// Level from 0 (empty) to 3 (full), not a byte count.
uint32_t ll_spi_tx_fifo_level(LlSpi s) {
    return reg::get(r(s, spi::SR), spi::SR_FTLVL_POS, 2);
}

uint32_t ll_spi_rx_fifo_level(LlSpi s) {
    return reg::get(r(s, spi::SR), spi::SR_FRLVL_POS, 2);
}

uint32_t ll_spi_read_status(LlSpi s) {
    return reg::read(r(s, spi::SR)) & 0xFFFFu;
}

void ll_spi_write8(LlSpi s, uint8_t data) {
    data8(s) = data;
}

uint8_t ll_spi_read8(LlSpi s) {
    return data8(s);
}

uintptr_t ll_spi_data_address(LlSpi s) {
    // The bus address, as the DMA controller sees it.
    return r(s, spi::DR);
}

void ll_spi_enable_dma_tx(LlSpi s) {
    reg::set(r(s, spi::CR2), spi::CR2_TXDMAEN);
}

void ll_spi_disable_dma_tx(LlSpi s) {
    reg::clear(r(s, spi::CR2), spi::CR2_TXDMAEN);
}

bool ll_spi_is_enabled_dma_tx(LlSpi s) {
    return reg::any(r(s, spi::CR2), spi::CR2_TXDMAEN);
}

void ll_spi_enable_dma_rx(LlSpi s) {
    reg::set(r(s, spi::CR2), spi::CR2_RXDMAEN);
}

void ll_spi_disable_dma_rx(LlSpi s) {
    reg::clear(r(s, spi::CR2), spi::CR2_RXDMAEN);
}

bool ll_spi_is_enabled_dma_rx(LlSpi s) {
    return reg::any(r(s, spi::CR2), spi::CR2_RXDMAEN);
}

} // extern "C"
