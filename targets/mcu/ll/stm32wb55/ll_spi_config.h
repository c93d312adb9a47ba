// A configuration as the SPI's CR1 and CR2 values, for both backends: the register backend
// writes them on the bus, the simulated one hands them to the model. The peripheral's own
// rules (what a setting does, what it refuses) are the model's; this is only the encoding.
#pragma once

#include "ll/ll_spi.h"
#include "ll_regs.h"

struct LlSpiRegisters {
    uint32_t cr1, cr2;
};

// `cr1` and `cr2` read the registers as they are (SPE, the DMA enables and the threshold are
// kept), each once and in this order.
template <typename ReadCr1, typename ReadCr2>
inline LlSpiRegisters ll_spi_encode(const LlSpiConfig* config, ReadCr1 read_cr1, ReadCr2 read_cr2) {
    uint32_t br = 0;
    while(br < 7 && (2u << br) < config->clock_divider) br++;
    uint32_t cr1 = read_cr1() & spi::CR1_SPE;
    if(config->clock_phase) cr1 |= spi::CR1_CPHA;
    if(config->clock_polarity) cr1 |= spi::CR1_CPOL;
    // A master with software slave select keeps its internal NSS high, or it faults (MODF).
    if(config->role == LlSpiRoleMaster) cr1 |= spi::CR1_MSTR | spi::CR1_SSI;
    cr1 |= br << spi::CR1_BR_POS;
    if(config->bit_order == LlSpiBitOrderLsbFirst) cr1 |= spi::CR1_LSBFIRST;
    if(config->nss == LlSpiNssSoft) cr1 |= spi::CR1_SSM;
    if(config->direction == LlSpiDirectionRxOnly) cr1 |= spi::CR1_RXONLY;
    if(config->crc) cr1 |= spi::CR1_CRCEN;
    uint32_t cr2 = read_cr2() & (spi::CR2_RXDMAEN | spi::CR2_TXDMAEN | spi::CR2_FRXTH);
    cr2 |= ((config->data_bits - 1u) & 0xFu) << spi::CR2_DS_POS;
    if(config->nss == LlSpiNssHardOutput) cr2 |= spi::CR2_SSOE;
    return {cr1, cr2};
}

// The divider CR1 gives, to tell whether it is the one asked for.
inline uint32_t ll_spi_divider(uint32_t cr1) {
    return 2u << ((cr1 >> spi::CR1_BR_POS) & 7u);
}
