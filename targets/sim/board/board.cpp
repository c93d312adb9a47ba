#include "board.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>

#include "blocks.h"
#include "elf_image.h"
#include "state_device.h"
#include "vcpu.h"

namespace sim::board {

namespace {

constexpr uint32_t kRamBase = 0x20000000u;
constexpr uint32_t kRamSize = (192u + 32u + 32u) * 1024u;

cpu::CortexM4* running = nullptr;
const cpu::ElfImage* loaded = nullptr;
std::string unmodelled_report;

// The device's RAM at its own address in this process, where the models (the radio core
// reading its mailbox, DMA) see it as the processor does. The host backend may have mapped
// it already.
uint8_t* device_ram() {
    void* want = reinterpret_cast<void*>(static_cast<uintptr_t>(kRamBase));
    void* got = mmap(want, kRamSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if(got != want && !(got == MAP_FAILED && errno == EEXIST)) {
        std::fprintf(stderr, "sim: cannot map the device RAM at 0x%08x\n", kRamBase);
        std::abort();
    }
    return static_cast<uint8_t*>(want);
}

} // namespace

cpu::CortexM4& processor() {
    return *running;
}

void run_image(const cpu::ElfImage& image) {
    static cpu::CortexM4* cpu = new cpu::CortexM4();
    running = cpu;
    loaded = &image;
    uint8_t* ram = device_ram();
    std::memset(ram, 0, kRamSize);
    cpu->map_memory(kRamBase, kRamSize, ram);
    static std::vector<Mapped> blocks;
    add_memory_blocks(blocks);
    add_system_blocks(blocks);
    add_io_blocks(blocks);
    add_serial_blocks(blocks);
    add_bus_blocks(blocks);
    add_timer_blocks(blocks);
    add_radio_blocks(blocks);
    for(Mapped& m : blocks) cpu->map_peripheral(m.base, m.size, m.block.get(), m.name);
    cpu->mark_unmodelled(0x40000000u, 0x20000000u, "a peripheral block the simulation does not model");
    cpu->mark_unmodelled(0x60000000u, 0x80000000u, "external memory (QUADSPI)");
    cpu->mark_unmodelled(0x1FFF0000u, 0x7000u, "the system memory (boot loader)");
    cpu->mark_unmodelled(0xE0040000u, 0x1FFC0000u, "a debug component the simulation does not model");
    cpu->set_symbols(&image);
    std::string error;
    if(!cpu->load(image, error)) {
        std::fprintf(stderr, "vantrel-sim: %s\n", error.c_str());
        unmodelled_report = error;
        vcpu::halt(kExitUnmodelled);
    }
    cpu->set_system_reset_handler([] {
        state_device::note_reset_cause("software");
        vcpu::halt(vcpu::ExitReset);
    });
    // The image runs from SRAM1: booted as from SRAM, its vector table is at the start.
    cpu->reset(kRamBase);
    const cpu::Stop stop = cpu->run();
    switch(stop.reason) {
    case cpu::StopReason::Reset: vcpu::halt(vcpu::ExitReset);
    case cpu::StopReason::Halted: vcpu::halt(vcpu::ExitCrash);
    case cpu::StopReason::Deadlock:
        std::fprintf(stderr, "vcpu: deadlock at %.6f s: %s\n", vcpu::seconds(), stop.text.c_str());
        vcpu::halt(vcpu::ExitDeadlock);
    case cpu::StopReason::Unmodelled:
    case cpu::StopReason::Requested: break;
    }
    std::fprintf(stderr, "vantrel-sim: %s\n", stop.text.c_str());
    unmodelled_report = stop.text;
    vcpu::halt(kExitUnmodelled);
}

ImageFigures image_figures() {
    ImageFigures f;
    if(!running || !loaded) return f;
    f.valid = true;
    auto word = [](std::optional<uint32_t> address) -> uint32_t {
        uint32_t v = 0;
        if(address) running->read_memory(*address, &v, 4);
        return v;
    };
    const auto start = loaded->symbol("__heap_start__"), end = loaded->symbol("__heap_end__");
    if(start && end) f.heap_total = *end - *start;
    f.heap_min_free = word(loaded->symbol_containing("xMinimumEverFreeBytesRemaining"));
    f.crash_message = unmodelled_report;
    const uint32_t message = word(loaded->symbol("__tovi_check_message"));
    if(message && f.crash_message.empty()) {
        char text[256] = {};
        for(uint32_t i = 0; i + 1 < sizeof text; i++) {
            if(!running->read_memory(message + i, &text[i], 1) || !text[i]) break;
        }
        f.crash_message = text;
    }
    return f;
}

} // namespace sim::board
