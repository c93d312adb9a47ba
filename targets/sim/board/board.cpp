/*
 * Boots an image on the emulated processor and turns the way it stops into an exit status.
 * run_image maps the RAM and the register blocks, loads the image, resets the processor and runs
 * it, and leaves through vcpu::halt instead of returning. The processor, the image and the last
 * report stay in file-level variables: processor() hands the first to the blocks, and
 * image_figures reads them after the run for the boot record. check_image uses none of that state,
 * so it can run before the first boot.
 */
#include "board.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <utility>

#include "blocks.h"
#include "elf_image.h"
#include "rtos/rtos.h"
#include "state_device.h"
#include "vcpu.h"

namespace sim::board {

namespace {

constexpr uint32_t kRamBase = 0x20000000u;
// The three banks lie back to back, so one range covers them: 256 KiB, from 0x20000000 to
// 0x2003FFFF.
constexpr uint32_t kRamSize = (192u + 32u + 32u) * 1024u;

cpu::CortexM4* running = nullptr;
// Borrowed from run_image's caller: the image has to stay alive until image_figures has looked up
// its symbols.
const cpu::ElfImage* loaded = nullptr;
// Filled when loading fails or the run ends with a report; while it is empty, image_figures falls
// back to the image's own message.
std::string unmodelled_report;

// The device's RAM at its own address in this process, where the models (the radio core
// reading its mailbox, DMA) see it as the processor does. The host backend may have mapped
// it already.
uint8_t* device_ram() {
    void* want = reinterpret_cast<void*>(static_cast<uintptr_t>(kRamBase));
    // MAP_FIXED_NOREPLACE fails with EEXIST rather than replacing a mapping, and EEXIST is taken
    // as RAM that is already there. A kernel that does not know the flag may choose another
    // address, which the comparison with `want` catches.
    void* got = mmap(want, kRamSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if(got != want && !(got == MAP_FAILED && errno == EEXIST)) {
        std::fprintf(stderr, "sim: cannot map the device RAM at 0x%08x\n", kRamBase);
        std::abort();
    }
    return static_cast<uint8_t*>(want);
}

// A string of the image's memory (at most `most` bytes).
std::string image_text(const cpu::CortexM4& cpu, uint32_t address, size_t most) {
    std::string text;
    char c = 0;
    // Address 0 gives an empty string. Reading one byte at a time lets the text end at its NUL or
    // at the first unreadable byte, and the limit covers a name that fills its field without a
    // NUL.
    while(address && text.size() < most && cpu.read_memory(address + static_cast<uint32_t>(text.size()), &c, 1) && c)
        text += c;
    return text;
}

// The tasks' tracks of the timeline: after each context switch (the return of PendSV) the
// kernel's running task, and what the one before it now waits for, from the kernel's own
// description of its task records.
void trace_tasks(cpu::CortexM4& cpu, const cpu::ElfImage& image) {
    const auto layout = image.symbol("rtos_debug_layout");
    uint32_t words[5] = {};
    if(!layout || !cpu.read_memory(*layout, words, sizeof words)) return;
    struct Tasks {
        uint32_t running_at, name, state, what;
        uint32_t previous = 0;
    };
    // The first word is the address of the kernel's running-task pointer; the others used here are
    // offsets, added to a task's address below.
    Tasks tasks{words[0], words[2], words[3], words[4]};
    // The handler outlives this function, so it holds its own copy of `tasks`; it is mutable
    // because `previous` has to carry over from one switch to the next.
    cpu.on_exception_return([&cpu, tasks](uint32_t exception) mutable {
        constexpr uint32_t kPendSv = 14;
        uint32_t next = 0;
        if(exception != kPendSv || !cpu.read_memory(tasks.running_at, &next, 4) || next == tasks.previous) return;
        const uint32_t previous = std::exchange(tasks.previous, next);
        // The first task seen has no predecessor to report, so it is only remembered.
        if(!previous) return;
        // The state's first byte: the device's enums are as small as their values allow.
        uint8_t state = 0;
        uint32_t what = 0;
        cpu.read_memory(previous + tasks.state, &state, 1);
        cpu.read_memory(previous + tasks.what, &what, 4);
        const std::string waits_for = image_text(cpu, what, 64);
        vcpu::trace_task_switch(previous, image_text(cpu, previous + tasks.name, RTOS_TASK_NAME_LEN),
                                state == RtosTaskBlocked, state == RtosTaskSuspended, what ? waits_for.c_str() : nullptr,
                                next, image_text(cpu, next + tasks.name, RTOS_TASK_NAME_LEN), cpu.cycle_now());
    });
}

} // namespace

cpu::CortexM4& processor() {
    return *running;
}

bool check_image(const cpu::ElfImage& image, std::string& error) {
    char text[200];
    // The sum is made in 64 bits: a segment of 0x20 bytes at 0xFFFFFFF0 ends at 0x100000010 and is
    // refused, where 32 bits would wrap to 0x10 and pass.
    auto in_ram = [](uint64_t address, uint64_t size) {
        return address >= kRamBase && address + size <= uint64_t(kRamBase) + kRamSize;
    };
    for(const cpu::ElfImage::Segment& s : image.segments())
        if(!in_ram(s.address, s.memory_size)) {
            std::snprintf(text, sizeof text,
                          "a segment of %u bytes at 0x%08x lies outside the device's RAM (0x%08x-0x%08x)",
                          s.memory_size, s.address, kRamBase, kRamBase + kRamSize - 1);
            error = text;
            return false;
        }
    // The image's bytes at an address, if a segment holds them.
    auto word_at = [&image](uint32_t address, uint32_t& value) {
        for(const cpu::ElfImage::Segment& s : image.segments())
            if(address >= s.address && address - s.address + 4 <= s.bytes.size()) {
                std::memcpy(&value, s.bytes.data() + (address - s.address), 4);
                return true;
            }
        return false;
    };
    uint32_t sp = 0, pc = 0;
    if(!word_at(kRamBase, sp) || !word_at(kRamBase + 4, pc)) {
        std::snprintf(text, sizeof text, "no vector table at 0x%08x, where the device boots from SRAM1", kRamBase);
        error = text;
        return false;
    }
    if(sp == 0 && pc == 0) {
        std::snprintf(text, sizeof text, "the vector table at 0x%08x is empty (stack pointer and reset vector are 0)",
                      kRamBase);
        error = text;
        return false;
    }
    // A stack pointer equal to the end, 0x20040000, is accepted because a push decrements it
    // before storing. One equal to the base would leave no room.
    if(sp <= kRamBase || sp > kRamBase + kRamSize) {
        std::snprintf(text, sizeof text, "the initial stack pointer 0x%08x lies outside the device's RAM", sp);
        error = text;
        return false;
    }
    uint32_t ignored = 0;
    if(!(pc & 1) || !word_at(pc & ~1u, ignored)) {
        std::snprintf(text, sizeof text, "the reset vector 0x%08x is %s", pc,
                      !(pc & 1) ? "not a Thumb address (bit 0 clear)" : "outside the image's loaded bytes");
        error = text;
        return false;
    }
    return true;
}

void run_image(const cpu::ElfImage& image, const std::function<void(cpu::CortexM4&)>& prepare) {
    static cpu::CortexM4* cpu = new cpu::CortexM4();
    running = cpu;
    loaded = &image;
    uint8_t* ram = device_ram();
    // A mapping that existed before may hold old contents, so the RAM is cleared before the image
    // is loaded into it.
    std::memset(ram, 0, kRamSize);
    cpu->map_memory(kRamBase, kRamSize, ram);
    // Owns the blocks for the rest of the process, since the processor is given raw pointers to
    // them.
    static std::vector<Mapped> blocks;
    add_memory_blocks(blocks);
    add_system_blocks(blocks);
    add_io_blocks(blocks);
    add_serial_blocks(blocks);
    add_bus_blocks(blocks);
    add_timer_blocks(blocks);
    add_radio_blocks(blocks);
    // This has to come before the mapping loop: it replaces the block pointers with wrappers, and
    // the loop hands out whatever pointer it finds.
    if(const char* path = std::getenv("VANTREL_FIRST_READS")) watch_first_reads(blocks, path);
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
    if(vcpu::trace()) trace_tasks(*cpu, image);
    cpu->set_system_reset_handler([] {
        // The cause is noted first, as nothing after the halt would run.
        state_device::note_reset_cause("software");
        vcpu::halt(vcpu::ExitReset);
    });
    if(prepare) prepare(*cpu);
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
        // Stops at 255 characters, so the last byte of the zeroed buffer remains as the
        // terminator.
        for(uint32_t i = 0; i + 1 < sizeof text; i++) {
            if(!running->read_memory(message + i, &text[i], 1) || !text[i]) break;
        }
        f.crash_message = text;
    }
    return f;
}

} // namespace sim::board
