// The hardware semaphores; this side is CPU1.
#include "ll/ll_hsem.h"
#include "ll_regs.h"

namespace {
constexpr uint32_t kCpu1 = LL_HSEM_COREID_CPU1 << hsem::R_COREID_POS;
}

extern "C" {

bool ll_hsem_1step_lock(uint32_t semaphore) {
    // The read takes a free semaphore for the reading core with process 0; it reads back as
    // exactly that when the lock succeeded.
    return reg::read(hsem::RLR0 + 4u * semaphore) == (hsem::R_LOCK | kCpu1);
}

void ll_hsem_release(uint32_t semaphore, uint32_t process) {
    // Released by writing the holder's core and process ids with LOCK clear.
    reg::write(hsem::R0 + 4u * semaphore, kCpu1 | (process & 0xFFu));
}

bool ll_hsem_is_locked(uint32_t semaphore) {
    return reg::any(hsem::R0 + 4u * semaphore, hsem::R_LOCK);
}

} // extern "C"
