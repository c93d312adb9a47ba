// The Cortex-M4's own registers in the private peripheral bus: system control block,
// interrupt controller, SysTick, MPU and the debug/trace blocks (ARMv7-M architecture).
#pragma once

#include <stdint.h>

namespace cortex {

inline volatile uint32_t& reg(uint32_t address) {
    return *reinterpret_cast<volatile uint32_t*>(static_cast<uintptr_t>(address));
}
inline volatile uint8_t& reg8(uint32_t address) {
    return *reinterpret_cast<volatile uint8_t*>(static_cast<uintptr_t>(address));
}

// Interrupt controller: one bit per interrupt in each set/clear word, one byte of priority.
constexpr uint32_t kNvicIser = 0xE000E100u;
constexpr uint32_t kNvicIcer = 0xE000E180u;
constexpr uint32_t kNvicIspr = 0xE000E200u;
constexpr uint32_t kNvicIcpr = 0xE000E280u;
constexpr uint32_t kNvicIpr = 0xE000E400u;

// SysTick.
constexpr uint32_t kSysTickCsr = 0xE000E010u;
constexpr uint32_t kSysTickRvr = 0xE000E014u;
constexpr uint32_t kSysTickCvr = 0xE000E018u;
constexpr uint32_t kSysTickEnable = 1u << 0;
constexpr uint32_t kSysTickTickInt = 1u << 1;
constexpr uint32_t kSysTickClkSourceCore = 1u << 2;

// System control block.
constexpr uint32_t kScbIcsr = 0xE000ED04u;
constexpr uint32_t kIcsrPendSvSet = 1u << 28;
constexpr uint32_t kIcsrPendSvClr = 1u << 27;
constexpr uint32_t kIcsrPendStSet = 1u << 26;
constexpr uint32_t kIcsrPendStClr = 1u << 25;
constexpr uint32_t kScbVtor = 0xE000ED08u;
constexpr uint32_t kScbAircr = 0xE000ED0Cu;
constexpr uint32_t kAircrVectKey = 0x05FAu << 16;
constexpr uint32_t kAircrPriGroup = 7u << 8;
constexpr uint32_t kAircrSysResetReq = 1u << 2;
constexpr uint32_t kScbShpr = 0xE000ED18u; // byte n: priority of exception n + 4
constexpr uint32_t kScbShcsr = 0xE000ED24u;
constexpr uint32_t kShcsrMemFaultEna = 1u << 16; // bus fault 17, usage fault 18
constexpr uint32_t kScbCfsr = 0xE000ED28u;
constexpr uint32_t kCfsrMStkErr = 1u << 4;
constexpr uint32_t kCfsrMmarValid = 1u << 7;
constexpr uint32_t kScbMmfar = 0xE000ED34u;
constexpr uint32_t kScbCpacr = 0xE000ED88u;
constexpr uint32_t kCpacrCp10Cp11Full = 0xFu << 20;

// Memory protection unit (PMSAv7).
constexpr uint32_t kMpuCtrl = 0xE000ED94u;
constexpr uint32_t kMpuCtrlEnable = 1u << 0;
constexpr uint32_t kMpuCtrlPrivDefEna = 1u << 2;
constexpr uint32_t kMpuRnr = 0xE000ED98u;
constexpr uint32_t kMpuRbar = 0xE000ED9Cu;
constexpr uint32_t kMpuRasr = 0xE000EDA0u;
constexpr uint32_t kRasrEnable = 1u << 0;
constexpr uint32_t kRasrSizeShift = 1;
constexpr uint32_t kRasrB = 1u << 16;
constexpr uint32_t kRasrC = 1u << 17;
constexpr uint32_t kRasrS = 1u << 18;
constexpr uint32_t kRasrApShift = 24;
constexpr uint32_t kApNoAccess = 0u;
constexpr uint32_t kApReadOnly = 6u; // privileged and unprivileged read-only

// Debug: halting control and the trace enable that gates the cycle counter.
constexpr uint32_t kDhcsr = 0xE000EDF0u;
constexpr uint32_t kDhcsrCDebugEn = 1u << 0;
constexpr uint32_t kDemcr = 0xE000EDFCu;
constexpr uint32_t kDemcrTrcEna = 1u << 24;
constexpr uint32_t kDwtCtrl = 0xE0001000u;
constexpr uint32_t kDwtCtrlCycCntEna = 1u << 0;
constexpr uint32_t kDwtCyccnt = 0xE0001004u;

// Interrupt priorities live in the upper bits of each byte: the STM32WB55 implements four.
constexpr uint32_t kPriorityShift = 4;

inline void dsb() {
    __asm volatile("dsb" ::: "memory");
}
inline void isb() {
    __asm volatile("isb" ::: "memory");
}

} // namespace cortex
