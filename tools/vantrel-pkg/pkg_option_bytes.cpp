/*
 * Translates option-word settings between command-line text, the manifest's three blocks and
 * readable field values. One constant field table serves both directions. parse_ob_setting turns a
 * word or field setting into a word number, value and mask, and ob_blocks merges several of these
 * into the reference, compare and write blocks. ob_decode splits a word's value back into fields,
 * and ob_meaning puts a decoded field value into words.
 */
#include "pkg_option_bytes.h"

#include <cstring>
#include <strings.h>

#include "pkg_formats.h"

namespace vantrel_pkg {

// The header's extern declaration gives this constant external linkage; without it a const at
// namespace scope would be local to this file.
const char* const kObLayoutHelp =
    "The manifest's option-byte data is three blocks of 128 bytes in hex (OB reference, OB mask, OB write "
    "mask), each 16 entries of 8 bytes, one per option word 0-15: the word's 32-bit value, then its bitwise "
    "complement, little-endian, as the option-byte area holds them. The device compares each word's value "
    "under the compare mask with the reference, and on a difference writes the reference's bits under the "
    "write mask and reloads the option bytes (the device restarts). The data is used only when each mask "
    "entry's two halves are equal and the reference lies inside the compare mask. Words: 0 OPTR (user "
    "options: RDP, ESE, BOR_LEV, nRST_STOP, nRST_STDBY, nRST_SHDW, IWDG_SW, IWDG_STOP, IWDG_STDBY, WWDG_SW, "
    "nBOOT1, SRAM2_PE, SRAM2_RST, nSWBOOT0, nBOOT0, AGC_TRIM), 1 PCROP1ASR, 2 PCROP1AER, 3 WRP1AR, 4 WRP1BR, "
    "5 PCROP1BSR, 6 PCROP1BER, 13 IPCCBR, all writable; 7-12 unused, 14 SFR (the radio core's secure flash "
    "start SFSA, FSD, DDS) and 15 SRRVR (SBRV, SBRSA, BRSD, SNBRSA, NBRSD, C2OPT) read-only: compared, "
    "never written.";

// Built once, on the first call, and not changed afterwards, so the pointers ob_decode hands out
// stay valid. The numbers in a row are word, shift and width: nBOOT0 with 0, 27, 1 is bit 27 of
// word 0, mask 0x08000000. Decoded fields and the list in the error message follow the row order.
const std::vector<ObField>& ob_fields() {
    static const std::vector<ObField> fields = {
        {"RDP", 0, 0, 8, "read-out protection: 0xAA level 0, 0xCC level 2, else level 1"},
        {"ESE", 0, 8, 1, "security enabled"},
        {"BOR_LEV", 0, 9, 3, "brown-out reset level"},
        {"nRST_STOP", 0, 12, 1, "no reset on entering Stop mode"},
        {"nRST_STDBY", 0, 13, 1, "no reset on entering Standby mode"},
        {"nRST_SHDW", 0, 14, 1, "no reset on entering Shutdown mode"},
        {"IWDG_SW", 0, 16, 1, "independent watchdog by software (0: by hardware)"},
        {"IWDG_STOP", 0, 17, 1, "independent watchdog counts in Stop mode"},
        {"IWDG_STDBY", 0, 18, 1, "independent watchdog counts in Standby mode"},
        {"WWDG_SW", 0, 19, 1, "window watchdog by software"},
        {"nBOOT1", 0, 23, 1, "boot configuration"},
        {"SRAM2_PE", 0, 24, 1, "SRAM2 parity check off"},
        {"SRAM2_RST", 0, 25, 1, "SRAM2 kept at a system reset"},
        {"nSWBOOT0", 0, 26, 1, "boot from nBOOT0 (0) or the BOOT0 pin (1)"},
        {"nBOOT0", 0, 27, 1, "nBOOT0 option bit"},
        {"AGC_TRIM", 0, 29, 3, "radio automatic gain control trimming"},
        {"PCROP1A_STRT", 1, 0, 9, "PCROP area A start (2 KiB units from the flash start)"},
        {"PCROP1A_END", 2, 0, 9, "PCROP area A end (2 KiB units)"},
        {"PCROP_RDP", 2, 31, 1, "PCROP areas erased when RDP goes back to level 0"},
        {"WRP1A_STRT", 3, 0, 8, "write protection area A start page"},
        {"WRP1A_END", 3, 16, 8, "write protection area A end page"},
        {"WRP1B_STRT", 4, 0, 8, "write protection area B start page"},
        {"WRP1B_END", 4, 16, 8, "write protection area B end page"},
        {"PCROP1B_STRT", 5, 0, 9, "PCROP area B start (2 KiB units)"},
        {"PCROP1B_END", 6, 0, 9, "PCROP area B end (2 KiB units)"},
        {"IPCCDBA", 13, 0, 14, "IPCC mailbox data buffer base (double-words in SRAM2)"},
        {"SFSA", 14, 0, 8, "the radio core's secure flash start page"},
        {"FSD", 14, 8, 1, "flash security disabled"},
        {"DDS", 14, 12, 1, "CPU2 debug access disabled"},
        {"SBRV", 15, 0, 18, "CPU2 boot reset vector (word offset)"},
        {"SBRSA", 15, 18, 5, "secure backup SRAM2a start (1 KiB units)"},
        {"BRSD", 15, 23, 1, "backup SRAM2a security disabled"},
        {"SNBRSA", 15, 25, 5, "secure non-backup SRAM2b start (1 KiB units)"},
        {"NBRSD", 15, 30, 1, "non-backup SRAM2b security disabled"},
        {"C2OPT", 15, 31, 1, "CPU2 boots from flash (1) or SRAM (0)"},
    };
    return fields;
}

const char* ob_register(unsigned word) {
    static const char* const names[16] = {"OPTR", "PCROP1ASR", "PCROP1AER", "WRP1AR", "WRP1BR", "PCROP1BSR",
                                          "PCROP1BER", "", "", "", "", "", "", "IPCCBR", "SFR", "SRRVR"};
    // A word number past the table gives the same empty name as an unused word, so the array is
    // not read beyond its end.
    return word < 16 ? names[word] : "";
}

bool ob_word_writable(unsigned word) {
    return word <= 6 || word == 13;
}

namespace {

bool number(const std::string& text, uint32_t* out) {
    if(text.empty()) return false;
    char* end = nullptr;
    // Base 0 lets the prefix choose the notation: 0x10 is 16, 10 is ten, and a leading 0 means
    // octal, so 010 is 8.
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // A character left over after the digits fails the whole text. The minus sign needs its own
    // test because strtoull accepts it and wraps the result. A number too large for strtoull comes
    // back as its maximum and fails the 32-bit limit.
    if(*end || text[0] == '-' || v > 0xFFFFFFFFull) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

} // namespace

bool parse_ob_setting(const std::string& text, bool by_field, ObSetting* out, std::string* error) {
    const size_t eq = text.find('=');
    // Without an equals sign the name takes the whole text and the rest stays empty, which the
    // next test refuses.
    const std::string name = text.substr(0, eq), rest = eq == std::string::npos ? "" : text.substr(eq + 1);
    if(eq == std::string::npos || name.empty() || rest.empty()) {
        *error = by_field ? "--option is FIELD=VALUE, e.g. nBOOT0=1, not '" + text + "'"
                          : "--option-word is N=VALUE[/MASK], e.g. 2=0x10, not '" + text + "'";
        return false;
    }
    if(!by_field) {
        uint32_t word = 0;
        const size_t slash = rest.find('/');
        // Set before the parsing below, so that a setting without a slash covers the whole word:
        // 2=0x10 means word 2, value 0x10, mask 0xFFFFFFFF.
        out->mask = 0xFFFFFFFFu;
        if(!number(name, &word) || word > 15 || !number(rest.substr(0, slash), &out->value) ||
           (slash != std::string::npos && !number(rest.substr(slash + 1), &out->mask))) {
            *error = "--option-word is N=VALUE[/MASK] with N 0-15 and numbers in hex (0x..) or decimal, not '" + text + "'";
            return false;
        }
        out->word = word;
        // For 0=0x100/0xFF, bit 8 lies outside the mask. Dropping it quietly would set something
        // other than what was typed, so the setting is refused.
        if(out->value & ~out->mask) {
            *error = "--option-word " + text + ": the value has bits outside its mask";
            return false;
        }
        return true;
    }
    for(const ObField& f : ob_fields()) {
        // Names match without regard to case, and the spelling IDWG_SW is taken for IWDG_SW as
        // well.
        if(strcasecmp(f.name, name.c_str()) != 0 && !(strcasecmp(name.c_str(), "IDWG_SW") == 0 && !std::strcmp(f.name, "IWDG_SW")))
            continue;
        uint32_t v = 0;
        // BOR_LEV is 3 bits wide, so 4 passes (4 >> 3 is 0) and becomes 4 << 9 = 0x800 under mask
        // 0xE00, while 8 fails. The width test comes first because shifting a 32-bit value by 32
        // is undefined.
        if(!number(rest, &v) || (f.width < 32 && v >> f.width)) {
            *error = "--option " + text + ": " + f.name + " is " + std::to_string(f.width) + " bit(s) wide";
            return false;
        }
        out->word = f.word;
        out->mask = f.mask();
        out->value = v << f.shift;
        return true;
    }
    std::string names;
    for(const ObField& f : ob_fields()) names += std::string(names.empty() ? "" : ", ") + f.name;
    *error = "--option " + text + ": no option field '" + name + "' (the fields: " + names + ")";
    return false;
}

bool ob_blocks(const std::vector<ObSetting>& settings, std::array<uint8_t, 128>* reference,
               std::array<uint8_t, 128>* compare, std::array<uint8_t, 128>* write, std::string* error) {
    std::array<uint32_t, 16> value{}, mask{};
    for(const ObSetting& s : settings) {
        // Settings may share bits as long as they agree on them. nBOOT0=1 with nBOOT0=0 differs in
        // bit 27 and fails; nBOOT0=1 given twice passes. Each setting's word must be below 16,
        // since it indexes both arrays.
        if((mask[s.word] & s.mask) && ((value[s.word] ^ s.value) & mask[s.word] & s.mask)) {
            *error = "option word " + std::to_string(s.word) + " is set twice to different values";
            return false;
        }
        mask[s.word] |= s.mask;
        value[s.word] = (value[s.word] & ~s.mask) | (s.value & s.mask);
    }
    auto put = [](std::array<uint8_t, 128>* block, unsigned word, uint32_t a, uint32_t b) {
        std::memcpy(block->data() + word * 8, &a, 4);
        std::memcpy(block->data() + word * 8 + 4, &b, 4);
    };
    // The blocks are cleared after the settings have merged, so a conflict leaves the caller's
    // arrays as they were.
    reference->fill(0);
    compare->fill(0);
    write->fill(0);
    for(unsigned w = 0; w < 16; w++) {
        // A word without a setting keeps zeros in all three blocks, so its compare mask selects no
        // bits.
        if(!mask[w]) continue;
        // RDP=0xAA gives value 0xAA, mask 0xFF and complement 0x55. The full complement 0xFFFFFF55
        // would put reference bits outside the compare mask, and the device would then not use the
        // data.
        put(reference, w, value[w], ~value[w] & mask[w]);
        put(compare, w, mask[w], mask[w]);
        if(ob_word_writable(w)) put(write, w, mask[w], mask[w]);
    }
    return true;
}

// A field is listed as soon as the mask touches one of its bits, and its number is then read from
// all of its bits in the value. Value and mask 0x08000000 on word 0 give nBOOT0 = 1 alone.
std::vector<std::pair<const ObField*, uint32_t>> ob_decode(unsigned word, uint32_t value, uint32_t mask) {
    std::vector<std::pair<const ObField*, uint32_t>> out;
    for(const ObField& f : ob_fields())
        if(f.word == word && (f.mask() & mask)) out.push_back({&f, (value & f.mask()) >> f.shift});
    return out;
}

std::string ob_meaning(const ObField& field, uint32_t value) {
    if(!std::strcmp(field.name, "RDP")) return value == 0xAA ? "level 0" : value == 0xCC ? "level 2" : "level 1";
    // Expects the field value already shifted down, as ob_decode returns it. The page number is
    // scaled by 4096, so 0xCC becomes 0x080CC000.
    if(!std::strcmp(field.name, "SFSA")) return "from " + hex_number(kFlashBase + value * kFlashPageSize);
    return "";
}

} // namespace vantrel_pkg
