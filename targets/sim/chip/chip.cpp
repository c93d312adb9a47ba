#include "bus.h"
#include "system.h"

namespace chip {

namespace {
constexpr const Block* kBlocks[] = {&rcc::kBlock, &pwr::kBlock, &dbgmcu::kBlock, &spi::kSpi1, &spi::kSpi2};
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
