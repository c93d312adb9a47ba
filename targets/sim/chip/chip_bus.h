// The SPI peripherals, the DMA controllers with their request multiplexer, and the I2C
// controllers.
#pragma once

#include "registers.h"

namespace chip::spi {
inline constexpr Field kCr1[] = {{"CPHA", 0, 1},     {"CPOL", 1, 1}, {"MSTR", 2, 1},   {"BR", 3, 3},
                                 {"SPE", 6, 1},      {"LSBFIRST", 7, 1}, {"SSI", 8, 1}, {"SSM", 9, 1},
                                 {"RXONLY", 10, 1},  {"CRCEN", 13, 1}};
inline constexpr Field kCr2[] = {{"RXDMAEN", 0, 1}, {"TXDMAEN", 1, 1}, {"SSOE", 2, 1}, {"DS", 8, 4}, {"FRXTH", 12, 1}};
inline constexpr Field kSr[] = {{"RXNE", 0, 1}, {"TXE", 1, 1}, {"MODF", 5, 1}, {"OVR", 6, 1},
                                {"BSY", 7, 1},  {"FRLVL", 9, 2}, {"FTLVL", 11, 2}};

// 16-bit registers on 32-bit slots.
inline constexpr Register CR1{"CR1", 0x00, 0, 0xFFFFu, kCr1};
inline constexpr Register CR2{"CR2", 0x04, 0x0700u, 0x7FFFu, kCr2}; // 8-bit frames
inline constexpr Register SR{"SR", 0x08, 0x0002u, 0, kSr};
inline constexpr Register DR{"DR", 0x0C};
inline constexpr Register CRCPR{"CRCPR", 0x10, 0x0007u};

inline constexpr const Register* kRegisters[] = {&CR1, &CR2, &SR, &DR, &CRCPR};
inline constexpr Block kSpi1{"SPI1", 0x40013000u, 0x400, kRegisters};
inline constexpr Block kSpi2{"SPI2", 0x40003800u, 0x400, kRegisters};
} // namespace chip::spi

namespace chip::dma {
// Channels 1-7: CCRn at 0x08 + 0x14 (n - 1), then CNDTRn, CPARn and CMARn.
inline constexpr uint32_t kChannels = 7, kChannelStride = 0x14;
inline constexpr Register ISR{"ISR", 0x00, 0, 0};
inline constexpr Register IFCR{"IFCR", 0x04};
inline constexpr Register CCR{"CCR{n}", 0x08, 0, ~0u, {}, kChannels, kChannelStride, 1};
inline constexpr Register CNDTR{"CNDTR{n}", 0x0C, 0, 0xFFFFu, {}, kChannels, kChannelStride, 1};
inline constexpr Register CPAR{"CPAR{n}", 0x10, 0, ~0u, {}, kChannels, kChannelStride, 1};
inline constexpr Register CMAR{"CMAR{n}", 0x14, 0, ~0u, {}, kChannels, kChannelStride, 1};

inline constexpr const Register* kRegisters[] = {&ISR, &IFCR, &CCR, &CNDTR, &CPAR, &CMAR};
inline constexpr Block kDma1{"DMA1", 0x40020000u, 0x400, kRegisters};
inline constexpr Block kDma2{"DMA2", 0x40020400u, 0x400, kRegisters};
} // namespace chip::dma

namespace chip::dmamux {
// C0CR-C13CR: the requests of DMA1's channels 1-7, then DMA2's.
inline constexpr Field kCcr[] = {{"DMAREQ_ID", 0, 6}};
inline constexpr Register CCR{"C{n}CR", 0x00, 0, ~0u, kCcr, 14};
inline constexpr Register CSR{"CSR", 0x80, 0, 0};
inline constexpr Register CFR{"CFR", 0x84};
inline constexpr Register RGCR{"RG{n}CR", 0x100, 0, ~0u, {}, 4};
inline constexpr Register RGSR{"RGSR", 0x140, 0, 0};
inline constexpr Register RGCFR{"RGCFR", 0x144};

inline constexpr const Register* kRegisters[] = {&CCR, &CSR, &CFR, &RGCR, &RGSR, &RGCFR};
inline constexpr Block kBlock{"DMAMUX1", 0x40020800u, 0x400, kRegisters};
} // namespace chip::dmamux

namespace chip::i2c {
inline constexpr Field kCr1[] = {{"PE", 0, 1}, {"DNF", 8, 4}, {"ANFOFF", 12, 1}, {"NOSTRETCH", 17, 1}};
inline constexpr Field kCr2[] = {{"SADD", 0, 10},  {"RD_WRN", 10, 1},  {"ADD10", 11, 1},   {"HEAD10R", 12, 1},
                                 {"START", 13, 1}, {"STOP", 14, 1},    {"NACK", 15, 1},    {"NBYTES", 16, 8},
                                 {"RELOAD", 24, 1}, {"AUTOEND", 25, 1}};
inline constexpr Field kOar1[] = {{"OA1", 0, 10}, {"OA1EN", 15, 1}};
inline constexpr Field kIsr[] = {{"TCR", 7, 1}};
inline constexpr Field kIcr[] = {{"NACKCF", 4, 1}, {"STOPCF", 5, 1}};

inline constexpr Register CR1{"CR1", 0x00, 0, ~0u, kCr1};
inline constexpr Register CR2{"CR2", 0x04, 0, ~0u, kCr2};
inline constexpr Register OAR1{"OAR1", 0x08, 0, ~0u, kOar1};
inline constexpr Register OAR2{"OAR2", 0x0C};
inline constexpr Register TIMINGR{"TIMINGR", 0x10};
inline constexpr Register TIMEOUTR{"TIMEOUTR", 0x14};
inline constexpr Register ISR{"ISR", 0x18, 0x00000001u, ~0u, kIsr}; // TXE: the data register is empty
inline constexpr Register ICR{"ICR", 0x1C, 0, ~0u, kIcr};
inline constexpr Register RXDR{"RXDR", 0x24, 0, 0};
inline constexpr Register TXDR{"TXDR", 0x28};

inline constexpr const Register* kRegisters[] = {&CR1, &CR2, &OAR1, &OAR2, &TIMINGR, &TIMEOUTR,
                                                 &ISR, &ICR, &RXDR, &TXDR};
inline constexpr Block kI2c1{"I2C1", 0x40005400u, 0x400, kRegisters};
inline constexpr Block kI2c3{"I2C3", 0x40005C00u, 0x400, kRegisters};
} // namespace chip::i2c
