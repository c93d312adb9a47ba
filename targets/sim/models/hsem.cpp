/*
 * Keeps the table of semaphores, in which core 0 marks a free entry, so a holder needs a non-zero
 * core id. Locking and releasing compare both core and process, and an index out of range is
 * refused.
 */
#include "hsem.h"

#include <array>

namespace sim::hsem {

namespace {

struct Semaphore {
    uint32_t core = 0;
    uint32_t process = 0;
};

struct Model {
    std::array<Semaphore, kCount> semaphores{};
    std::function<void(const std::string&)> observer;

    void note(uint32_t core, const char* what, uint32_t semaphore) {
        if(observer && core == kCoreCpu1) observer(std::string("hsem ") + what + " " + std::to_string(semaphore));
    }
};

Model& model() {
    static Model m;
    return m;
}

} // namespace

// The holder may lock again and gets true with no second note; nothing is counted, so one release
// frees it. After (4, 0) takes semaphore 2, (4, 1) gets false.
bool lock(uint32_t semaphore, uint32_t core, uint32_t process) {
    if(semaphore >= kCount) return false;
    Semaphore& s = model().semaphores[semaphore];
    if(s.core == 0) {
        s = {core, process};
        model().note(core, "lock", semaphore);
    }
    return s.core == core && s.process == process;
}

bool release(uint32_t semaphore, uint32_t core, uint32_t process) {
    if(semaphore >= kCount) return false;
    Semaphore& s = model().semaphores[semaphore];
    if(s.core != core || s.process != process) return false;
    s = {};
    model().note(core, "release", semaphore);
    return true;
}

bool is_locked(uint32_t semaphore) {
    return semaphore < kCount && model().semaphores[semaphore].core != 0;
}

uint32_t owner_core(uint32_t semaphore) {
    return semaphore < kCount ? model().semaphores[semaphore].core : 0;
}

// Frees the whole table without notes; the observer stays set.
void reset() {
    model().semaphores = {};
}

void set_observer(std::function<void(const std::string&)> observer) {
    model().observer = std::move(observer);
}

} // namespace sim::hsem
