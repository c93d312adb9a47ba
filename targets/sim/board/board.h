// The simulated STM32WB55 seen from its application core: the emulated Cortex-M4F with the
// device's memory map (flash read directly and written only through the flash controller,
// OTP, the option-byte image, SRAM1 and SRAM2a/2b) and the device models behind the
// registers of every peripheral block the register backend touches. One set of models, two
// front doors: the simulated low-level backend calls the models directly, these blocks
// decode the registers and call the same model operations.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace sim::cpu {
class CortexM4;
class ElfImage;
}

namespace sim::board {

// Boots the image from its reset handler and runs it until the device stops; ends the
// boot as the host build does (vcpu::halt with the device's exit status). An access to
// something the simulation does not model ends it with ExitUnmodelled and a report.
// `prepare` sees the processor before its reset (a debugger attaches there).
[[noreturn]] void run_image(const cpu::ElfImage& image, const std::function<void(cpu::CortexM4&)>& prepare = {});

// Whether the image can boot from SRAM1 at all: its segments lie in the device's RAM and
// its vector table gives a stack pointer in RAM and a Thumb reset handler inside the image.
// Checked before the first boot, so such an image is a usage error and not a crash.
bool check_image(const cpu::ElfImage& image, std::string& error);

// The exit status of a boot that met a register or an address the simulation does not
// model (the report is on standard error and in the boot record's crash message).
constexpr int kExitUnmodelled = 8;

// What the image itself knows after its run, read from its memory (for the boot record).
struct ImageFigures {
    bool valid = false;
    uint64_t heap_total = 0;
    uint64_t heap_min_free = 0;
    std::string crash_message;
};
ImageFigures image_figures();

} // namespace sim::board
