// The flash controller, with the option registers it loads from the option bytes at boot.
#pragma once

#include "registers.h"

namespace chip::flash {
inline constexpr Field kAcr[] = {{"LATENCY", 0, 3}};
inline constexpr Field kSrrvr[] = {{"SBRSA", 18, 5}, {"SNBRSA", 25, 5}}; // SRAM2a and SRAM2b secure starts, 1 KB units

inline constexpr Register ACR{"ACR", 0x000, 0x00000600u, ~0u, kAcr}; // the caches on
inline constexpr Register KEYR{"KEYR", 0x008};
inline constexpr Register OPTKEYR{"OPTKEYR", 0x00C};
inline constexpr Register SR{"SR", 0x010};
inline constexpr Register CR{"CR", 0x014, 0xC0000000u}; // both locks set
inline constexpr Register ECCR{"ECCR", 0x018};
// Loaded from the option bytes: their reset values are those of erased option bytes.
inline constexpr Register OPTR{"OPTR", 0x020, 0x10708000u};
inline constexpr Register PCROP1ASR{"PCROP1ASR", 0x024, 0xFFFFFE00u};
inline constexpr Register PCROP1AER{"PCROP1AER", 0x028, 0x7FFFFE00u};
inline constexpr Register WRP1AR{"WRP1AR", 0x02C, 0xFF00FF00u};
inline constexpr Register WRP1BR{"WRP1BR", 0x030, 0xFF00FF00u};
inline constexpr Register PCROP1BSR{"PCROP1BSR", 0x034, 0xFFFFFE00u};
inline constexpr Register PCROP1BER{"PCROP1BER", 0x038, 0xFFFFFE00u};
inline constexpr Register IPCCBR{"IPCCBR", 0x03C, 0xFFFFC000u};
inline constexpr Register SFR{"SFR", 0x080, 0xFFFFEE00u};
inline constexpr Register SRRVR{"SRRVR", 0x084, 0x01000000u, ~0u, kSrrvr};

inline constexpr const Register* kRegisters[] = {&ACR,       &KEYR,      &OPTKEYR, &SR,     &CR,
                                                 &ECCR,      &OPTR,      &PCROP1ASR, &PCROP1AER, &WRP1AR,
                                                 &WRP1BR,    &PCROP1BSR, &PCROP1BER, &IPCCBR, &SFR,
                                                 &SRRVR};
inline constexpr Block kBlock{"FLASH", 0x58004000u, 0x400, kRegisters, "Flash"};
} // namespace chip::flash
