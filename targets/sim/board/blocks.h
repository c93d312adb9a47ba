// The register blocks of the board, each the front door of a device model.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cortex_m4.h"

namespace sim::board {

// A block of 32-bit registers: narrower reads see their part of the word; narrower writes
// are refused unless the block takes them (the data registers of serial peripherals).
class Block : public cpu::Peripheral {
public:
    bool read(uint32_t offset, unsigned size, uint32_t& value) override {
        uint32_t word;
        if(!read32(offset & ~3u, word)) return false;
        value = size == 4 ? word : (word >> (8 * (offset & 3))) & ((1u << (8 * size)) - 1);
        return true;
    }
    bool write(uint32_t offset, unsigned size, uint32_t value) override {
        if(size == 4 && !(offset & 3)) return write32(offset, value);
        return write_narrow(offset, size, value);
    }

protected:
    virtual bool read32(uint32_t offset, uint32_t& value) = 0;
    virtual bool write32(uint32_t offset, uint32_t value) = 0;
    virtual bool write_narrow(uint32_t, unsigned, uint32_t) { return false; }
};

struct Mapped {
    uint32_t base, size;
    const char* name;
    std::unique_ptr<cpu::Peripheral> block;
};

// Each file of front doors adds its blocks.
void add_memory_blocks(std::vector<Mapped>& out);   // flash array, OTP and ids, option bytes, FLASH
void add_system_blocks(std::vector<Mapped>& out);   // RCC, PWR, DBGMCU
void add_io_blocks(std::vector<Mapped>& out);       // GPIO, EXTI, SYSCFG
void add_serial_blocks(std::vector<Mapped>& out);   // USART1, LPUART1
void add_bus_blocks(std::vector<Mapped>& out);      // SPI1/2, DMA1/2, DMAMUX1, I2C1/3
void add_timer_blocks(std::vector<Mapped>& out);    // RTC, LPTIM1, TIM16/17
void add_radio_blocks(std::vector<Mapped>& out);    // IPCC, HSEM

// Wraps the blocks the chip's register description has: the first access to each register, if
// it is a read, is appended to `path` as "BLOCK REGISTER VALUE RESET" (VANTREL_FIRST_READS).
void watch_first_reads(std::vector<Mapped>& blocks, const char* path);

// The running processor (for blocks that stop the run or raise faults).
cpu::CortexM4& processor();

} // namespace sim::board
