// Event groups: tasks wait for any or all of a set of bits.
#include <string.h>

#include "kernel_internal.h"

using namespace rtos;

namespace {

constexpr uint32_t kWaitAll = 1u;
constexpr uint32_t kClearOnExit = 2u;

// With wanted 0, a wait for all bits holds at once and a wait for any bit never does.
bool satisfied(uint32_t bits, uint32_t wanted, uint32_t flags) {
    return (flags & kWaitAll) ? (bits & wanted) == wanted : (bits & wanted) != 0;
}

// Sets bits and releases every waiter whose condition now holds; critical section held.
// Returns true when a released task outranks the running one.
bool set_locked(RtosEventGroup* group, uint32_t bits) {
    bool higher = false;
    uint32_t clear = 0;
    group->bits |= bits & RTOS_EVENT_GROUP_BITS;
    RtosListItem* item = group->waiting.end.next;
    while(item != &group->waiting.end) {
        // make_ready unlinks this waiter's item, so its successor must be read first.
        RtosListItem* next = item->next;
        RtosTask* task = static_cast<RtosTask*>(item->owner);
        if(satisfied(group->bits, task->event_bits, task->event_flags)) {
            // Bits to clear are gathered here and removed after the loop; clearing at once would
            // hide them from waiters further down the list that want the same bits.
            if(task->event_flags & kClearOnExit) clear |= task->event_bits;
            // The waiter learns the bits as they were when it was released.
            task->event_bits = group->bits;
            // The top bit marks a release by set bits. A timeout also goes through make_ready, and
            // this mark is how the waiter tells the two apart.
            task->event_flags |= 0x80000000u;
            if(make_ready(task)) higher = true;
        }
        item = next;
    }
    group->bits &= ~clear;
    return higher;
}

} // namespace

extern "C" RtosEventGroup* rtos_event_group_create_static(RtosEventGroup* group) {
    if(!group) return nullptr;
    memset(group, 0, sizeof(*group));
    list_init(&group->waiting);
    return group;
}

extern "C" void rtos_event_group_delete(RtosEventGroup* group) {
    (void)group;
}

// The result is read after clear-on-exit has been applied, so it may lack bits that were just set.
extern "C" uint32_t rtos_event_group_set_bits(RtosEventGroup* group, uint32_t bits) {
    Critical cs;
    if(set_locked(group, bits)) request_switch();
    return group->bits;
}

extern "C" bool rtos_event_group_set_bits_from_isr(RtosEventGroup* group, uint32_t bits,
                                                   bool* higher_woken) {
    uint32_t saved = rtos_enter_critical_from_isr();
    bool higher = set_locked(group, bits);
    rtos_exit_critical_from_isr(saved);
    // The flag is raised but never lowered, so the caller sets it to false first and can gather
    // several calls in it.
    if(higher && higher_woken) *higher_woken = true;
    return true;
}

extern "C" uint32_t rtos_event_group_clear_bits(RtosEventGroup* group, uint32_t bits) {
    Critical cs;
    uint32_t before = group->bits;
    group->bits &= ~bits;
    return before;
}

extern "C" uint32_t rtos_event_group_get_bits(const RtosEventGroup* group) {
    return group->bits;
}

extern "C" uint32_t rtos_event_group_wait_bits(RtosEventGroup* group, uint32_t bits, bool clear_on_exit,
                                               bool wait_for_all, RtosTick timeout) {
    check_may_block(timeout);
    RtosTask* task = current_task();
    uint32_t flags = (wait_for_all ? kWaitAll : 0) | (clear_on_exit ? kClearOnExit : 0);
    {
        Critical cs;
        uint32_t now = group->bits;
        if(satisfied(now, bits, flags)) {
            if(clear_on_exit) group->bits &= ~bits;
            return now;
        }
        if(timeout == 0) return now;
        task->event_bits = bits;
        task->event_flags = flags;
        // The end of this scope closes the critical section and lets the pended switch happen; the
        // code below runs once the task is ready again.
        block_current(&group->waiting, timeout, "event group", group);
    }
    Critical cs;
    // set_locked has already cleared the bits where asked and left its snapshot in event_bits.
    if(task->event_flags & 0x80000000u) {
        task->event_flags = 0;
        return task->event_bits;
    }
    // Timed out: report the bits as they are now.
    task->event_flags = 0;
    // Bits set after the timeout took the task off the waiting list, but before it ran, still show
    // up here.
    uint32_t now = group->bits;
    if(satisfied(now, bits, flags) && clear_on_exit) group->bits &= ~bits;
    return now;
}
