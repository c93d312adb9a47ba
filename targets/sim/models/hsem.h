// The 32 hardware semaphores shared by the two cores: each is free or held by a core id
// and a process id; only the holder releases it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace sim::hsem {

constexpr uint32_t kCount = 32;
constexpr uint32_t kCoreCpu1 = 4;
constexpr uint32_t kCoreCpu2 = 8;
// A one-step lock read of CPU1 that finds the semaphore taken lets this much time pass: the
// device's loop of read and yield around it (a figure of our own, about a context switch and
// a bus read; it only paces a wait the other core ends).
constexpr uint64_t kTakenPollCycles = 640; // 10 us at 64 MHz

// Takes a free semaphore; true when it is now held by (core, process).
bool lock(uint32_t semaphore, uint32_t core, uint32_t process);
// Releases it when (core, process) holds it; false otherwise.
bool release(uint32_t semaphore, uint32_t core, uint32_t process);
bool is_locked(uint32_t semaphore);
uint32_t owner_core(uint32_t semaphore); // 0 when free
void reset();
// A line per change of CPU1's semaphores ("hsem lock 2", "hsem release 7").
void set_observer(std::function<void(const std::string&)> observer);

} // namespace sim::hsem
