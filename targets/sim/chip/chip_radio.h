// The two cores' mailbox (IPCC, CPU1's side) and the hardware semaphores.
#pragma once

#include "registers.h"

namespace chip::ipcc {
inline constexpr Field kCr[] = {{"RXOIE", 0, 1}, {"TXFIE", 16, 1}};
// Six channels: occupied (receive) masks and clears in the low half, free (transmit) masks
// and sets in the high half.
inline constexpr Field kMr[] = {{"CH1OM", 0, 1}, {"CH1FM", 16, 1}};
inline constexpr Field kScr[] = {{"CH1C", 0, 1}, {"CH1S", 16, 1}};

inline constexpr Register C1CR{"C1CR", 0x000, 0, 0x00010001u, kCr};
inline constexpr Register C1MR{"C1MR", 0x004, 0x003F003Fu, 0x003F003Fu, kMr}; // every channel masked
inline constexpr Register C1SCR{"C1SCR", 0x008, 0, ~0u, kScr};
inline constexpr Register C1TOC2SR{"C1TOC2SR", 0x00C, 0, 0};
inline constexpr Register C2TOC1SR{"C2TOC1SR", 0x01C, 0, 0};

inline constexpr const Register* kRegisters[] = {&C1CR, &C1MR, &C1SCR, &C1TOC2SR, &C2TOC1SR};
inline constexpr Block kBlock{"IPCC", 0x58000C00u, 0x400, kRegisters};
} // namespace chip::ipcc

namespace chip::hsem {
inline constexpr Field kR[] = {{"PROCID", 0, 8}, {"COREID", 8, 4}, {"LOCK", 31, 1}};

// R: the two-step lock and the release; RLR: the one-step lock by reading.
inline constexpr Register R{"R{n}", 0x000, 0, ~0u, kR, 32};
inline constexpr Register RLR{"RLR{n}", 0x080, 0, 0, kR, 32};
inline constexpr Register C1IER{"C1IER0", 0x100};
inline constexpr Register C1ICR{"C1ICR", 0x104};
inline constexpr Register C1ISR{"C1ISR", 0x108, 0, 0};
inline constexpr Register C1MISR{"C1MISR", 0x10C, 0, 0};

inline constexpr const Register* kRegisters[] = {&R, &RLR, &C1IER, &C1ICR, &C1ISR, &C1MISR};
inline constexpr Block kBlock{"HSEM", 0x58001400u, 0x400, kRegisters};
} // namespace chip::hsem
