// What a debugger needs of the emulated processor: breakpoints and steps as code hooks of
// the CPU emulator library at just the addresses asked for (none while no debugger asks),
// watchpoints as memory hooks on the watched range, and stops that leave the virtual clock
// and the run's accounting as they would be without them.
#include <algorithm>
#include <cstring>
#include <unicorn/unicorn.h>

#include "cortex_m4.h"
#include "vcpu.h"

namespace sim::cpu {

namespace {

unsigned thumb_instructions(const uint8_t* code, uint32_t size) {
    unsigned count = 0;
    for(uint32_t off = 0; off + 1 < size; count++) {
        uint16_t h;
        std::memcpy(&h, code + off, 2);
        off += (h & 0xF800u) >= 0xE800u ? 4 : 2;
    }
    return count;
}

} // namespace

struct CortexM4::DebugHooks {
    static void breakpoint(uc_engine*, uint64_t address, uint32_t, void* self) {
        static_cast<CortexM4*>(self)->debug_code(static_cast<uint32_t>(address), DebugEvent::Breakpoint);
    }
    static void step(uc_engine*, uint64_t address, uint32_t, void* self) {
        static_cast<CortexM4*>(self)->debug_code(static_cast<uint32_t>(address), DebugEvent::Step);
    }
    static void watch(uc_engine*, uc_mem_type type, uint64_t address, int, int64_t, void* self) {
        static_cast<CortexM4*>(self)->debug_watch_hit(static_cast<uint32_t>(address),
                                                      type == UC_MEM_WRITE ? kWatchWrite : kWatchRead);
    }
};

void CortexM4::add_breakpoint(uint32_t address) {
    address &= ~1u;
    for(const DebugPoint& p : debug_points_)
        if(!p.access && p.address == address) return;
    uc_hook h = 0;
    uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&DebugHooks::breakpoint), this, address, address);
    // Code translated before the hook existed would run past it.
    uc_ctl_remove_cache(uc_, address, address + 4);
    debug_points_.push_back({address, 2, 0, h});
}

void CortexM4::remove_breakpoint(uint32_t address) {
    address &= ~1u;
    auto it = std::find_if(debug_points_.begin(), debug_points_.end(),
                           [&](const DebugPoint& p) { return !p.access && p.address == address; });
    if(it == debug_points_.end()) return;
    uc_hook_del(uc_, it->hook);
    uc_ctl_remove_cache(uc_, address, address + 4);
    debug_points_.erase(it);
}

bool CortexM4::add_watchpoint(uint32_t address, uint32_t length, int access) {
    if(!length || !access || !host_pointer(address, length)) return false;
    for(const DebugPoint& p : debug_points_)
        if(p.access == access && p.address == address && p.length == length) return true;
    const int types = ((access & kWatchRead) ? UC_HOOK_MEM_READ : 0) | ((access & kWatchWrite) ? UC_HOOK_MEM_WRITE : 0);
    uc_hook h = 0;
    if(uc_hook_add(uc_, &h, types, reinterpret_cast<void*>(&DebugHooks::watch), this, address,
                   uint64_t(address) + length - 1) != UC_ERR_OK)
        return false;
    debug_points_.push_back({address, length, access, h});
    return true;
}

void CortexM4::remove_watchpoint(uint32_t address, uint32_t length, int access) {
    auto it = std::find_if(debug_points_.begin(), debug_points_.end(), [&](const DebugPoint& p) {
        return p.access == access && p.address == address && p.length == length;
    });
    if(it == debug_points_.end()) return;
    uc_hook_del(uc_, it->hook);
    debug_points_.erase(it);
}

void CortexM4::remove_debug_points() {
    while(!debug_points_.empty()) {
        const DebugPoint p = debug_points_.back();
        if(p.access) remove_watchpoint(p.address, p.length, p.access);
        else remove_breakpoint(p.address);
    }
    set_stepping(false);
}

void CortexM4::set_stepping(bool on) {
    step_seen_ = 0;
    if(on == (step_hook_ != 0)) return;
    if(on) {
        uc_hook h = 0;
        uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&DebugHooks::step), this, 1, 0);
        step_hook_ = h;
    } else {
        uc_hook_del(uc_, step_hook_);
        step_hook_ = 0;
        // Translated code calls the hook at every instruction until it is translated again.
        uc_ctl_flush_tlb(uc_);
    }
}

// At the start of a block (before it is counted): the rest of a block a debug stop
// interrupted, or a stop asked for since the last block.
bool CortexM4::debug_block(uint32_t address, uint32_t size) {
    const uint8_t flags = debug_flags_.load(std::memory_order_relaxed);
    if(flags & kDebugMidBlock) {
        debug_flags_.fetch_and(static_cast<uint8_t>(~kDebugMidBlock), std::memory_order_relaxed);
        if(address >= counted_from_ && address < counted_to_) {
            // Counted whole when it began, and its interrupts looked at then: only what lies
            // past that block (a longer translation from here) is new.
            block_address_ = address;
            block_size_ = size;
            const uint32_t end = address + size;
            if(end > counted_to_)
                if(const uint8_t* code = host_pointer(counted_to_, end - counted_to_)) {
                    const unsigned count = thumb_instructions(code, end - counted_to_);
                    instructions_ += count;
                    unsynced_quarters_ += count * kCycleQuartersPerInstruction;
                }
            return true;
        }
    }
    if(flags & (kDebugInterrupt | kDebugWatchHit)) {
        debug_event_ = (flags & kDebugWatchHit) ? DebugStop{DebugEvent::Watchpoint, watch_address_, watch_access_}
                                                : DebugStop{DebugEvent::Interrupt};
        counted_to_ = 0;
        debug_stop_ = true;
        debug_stop_pc_ = address;
        uc_emu_stop(uc_);
        return true;
    }
    return false;
}

void CortexM4::debug_code(uint32_t address, DebugEvent event) {
    // A block whose start took an exception does not run: its hooks may still be called.
    if(debug_stop_ || stopping_ || read_register(UC_ARM_REG_PC) != address) return;
    if(event == DebugEvent::Step && step_seen_++ == 0) return;
    if(event == DebugEvent::Breakpoint && skip_resume_breakpoint_ && address == debug_resume_pc_) {
        skip_resume_breakpoint_ = false;
        return;
    }
    debug_event_ = {event};
    counted_from_ = block_address_;
    counted_to_ = block_address_ + block_size_;
    debug_stop_pc_ = address;
    debug_stop_ = true;
    uc_emu_stop(uc_);
}

void CortexM4::debug_watch_hit(uint32_t address, int access) {
    if(debug_flags_.load(std::memory_order_relaxed) & kDebugWatchHit) return;
    watch_address_ = address;
    watch_access_ = access;
    debug_flags_.fetch_or(kDebugWatchHit, std::memory_order_relaxed);
}

void CortexM4::debug_halt() {
    // This stop answers an interrupt asked for before it and the watched access it reports.
    debug_flags_.fetch_and(static_cast<uint8_t>(~(kDebugInterrupt | kDebugWatchHit)), std::memory_order_relaxed);
    const DebugStop event = debug_event_;
    if(debugger_) debugger_(event);
    step_seen_ = 0;
    debug_resume_pc_ = read_register(UC_ARM_REG_PC) & ~1u;
    skip_resume_breakpoint_ = std::any_of(debug_points_.begin(), debug_points_.end(), [&](const DebugPoint& p) {
        return !p.access && p.address == debug_resume_pc_;
    });
    if(event.event == DebugEvent::Breakpoint || event.event == DebugEvent::Step)
        debug_flags_.fetch_or(kDebugMidBlock, std::memory_order_relaxed);
}

// One access of the debugger to a model's register: `size` bytes at `address`, aligned.
bool CortexM4::debug_register(uint32_t address, unsigned size, uint32_t& value, bool write) {
    const Mapping* m = nullptr;
    for(const auto& mapping : mappings_)
        if(address - mapping->base < mapping->size) m = mapping.get();
    if(!m) return false;
    // A model that answers with a bus error (memory this core may not read) refuses the
    // debugger too, and the processor takes no fault for it.
    const bool faulted = guard_fault_;
    sync_clock();
    const bool ok = write ? m->peripheral->write(address - m->base, size, value)
                          : m->peripheral->read(address - m->base, size, value);
    const bool refused = guard_fault_ && !faulted;
    guard_fault_ = faulted;
    set_due(vcpu::next_event());
    return ok && !refused;
}

bool CortexM4::debug_access(uint32_t address, uint8_t* data, size_t size, bool write) {
    if(uint8_t* p = host_pointer(address, size)) {
        if(!write) {
            std::memcpy(data, p, size);
            return true;
        }
        std::memcpy(p, data, size);
        // The code there may have been translated already.
        uc_ctl_remove_cache(uc_, address, uint64_t(address) + size);
        return true;
    }
    while(size) {
        size_t chunk = 1;
        while(chunk < size && host_pointer(address, chunk + 1)) chunk++;
        if(host_pointer(address, chunk)) {
            if(!debug_access(address, data, chunk, write)) return false;
        } else {
            chunk = (address % 4 == 0 && size >= 4) ? 4 : (address % 2 == 0 && size >= 2) ? 2 : 1;
            uint32_t value = 0;
            std::memcpy(&value, data, chunk);
            if(!debug_register(address, static_cast<unsigned>(chunk), value, write)) return false;
            if(!write) std::memcpy(data, &value, chunk);
        }
        data += chunk;
        address += static_cast<uint32_t>(chunk);
        size -= chunk;
    }
    return true;
}

} // namespace sim::cpu
