// SPI peripherals, backed by the SPI model.
#include <cstdio>

#include "exti_model.h"
#include "ll/ll_spi.h"
#include "ll_spi_config.h"
#include "spi_model.h"

namespace {

using namespace sim::spi_reg;

// Any value other than LlSpi1 ends up at the second peripheral.
sim::Spi& model(LlSpi spi) {
    return spi == LlSpi1 ? sim::spi1() : sim::spi2();
}

// A status `sr` just read that is not what the caller waits for: the next look comes later.
// (A second read straight after the first would read the same.)
uint16_t polled_status(sim::Spi& m, uint16_t sr, bool waiting) {
    if(waiting) {
        sim::poll_towards(m.next_change());
        sim::settle();
        sr = m.sr();
    }
    return sr;
}

// Clears before it sets, so a bit given in both masks ends up set; bits in neither mask keep their
// value.
void update_cr1(LlSpi spi, uint16_t set, uint16_t clear) {
    sim::Spi& m = model(spi);
    m.write_cr1(static_cast<uint16_t>((m.cr1() & ~clear) | set));
}

// Unlike update_cr1, this settles the simulation on every call, so the DMA enable and threshold
// setters need not do it themselves.
void update_cr2(LlSpi spi, uint16_t set, uint16_t clear) {
    sim::Spi& m = model(spi);
    m.write_cr2(static_cast<uint16_t>((m.cr2() & ~clear) | set));
    sim::settle();
}

} // namespace

extern "C" {

void ll_spi_configure(LlSpi spi, const LlSpiConfig* config) {
    sim::Spi& m = model(spi);
    const LlSpiRegisters v = ll_spi_encode(config, [&m] { return m.cr1(); }, [&m] { return m.cr2(); });
    if(ll_spi_divider(v.cr1) != config->clock_divider)
        std::fprintf(stderr, "sim: SPI clock divider %u is not one the peripheral has\n", config->clock_divider);
    m.write_cr2(static_cast<uint16_t>(v.cr2));
    m.write_cr1(static_cast<uint16_t>(v.cr1));
}

// Clearing CR1 first switches the peripheral off before CR2 returns to its reset value.
void ll_spi_deinit(LlSpi spi) {
    model(spi).write_cr1(0);
    model(spi).write_cr2(CR2_RESET);
}

void ll_spi_set_rx_threshold_8bit(LlSpi spi, bool quarter) {
    update_cr2(spi, quarter ? CR2_FRXTH : 0, quarter ? 0 : CR2_FRXTH);
}

void ll_spi_enable(LlSpi spi) {
    update_cr1(spi, CR1_SPE, 0);
    sim::settle();
}

void ll_spi_disable(LlSpi spi) {
    update_cr1(spi, 0, CR1_SPE);
}

bool ll_spi_is_enabled(LlSpi spi) {
    return model(spi).cr1() & CR1_SPE;
}

bool ll_spi_is_txe(LlSpi spi) {
    sim::Spi& m = model(spi);
    const uint16_t sr = m.sr();
    return polled_status(m, sr, !(sr & SR_TXE)) & SR_TXE;
}

bool ll_spi_is_rxne(LlSpi spi) {
    sim::Spi& m = model(spi);
    const uint16_t sr = m.sr();
    return polled_status(m, sr, !(sr & SR_RXNE)) & SR_RXNE;
}

bool ll_spi_is_busy(LlSpi spi) {
    sim::Spi& m = model(spi);
    const uint16_t sr = m.sr();
    return polled_status(m, sr, sr & SR_BSY) & SR_BSY;
}

bool ll_spi_is_overrun(LlSpi spi) {
    return model(spi).sr() & SR_OVR;
}

uint32_t ll_spi_tx_fifo_level(LlSpi spi) {
    sim::Spi& m = model(spi);
    const uint16_t sr = m.sr();
    return (polled_status(m, sr, (sr >> SR_FTLVL_SHIFT) & 3) >> SR_FTLVL_SHIFT) & 3;
}

uint32_t ll_spi_rx_fifo_level(LlSpi spi) {
    // A plain look: unlike the transmit level, reading this does not move the simulation on, so a
    // loop on it alone makes no progress.
    return (model(spi).sr() >> SR_FRLVL_SHIFT) & 3;
}

uint32_t ll_spi_read_status(LlSpi spi) {
    return model(spi).sr();
}

void ll_spi_write8(LlSpi spi, uint8_t data) {
    model(spi).write_dr(data);
    sim::settle();
}

uint8_t ll_spi_read8(LlSpi spi) {
    return model(spi).read_dr();
}

uintptr_t ll_spi_data_address(LlSpi spi) {
    return model(spi).data_address();
}

void ll_spi_enable_dma_tx(LlSpi spi) {
    update_cr2(spi, CR2_TXDMAEN, 0);
}

void ll_spi_disable_dma_tx(LlSpi spi) {
    update_cr2(spi, 0, CR2_TXDMAEN);
}

bool ll_spi_is_enabled_dma_tx(LlSpi spi) {
    return model(spi).cr2() & CR2_TXDMAEN;
}

void ll_spi_enable_dma_rx(LlSpi spi) {
    update_cr2(spi, CR2_RXDMAEN, 0);
}

void ll_spi_disable_dma_rx(LlSpi spi) {
    update_cr2(spi, 0, CR2_RXDMAEN);
}

bool ll_spi_is_enabled_dma_rx(LlSpi spi) {
    return model(spi).cr2() & CR2_RXDMAEN;
}

} // extern "C"
