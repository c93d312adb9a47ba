// The radio mailbox's shared memory as CPU2 sees it: 32-bit device addresses into the mapped
// SRAM2a, and the transport's circular lists (a head that points to itself when empty,
// packets linked through their 8-byte headers).
#pragma once

#include <cstdint>
#include <cstring>

namespace sim::mailbox {

inline uint8_t* mem(uint32_t address) {
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
}

inline uint32_t read32(uint32_t address) {
    uint32_t v;
    std::memcpy(&v, mem(address), 4);
    return v;
}

inline void write32(uint32_t address, uint32_t v) {
    std::memcpy(mem(address), &v, 4);
}

inline uint16_t read16(uint32_t address) {
    return static_cast<uint16_t>(mem(address)[0] | mem(address)[1] << 8);
}

inline void write16(uint32_t address, uint16_t v) {
    mem(address)[0] = static_cast<uint8_t>(v);
    mem(address)[1] = static_cast<uint8_t>(v >> 8);
}

// A list head CPU1 has set up (an empty one points to itself).
inline bool list_ready(uint32_t head) {
    return head && read32(head) != 0 && read32(head + 4) != 0;
}

inline bool list_empty(uint32_t head) {
    return read32(head) == head;
}

inline void list_insert_tail(uint32_t head, uint32_t node) {
    uint32_t last = read32(head + 4);
    write32(node, head);
    write32(node + 4, last);
    write32(last, node);
    write32(head + 4, node);
}

inline bool list_remove_head(uint32_t head, uint32_t* node) {
    uint32_t first = read32(head);
    if(first == head) return false;
    uint32_t next = read32(first);
    write32(head, next);
    write32(next + 4, head);
    *node = first;
    return true;
}

} // namespace sim::mailbox
