#include "chip_bus.h"
#include "chip_io.h"
#include "chip_radio.h"
#include "chip_serial.h"
#include "chip_system.h"

namespace chip {

namespace {
constexpr const Block* kBlocks[] = {&rcc::kBlock,   &pwr::kBlock,     &dbgmcu::kBlock, &spi::kSpi1,    &spi::kSpi2,
                                    &usart::kUsart1, &usart::kLpuart1, &ipcc::kBlock,   &hsem::kBlock,  &gpio::kGpioA,
                                    &gpio::kGpioB,   &gpio::kGpioC,    &gpio::kGpioD,   &gpio::kGpioE,  &gpio::kGpioH,
                                    &exti::kBlock,   &syscfg::kBlock};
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
