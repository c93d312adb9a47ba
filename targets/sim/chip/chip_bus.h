// The SPI peripherals (the DMA controllers, their request multiplexer and the I2C controllers
// are still described in their front door).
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
