// The serial ports USART1 and LPUART1 (one layout; the LPUART lacks the synchronous, smart-card,
// IrDA and LIN features, whose bits are reserved there).
#pragma once

#include "registers.h"

namespace chip::usart {
inline constexpr Field kCr1[] = {{"UE", 0, 1}, {"RE", 2, 1}, {"TE", 3, 1}, {"PCE", 10, 1}, {"M0", 12, 1},
                                 {"M1", 28, 1}, {"FIFOEN", 29, 1}};
inline constexpr Field kCr2[] = {{"STOP", 12, 2}};
inline constexpr Field kCr3[] = {{"EIE", 0, 1}};
inline constexpr Field kIsr[] = {{"TC", 6, 1}, {"TXE", 7, 1}, {"TEACK", 21, 1}, {"REACK", 22, 1}};
inline constexpr Field kPresc[] = {{"PRESCALER", 0, 4}};

inline constexpr Register CR1{"CR1", 0x00, 0, ~0u, kCr1};
inline constexpr Register CR2{"CR2", 0x04, 0, ~0u, kCr2};
inline constexpr Register CR3{"CR3", 0x08, 0, ~0u, kCr3};
inline constexpr Register BRR{"BRR", 0x0C};
inline constexpr Register ISR{"ISR", 0x1C, 0x000000C0u, 0, kIsr};
inline constexpr Register ICR{"ICR", 0x20};
inline constexpr Register RDR{"RDR", 0x24, 0, 0};
inline constexpr Register TDR{"TDR", 0x28};
inline constexpr Register PRESC{"PRESC", 0x2C, 0, 0xFu, kPresc};

inline constexpr const Register* kRegisters[] = {&CR1, &CR2, &CR3, &BRR, &ISR, &ICR, &RDR, &TDR, &PRESC};
inline constexpr Block kUsart1{"USART1", 0x40013800u, 0x400, kRegisters};
inline constexpr Block kLpuart1{"LPUART1", 0x40008000u, 0x400, kRegisters};
} // namespace chip::usart
