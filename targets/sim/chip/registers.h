// The register description of the simulated chip as data: each block's registers with their
// offsets, reset values, the bits a write can change and the fields the board and the models
// use. The board's front doors decode by it and the models start from its reset values; a
// test checks it against the vendor's SVD and the firmware's own register map against it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace chip {

struct Field {
    std::string_view name;
    uint8_t pos, width;
    constexpr uint32_t mask() const { return (width >= 32 ? ~0u : ((1u << width) - 1u)) << pos; }
    constexpr uint32_t get(uint32_t value) const { return (value & mask()) >> pos; }
};

struct Register {
    std::string_view name;
    uint32_t offset;
    uint32_t reset = 0;
    // Bits a write changes; the rest are read-only, reserved or status the model computes.
    uint32_t writable = ~0u;
    std::span<const Field> fields = {};
    // Register arrays: the SVD's own names carry the index, from `first` (R0 ... R31,
    // EXTICR1 ... EXTICR4).
    uint32_t count = 1, stride = 4, first = 0;

    constexpr uint32_t at(uint32_t index) const { return offset + index * stride; }
    // A field by name: a name the description lacks does not compile.
    consteval const Field& field(std::string_view want) const {
        for(const Field& f : fields)
            if(f.name == want) return f;
        throw "no such field";
    }
    consteval uint32_t bit(std::string_view want) const { return field(want).mask(); }
    consteval uint32_t pos(std::string_view want) const { return field(want).pos; }
};

struct Block {
    std::string_view name; // as the SVD names the peripheral
    uint32_t base, size;
    std::span<const Register* const> registers;
    std::string_view svd = {}; // the SVD's name where it differs

    // The register at `offset` (and which element of an array), or null.
    constexpr const Register* find(uint32_t offset, uint32_t* index = nullptr) const {
        for(const Register* r : registers) {
            if(offset < r->offset || (offset - r->offset) % r->stride) continue;
            const uint32_t i = (offset - r->offset) / r->stride;
            if(i >= r->count) continue;
            if(index) *index = i;
            return r;
        }
        return nullptr;
    }
    constexpr const Register* find(std::string_view name) const {
        for(const Register* r : registers)
            if(r->name == name) return r;
        return nullptr;
    }
};

// Every block the description has (in chip.cpp).
std::span<const Block* const> blocks();
const Block* find_block(std::string_view name);

} // namespace chip
