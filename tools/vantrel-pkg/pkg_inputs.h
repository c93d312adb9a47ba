// Firmware and loader images as build outputs come: an ELF file (its load segments give the
// addresses), Intel HEX text, or a raw binary with its address (FILE@ADDR), and the checks a
// bootable image must pass before it goes into a package.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pkg_formats.h"

namespace vantrel_pkg {

constexpr uint32_t kSramBase = 0x20000000u;
constexpr uint32_t kSramEnd = 0x20040000u; // SRAM1, SRAM2a and SRAM2b
// What the image may take of SRAM1: all of it but the 1.5 KiB start-up stack and the 75,760
// bytes the heap needs at the least.
constexpr uint32_t kLoaderPlace = 192 * 1024 - 1536 - 75760;

struct ImageInput {
    std::string kind;                // "an ELF file", "Intel HEX text", "a raw binary"
    std::vector<DfuElement> elements; // by address, each page-aligned run of bytes
    uint64_t memory_end = 0;          // the end of what it occupies when it runs (ELF: with .bss)
};

// Reads `arg` (FILE or FILE@ADDR). False with a one-line `error` for a file that cannot be
// read or is not what it is given as: Intel HEX or ELF given as a raw binary, a raw binary
// without its address, a broken HEX record or ELF header.
bool read_image_input(const std::string& arg, ImageInput* image, std::string* error);

// The vector table at the image's lowest address: "" when its stack pointer lies in SRAM and
// its reset address (a Thumb address) in the image, else why not.
std::string vector_table_problem(const ImageInput& image);

// The elements as one raw image from `base` (gaps zero), for a loader copied to SRAM.
std::vector<uint8_t> flat_image(const ImageInput& image, uint32_t base);

} // namespace vantrel_pkg
