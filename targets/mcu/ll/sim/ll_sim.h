// Host-side controls of the simulated registers behind the low-level layer (for the
// simulator and tests; never used by firmware code).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ll_sim {

// The RTC backup registers (backed by the RTC model; writes bypass the write protection).
void set_backup_register(uint32_t index, uint32_t value);
uint32_t backup_register(uint32_t index);
void set_secure_sram(uint32_t sbrsa_kb, uint32_t snbrsa_kb);
// Tickless idle: how often LPTIM1 was started for a sleep, and its longest period.
uint32_t lptim_single_shots();
uint32_t lptim_longest_autoreload();
// Where the serial ports write (standard output by default; null drops the bytes).
void set_console(std::FILE* file);
// Light sequences the firmware showed, oldest first (until the lights module lands).
const std::vector<std::string>& light_sequences();

} // namespace ll_sim
