#include "system.h"

namespace chip {

namespace {
constexpr const Block* kBlocks[] = {&rcc::kBlock, &pwr::kBlock, &dbgmcu::kBlock};
} // namespace

std::span<const Block* const> blocks() {
    return kBlocks;
}

const Block* find_block(std::string_view name) {
    for(const Block* b : kBlocks)
        if(b->name == name) return b;
    return nullptr;
}

} // namespace chip
