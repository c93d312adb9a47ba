#include "chip_bus.h"
#include "chip_io.h"
#include "chip_memory.h"
#include "chip_radio.h"
#include "chip_serial.h"
#include "chip_system.h"
#include "chip_timers.h"

namespace chip {

namespace {
constexpr const Block* kBlocks[] = {&rcc::kBlock,   &pwr::kBlock,     &dbgmcu::kBlock, &spi::kSpi1,    &spi::kSpi2,
                                    &usart::kUsart1, &usart::kLpuart1, &ipcc::kBlock,   &hsem::kBlock,  &gpio::kGpioA,
                                    &gpio::kGpioB,   &gpio::kGpioC,    &gpio::kGpioD,   &gpio::kGpioE,  &gpio::kGpioH,
                                    &exti::kBlock,   &syscfg::kBlock,  &rtc::kBlock,    &lptim::kBlock, &tim::kTim16,
                                    &tim::kTim17,    &dma::kDma1,      &dma::kDma2,     &dmamux::kBlock, &i2c::kI2c1,
                                    &i2c::kI2c3,     &flash::kBlock};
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
