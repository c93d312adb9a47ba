// The GPIO ports, the extended interrupt and event controller and the system configuration.
#pragma once

#include "registers.h"

namespace chip::gpio {
// Out of reset every pin is analog but the debug port's (PA13-PA15, PB3-PB4 in their
// alternate function, with their pulls and speeds); port E has only PE0-PE4, port H only
// PH0, PH1 and PH3.
template <uint32_t Moder, uint32_t Ospeedr, uint32_t Pupdr> struct Layout {
    static constexpr Register MODER{"MODER", 0x00, Moder};
    static constexpr Register OTYPER{"OTYPER", 0x04};
    static constexpr Register OSPEEDR{"OSPEEDR", 0x08, Ospeedr};
    static constexpr Register PUPDR{"PUPDR", 0x0C, Pupdr};
    static constexpr Register IDR{"IDR", 0x10, 0, 0};
    static constexpr Register ODR{"ODR", 0x14};
    static constexpr Register BSRR{"BSRR", 0x18};
    static constexpr Register LCKR{"LCKR", 0x1C};
    static constexpr Register AFRL{"AFRL", 0x20};
    static constexpr Register AFRH{"AFRH", 0x24};
    static constexpr Register BRR{"BRR", 0x28};
    static constexpr const Register* kRegisters[] = {&MODER, &OTYPER, &OSPEEDR, &PUPDR, &IDR, &ODR,
                                                     &BSRR,  &LCKR,   &AFRL,    &AFRH,  &BRR};
};
using PortA = Layout<0xABFFFFFFu, 0x0C000000u, 0x64000000u>;
using PortB = Layout<0xFFFFFEBFu, 0x000000C0u, 0x00000100u>;
using PortC = Layout<0xFFFFFFFFu, 0, 0>;
using PortE = Layout<0x000003FFu, 0, 0>;
using PortH = Layout<0x000000CFu, 0, 0>;
// Every port has the same offsets: the front door decodes by port A's.
using Regs = PortA;

inline constexpr uint32_t kBase = 0x48000000u, kStride = 0x400u;
inline constexpr Block kGpioA{"GPIOA", kBase + 0 * kStride, 0x400, PortA::kRegisters};
inline constexpr Block kGpioB{"GPIOB", kBase + 1 * kStride, 0x400, PortB::kRegisters};
inline constexpr Block kGpioC{"GPIOC", kBase + 2 * kStride, 0x400, PortC::kRegisters};
inline constexpr Block kGpioD{"GPIOD", kBase + 3 * kStride, 0x400, PortC::kRegisters};
inline constexpr Block kGpioE{"GPIOE", kBase + 4 * kStride, 0x400, PortE::kRegisters};
inline constexpr Block kGpioH{"GPIOH", kBase + 7 * kStride, 0x400, PortH::kRegisters};
} // namespace chip::gpio

namespace chip::exti {
// Lines 0-31 in the first register set, 32-63 in the second (0x20 above for the triggers,
// 0x10 above for the masks).
inline constexpr Register RTSR1{"RTSR1", 0x00}, FTSR1{"FTSR1", 0x04}, SWIER1{"SWIER1", 0x08}, PR1{"PR1", 0x0C};
inline constexpr Register RTSR2{"RTSR2", 0x20}, FTSR2{"FTSR2", 0x24}, SWIER2{"SWIER2", 0x28}, PR2{"PR2", 0x2C};
inline constexpr Register C1IMR1{"C1IMR1", 0x80, 0x7FC00000u}, C1EMR1{"C1EMR1", 0x84};
inline constexpr Register C1IMR2{"C1IMR2", 0x90, 0x0001FCFDu}, C1EMR2{"C1EMR2", 0x94};
inline constexpr Register C2IMR1{"C2IMR1", 0xC0, 0x7FC00000u}, C2EMR1{"C2EMR1", 0xC4};
inline constexpr Field kC2emr2[] = {{"EM41", 9, 1}};
inline constexpr Register C2IMR2{"C2IMR2", 0xD0, 0x0001FCFDu}, C2EMR2{"C2EMR2", 0xD4, 0, ~0u, kC2emr2};

inline constexpr const Register* kRegisters[] = {&RTSR1,  &FTSR1,  &SWIER1, &PR1,    &RTSR2,  &FTSR2,
                                                 &SWIER2, &PR2,    &C1IMR1, &C1EMR1, &C1IMR2, &C1EMR2,
                                                 &C2IMR1, &C2EMR1, &C2IMR2, &C2EMR2};
inline constexpr Block kBlock{"EXTI", 0x58000800u, 0x400, kRegisters};
} // namespace chip::exti

namespace chip::syscfg {
inline constexpr Field kCfgr1[] = {{"FPU_IE", 26, 6}};

inline constexpr Register MEMRMP{"MEMRMP", 0x00, 0, 0};
// The FPU's interrupts enabled, the I/O analog switch booster off.
inline constexpr Register CFGR1{"CFGR1", 0x04, 0x7C000001u, ~0u, kCfgr1};
// Four lines each, one 3-bit port field per line in 4 bits.
inline constexpr Register EXTICR{"EXTICR{n}", 0x08, 0, ~0u, {}, 4, 4, 1};
inline constexpr Register SCSR{"SCSR", 0x18, 0, 0};

inline constexpr const Register* kRegisters[] = {&MEMRMP, &CFGR1, &EXTICR, &SCSR};
inline constexpr Block kBlock{"SYSCFG", 0x40010000u, 0x400, kRegisters, "SYSCFG_VREFBUF"};
} // namespace chip::syscfg
