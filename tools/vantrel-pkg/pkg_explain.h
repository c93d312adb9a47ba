// Sentences that say why the device refuses a file a user made with another tool, and what
// makes one it takes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel_pkg {

// What a file is when it is no DfuSe file: "an ELF file", "Intel HEX text", "a raw binary"...
std::string file_kind(const std::vector<uint8_t>& data);
// For a file given as a DfuSe file: "" when its prefix and size are the device's, else one
// sentence on what is wrong and how to make a file the device takes.
std::string dfu_hint(const std::vector<uint8_t>& dfu);

} // namespace vantrel_pkg
