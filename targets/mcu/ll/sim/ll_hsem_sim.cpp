// The hardware semaphores, backed by the semaphore model; this side is CPU1.
#include "hsem.h"
#include "ll/ll_hsem.h"
#include "vcpu.h"

extern "C" {

bool ll_hsem_1step_lock(uint32_t semaphore) {
    if(sim::hsem::lock(semaphore, LL_HSEM_COREID_CPU1, 0)) return true;
    // Taken by the other core: the wait around this read must let time move.
    vcpu::poll_wait(sim::hsem::kTakenPollCycles);
    return false;
}

void ll_hsem_release(uint32_t semaphore, uint32_t process) {
    sim::hsem::release(semaphore, LL_HSEM_COREID_CPU1, process);
}

bool ll_hsem_is_locked(uint32_t semaphore) {
    return sim::hsem::is_locked(semaphore);
}

} // extern "C"
