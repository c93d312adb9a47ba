// Wireless-stack files on the host: the vendor's stack type codes, version texts, and test
// stacks in the vendor's file format (an opaque body, a real footer). Read with the device's
// own footer reader (stack_footer.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "stack_footer.h"
#include "update_check.h"

namespace vantrel_pkg {

// The largest wireless stack the vendor ships.
constexpr uint32_t kMaxStackFileSize = 549008;

struct StackType {
    uint8_t code;
    const char* name; // for --radio-type
    const char* text;
};
// Every stack type code the vendor gives.
const std::vector<StackType>& stack_types();
// A name of stack_types() or a number 1..255 (decimal or 0x hex).
std::optional<uint8_t> parse_stack_type(const std::string& text);
// "full (0x01)", or "0x2A" for a code the vendor does not list.
std::string stack_type_text(uint8_t code);
std::string stack_type_names(); // "full, hci, ..." for messages

// "MAJOR.MINOR.SUB" or "MAJOR.MINOR.SUB.BRANCH.RELEASE" (branch and release 0..15) into the
// footer's version word.
std::optional<uint32_t> parse_stack_version(const std::string& text);
std::string stack_version_text(uint32_t version_word); // "1.24.0.0.3"
UpdateRadioVersion stack_radio_version(uint32_t version_word, uint8_t type);

// A file in the vendor's format: `size` bytes (a multiple of 4, 104..kMaxStackFileSize), an
// opaque deterministic body, the footer of an old- or new-format stack. Where the vendor's
// signature goes, the block carries what the simulated radio core needs of a test stack: a
// tag ("VSTK"), the CRC-32 of the bytes before the block, and `type`, the stack type the stack
// reports once it runs (a real stack knows it from its own, encrypted, code).
std::vector<uint8_t> make_stack_file(uint32_t version_word, uint32_t size, bool new_format, uint8_t type);

// The type a test stack of make_stack_file reports once it runs (its block's tag and CRC
// hold); nullopt for any other file, the vendor's among them.
std::optional<uint8_t> test_stack_type(const std::vector<uint8_t>& data);

// The footer of `data` as the device reads it (kind None when it is no image).
StackFooter read_stack_footer(const std::vector<uint8_t>& data);

} // namespace vantrel_pkg
