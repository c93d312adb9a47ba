// Hardware semaphores shared by the two cores.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LL_HSEM_COUNT 32u
// Core ids as the semaphores record them.
#define LL_HSEM_COREID_CPU1 4u
#define LL_HSEM_COREID_CPU2 8u

// One-step lock: reading the lock register takes a free semaphore for this core (process 0).
// True when the semaphore now reads as locked by this core.
bool ll_hsem_1step_lock(uint32_t semaphore);
// Releases a semaphore this core holds with process id `process`.
void ll_hsem_release(uint32_t semaphore, uint32_t process);
bool ll_hsem_is_locked(uint32_t semaphore);

#ifdef __cplusplus
}
#endif
