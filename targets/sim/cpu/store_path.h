// Stores to RAM without the emulator library's per-store lock set (see store_path.cpp).
#pragma once

namespace sim::cpu {

// True when the library in use is the version whose lock set is skipped.
bool stores_without_page_locks();

} // namespace sim::cpu
