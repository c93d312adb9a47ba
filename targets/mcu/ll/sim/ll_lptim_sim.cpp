#include "ll/ll_lptim.h"

#include "vcpu.h"

namespace {

constexpr uint64_t kLptimHz = 32768;

uint32_t starts = 0;
uint32_t longest_autoreload = 0;

struct Lptim {
    bool running = false;
    uint64_t start = 0;
    uint32_t compare = 0;
    uint32_t autoreload = 0;
    vcpu::EventId event = 0;
} lptim;

// Rounds down to whole counts and holds at the auto-reload value, as a single shot does not start
// over.
uint32_t counts_since_start() {
    uint64_t counts = (vcpu::now() - lptim.start) * kLptimHz / vcpu::kCoreHz;
    return counts > lptim.autoreload ? lptim.autoreload : static_cast<uint32_t>(counts);
}

} // namespace

extern "C" {

void ll_lptim_enable_clock(void) {
}

} // extern "C"

namespace ll_sim {

uint32_t lptim_single_shots() {
    return starts;
}

uint32_t lptim_longest_autoreload() {
    return longest_autoreload;
}

} // namespace ll_sim

extern "C" {

void ll_lptim_start_single(uint32_t compare, uint32_t autoreload) {
    starts++;
    if(autoreload > longest_autoreload) longest_autoreload = autoreload;
    lptim.running = true;
    lptim.start = vcpu::now();
    lptim.compare = compare;
    lptim.autoreload = autoreload;
    // Rounds up to a whole core cycle, so that the count, which rounds down, has reached `compare`
    // when the interrupt is raised.
    uint64_t at = lptim.start + (static_cast<uint64_t>(compare) * vcpu::kCoreHz + kLptimHz - 1) / kLptimHz;
    lptim.event = vcpu::schedule_at(at, [] { vcpu::set_pending(vcpu::exception_of_irq(LL_LPTIM1_IRQN)); });
}

uint32_t ll_lptim_read_counter(void) {
    return lptim.running ? counts_since_start() : 0;
}

// Expiry means reaching the auto-reload value; the interrupt comes at the compare value, which may
// be earlier.
bool ll_lptim_expired(void) {
    return lptim.running && counts_since_start() >= lptim.autoreload;
}

void ll_lptim_reset(void) {
    // Cancel first: clearing the structure loses the event's id.
    vcpu::cancel(lptim.event);
    lptim = Lptim{};
}

void ll_systick_suspend(void) {
    vcpu::systick_enable(false);
}

void ll_systick_resume(void) {
    vcpu::systick_enable(true);
}

uint32_t ll_systick_cycles_to_tick(void) {
    return static_cast<uint32_t>(vcpu::systick_next() - vcpu::now());
}

uint32_t ll_systick_period(void) {
    return static_cast<uint32_t>(vcpu::kCyclesPerTick);
}

} // extern "C"
