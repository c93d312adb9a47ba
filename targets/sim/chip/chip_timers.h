// The RTC with its backup registers, LPTIM1 and the timers TIM16 and TIM17.
#pragma once

#include "registers.h"

namespace chip::rtc {
// Each entry is name, lowest bit, width, so OSEL at 21 with width 2 has the mask 0x00600000.
inline constexpr Field kCr[] = {{"BYPSHAD", 5, 1}, {"FMT", 6, 1}, {"POL", 20, 1}, {"OSEL", 21, 2}};
inline constexpr Field kIsr[] = {{"INITS", 4, 1}, {"RSF", 5, 1}, {"INITF", 6, 1}, {"INIT", 7, 1}};
inline constexpr Field kPrer[] = {{"PREDIV_S", 0, 15}, {"PREDIV_A", 16, 7}};
inline constexpr Field kOr[] = {{"RTC_ALARM_TYPE", 0, 1}};

inline constexpr Register TR{"TR", 0x00};
inline constexpr Register DR{"DR", 0x04, 0x00002101u}; // 2000-01-01, a Monday
inline constexpr Register CR{"CR", 0x08, 0, ~0u, kCr};
// The alarms' and the wake-up timer's write flags are set out of reset.
inline constexpr Register ISR{"ISR", 0x0C, 0x00000007u, ~0u, kIsr};
// The reset value holds PREDIV_A = 127 and PREDIV_S = 255; each divides by one more than its
// value, so 128 * 256 = 32768 turns a 32.768 kHz clock into one tick a second.
inline constexpr Register PRER{"PRER", 0x10, 0x007F00FFu, ~0u, kPrer};
inline constexpr Register WPR{"WPR", 0x24};
inline constexpr Register OR{"OR", 0x4C, 0, ~0u, kOr};
// Twenty words at the default stride of 4, the last at 0x50 + 19 * 4 = 0x9C; find(0x54) returns
// this entry with index 1.
inline constexpr Register BKPR{"BKP{n}R", 0x50, 0, ~0u, {}, 20};

// Block::find sees only what is listed here, so a new register needs an entry as well as its
// definition.
inline constexpr const Register* kRegisters[] = {&TR, &DR, &CR, &ISR, &PRER, &WPR, &OR, &BKPR};
inline constexpr Block kBlock{"RTC", 0x40002800u, 0x400, kRegisters};
} // namespace chip::rtc

namespace chip::lptim {
inline constexpr Field kIsr[] = {{"CMPM", 0, 1}, {"ARRM", 1, 1}, {"CMPOK", 3, 1}, {"ARROK", 4, 1}};
inline constexpr Field kIer[] = {{"CMPMIE", 0, 1}};
inline constexpr Field kCr[] = {{"ENABLE", 0, 1}, {"SNGSTRT", 1, 1}};

// A writable mask of 0 means that no write changes these flags; the model computes them.
inline constexpr Register ISR{"ISR", 0x00, 0, 0, kIsr};
inline constexpr Register ICR{"ICR", 0x04};
inline constexpr Register IER{"IER", 0x08, 0, ~0u, kIer};
inline constexpr Register CFGR{"CFGR", 0x0C};
inline constexpr Register CR{"CR", 0x10, 0, ~0u, kCr};
// Writes change only the low 16 bits.
inline constexpr Register CMP{"CMP", 0x14, 0, 0xFFFFu};
inline constexpr Register ARR{"ARR", 0x18, 0x00000001u, 0xFFFFu};
inline constexpr Register CNT{"CNT", 0x1C, 0, 0};

inline constexpr const Register* kRegisters[] = {&ISR, &ICR, &IER, &CFGR, &CR, &CMP, &ARR, &CNT};
inline constexpr Block kBlock{"LPTIM1", 0x40007C00u, 0x400, kRegisters};
} // namespace chip::lptim

namespace chip::tim {
inline constexpr Field kCr1[] = {{"CEN", 0, 1}};
// OC1M is split: bits 6:4 and bit 16.
inline constexpr Field kCcmr1[] = {{"OC1FE", 2, 1}, {"OC1PE", 3, 1}, {"OC1M", 4, 3}, {"OC1M_3", 16, 1}};
inline constexpr Field kCcer[] = {{"CC1E", 0, 1}};
inline constexpr Field kBdtr[] = {{"MOE", 15, 1}};

inline constexpr Register CR1{"CR1", 0x00, 0, ~0u, kCr1};
inline constexpr Register CR2{"CR2", 0x04};
inline constexpr Register DIER{"DIER", 0x0C};
inline constexpr Register SR{"SR", 0x10};
inline constexpr Register EGR{"EGR", 0x14};
// The OC1M mask is 0x70 and leaves out bit 16, so the whole mode is OC1M | OC1M_3 << 3.
inline constexpr Register CCMR1{"CCMR1", 0x18, 0, ~0u, kCcmr1};
inline constexpr Register CCER{"CCER", 0x20, 0, ~0u, kCcer};
inline constexpr Register CNT{"CNT", 0x24};
inline constexpr Register PSC{"PSC", 0x28, 0, 0xFFFFu};
inline constexpr Register ARR{"ARR", 0x2C, 0xFFFFu, 0xFFFFu};
inline constexpr Register RCR{"RCR", 0x30};
inline constexpr Register CCR1{"CCR1", 0x34, 0, 0xFFFFu};
inline constexpr Register BDTR{"BDTR", 0x44, 0, ~0u, kBdtr};
inline constexpr Register OR1{"OR1", 0x50};

// Both timers share this list, so a changed offset, reset value or mask applies to TIM16 and TIM17
// alike.
inline constexpr const Register* kRegisters[] = {&CR1, &CR2, &DIER, &SR,  &EGR,  &CCMR1, &CCER,
                                                 &CNT, &PSC, &ARR,  &RCR, &CCR1, &BDTR,  &OR1};
inline constexpr Block kTim16{"TIM16", 0x40014400u, 0x400, kRegisters};
// Starts where TIM16's 0x400 bytes end; CCR1 is at 0x40014434 there and at 0x40014834 here.
inline constexpr Block kTim17{"TIM17", 0x40014800u, 0x400, kRegisters};
} // namespace chip::tim
