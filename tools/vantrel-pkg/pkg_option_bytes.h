// The option words by name: the flash controller's option registers and their fields as the
// reference manual names them, for setting a word in a package and for reading option data.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel_pkg {

struct ObField {
    const char* name;
    unsigned word; // option word 0-15
    unsigned shift, width;
    const char* what;
    uint32_t mask() const { return (width == 32 ? 0xFFFFFFFFu : ((1u << width) - 1)) << shift; }
};

// Every named field, word by word.
const std::vector<ObField>& ob_fields();
// The register behind option word `word` ("OPTR", ...; "" for none).
const char* ob_register(unsigned word);
// Whether the device can write the word (else it only compares it).
bool ob_word_writable(unsigned word);

// A setting of one option word: the bits of `mask` to become `value`.
struct ObSetting {
    unsigned word = 0;
    uint32_t value = 0, mask = 0;
};
// "N=VALUE[/MASK]" (word N, all bits unless MASK) or "FIELD=VALUE" (the field's bits).
// False with a one-line `error`.
bool parse_ob_setting(const std::string& text, bool by_field, ObSetting* out, std::string* error);

// The manifest's three 128-byte blocks for `settings` (several on one word add up): each word
// as (value, complement) pairs, the reference's complement inside the compare mask, the write
// mask the compare mask on a writable word and nothing on a read-only one.
bool ob_blocks(const std::vector<ObSetting>& settings, std::array<uint8_t, 128>* reference,
               std::array<uint8_t, 128>* compare, std::array<uint8_t, 128>* write, std::string* error);

// A word's value as its fields: "RDP 0xAA (level 0)", "nBOOT0 1", ...; only the fields whose
// bits `mask` covers.
std::vector<std::pair<const ObField*, uint32_t>> ob_decode(unsigned word, uint32_t value, uint32_t mask = 0xFFFFFFFFu);
// A field's value in words where it has a meaning worth saying ("level 0"), else "".
std::string ob_meaning(const ObField& field, uint32_t value);

// The manifest's option-byte layout, for --help.
extern const char* const kObLayoutHelp;

} // namespace vantrel_pkg
