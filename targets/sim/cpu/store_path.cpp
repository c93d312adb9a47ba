// Stores to RAM without the lock set of libunicorn 2.0.1.
//
// That version never marks RAM dirty, so every store to RAM takes the check for translated
// code on the written page (kept as it is: a store into code still invalidates it). Around
// that check it builds the set of page locks of a multi-threaded emulator: a balanced tree
// allocated, filled and freed again for each store, which costs more than the rest of the
// store together. The library runs one thread and nothing in that build reads the set (its
// users, the store check and the range invalidations, pass it on to nothing but the unlock),
// so for that version the set is a token that is never allocated. These definitions take
// the library's own through dynamic linking (the executable exports them for the library it
// opens); any other version gets the library's own.
#include "store_path.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unicorn/unicorn.h>

#include "emulator_library.h"

struct uc_struct;
struct page_collection;

namespace {

struct PageLocks {
    using Lock = page_collection* (*)(uc_struct*, uint64_t, uint64_t);
    using Unlock = void (*)(page_collection*);
    Lock lock = nullptr;
    Unlock unlock = nullptr;
    bool token = false;

    PageLocks() {
        unsigned major = 0, minor = 0;
        const unsigned version = uc_version(&major, &minor);
        token = major == 2 && minor == 0 && ((version >> 8) & 0xFFu) == 1;
        lock = reinterpret_cast<Lock>(sim::cpu::emulator_symbol("page_collection_lock_arm"));
        unlock = reinterpret_cast<Unlock>(sim::cpu::emulator_symbol("page_collection_unlock_arm"));
        if(!token && (!lock || !unlock)) {
            std::fprintf(stderr, "sim: the CPU emulator library lacks its page locks\n");
            std::abort();
        }
    }
};

const PageLocks& page_locks() {
    static const PageLocks locks;
    return locks;
}

// Never read: only its address is handed out.
char token_set;

} // namespace

extern "C" {

__attribute__((visibility("default"))) page_collection* page_collection_lock_arm(uc_struct* uc, uint64_t start,
                                                                                 uint64_t end) {
    const PageLocks& locks = page_locks();
    if(locks.token) return reinterpret_cast<page_collection*>(&token_set);
    return locks.lock(uc, start, end);
}

__attribute__((visibility("default"))) void page_collection_unlock_arm(page_collection* set) {
    if(set == reinterpret_cast<page_collection*>(&token_set)) return;
    page_locks().unlock(set);
}

} // extern "C"

namespace sim::cpu {

bool stores_without_page_locks() {
    return page_locks().token;
}

} // namespace sim::cpu
