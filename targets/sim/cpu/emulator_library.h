// The CPU emulator and disassembler libraries are opened at their first use (see
// emulator_library.cpp); a run of the image opens them at its start, so that a missing
// library is one clear line before anything runs.
#pragma once

#include <string>

namespace sim::cpu {

// Opens both libraries; false with the reason.
bool load_emulator_libraries(std::string& error);
// A symbol of the CPU emulator library (null when the library or the symbol is missing).
void* emulator_symbol(const char* name);

} // namespace sim::cpu
