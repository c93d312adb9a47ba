/*
 * Works out from a file's first bytes and its size why it is not a DfuSe file the device takes,
 * and words that as one sentence with a remedy. dfu_hint tests the prefix, then the version, then
 * the image size, and returns at the first mismatch; for a file without the prefix it asks
 * file_kind what the file is instead. Both work on bytes in memory and keep no state.
 */
#include "pkg_explain.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "dfu_format.h"

namespace vantrel_pkg {

std::string file_kind(const std::vector<uint8_t>& data) {
    auto starts = [&](const char* text) {
        // The size is compared first, so a file shorter than the text is never read past its end.
        return data.size() >= std::strlen(text) && std::memcmp(data.data(), text, std::strlen(text)) == 0;
    };
    // Must come first: the test for ':' below reads data[0].
    if(data.empty()) return "an empty file";
    // The literal is split because E is a hex digit: "\x7fELF" would take it into the escape.
    if(starts("\x7f" "ELF")) return "an ELF file";
    if(starts("DfuSe")) return "a DfuSe file";
    if(data[0] == ':') return "Intel HEX text";
    // Hex digits written out as text (xxd -p, a HEX file's data without its records).
    const size_t head = std::min<size_t>(data.size(), 4096);
    // Only the first 4096 bytes are tested, so a longer file may hold other bytes further on.
    if(std::all_of(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(head), [](uint8_t c) {
           return std::isxdigit(c) || c == '\n' || c == '\r' || c == ' ';
       }))
        return "ASCII hex text";
    if(starts("S0") || starts("S1") || starts("S3")) return "Motorola S-record text";
    return "a raw binary";
}

std::string dfu_hint(const std::vector<uint8_t>& dfu) {
    const std::string fix = "make one with `vantrel-pkg dfu --out FILE.dfu BIN@ADDR`, or give the binary to "
                            "`vantrel-pkg build --firmware BIN@ADDR` (an ELF or Intel HEX file works too)";
    // The size test also guards the copy into `prefix` below.
    if(dfu.size() < DFU_PREFIX_SIZE || std::memcmp(dfu.data(), "DfuSe", 5) != 0) {
        return "not a DfuSe file: it is " + file_kind(dfu) + ", without the \"DfuSe\" prefix; " + fix;
    }
    DfuPrefix prefix;
    std::memcpy(&prefix, dfu.data(), sizeof(prefix));
    if(prefix.bVersion != 1) return "a DfuSe file of version " + std::to_string(prefix.bVersion) + "; the device takes version 1: " + fix;
    // The image size must leave out the suffix: for a file of 1000 bytes 984 is right, 1000 is
    // explained here, and other values fall through to the next test.
    if(dfu.size() >= DFU_SUFFIX_SIZE && prefix.DFUImageSize == dfu.size() && dfu.size() > DFU_SUFFIX_SIZE) {
        uint16_t device_release = 0;
        // The device release is the first field of the suffix, 16 bytes before the end.
        std::memcpy(&device_release, dfu.data() + dfu.size() - DFU_SUFFIX_SIZE, 2);
        return "the prefix's image size " + std::to_string(prefix.DFUImageSize) +
               " counts the 16-byte suffix too, as dfu-util's dfuse-pack writes it; the device takes the file's "
               "size without its suffix (" + std::to_string(dfu.size() - DFU_SUFFIX_SIZE) + " here)" +
               (device_release == 0 ? " and the device release FFFF, where dfuse-pack writes 0000" : "") + ": " + fix;
    }
    // The size is tested first because the subtraction is unsigned and would wrap for a file
    // shorter than the suffix.
    if(dfu.size() < DFU_SUFFIX_SIZE || prefix.DFUImageSize != dfu.size() - DFU_SUFFIX_SIZE) {
        return "the prefix's image size " + std::to_string(prefix.DFUImageSize) + " is not the file's size without its "
               "16-byte suffix (" + std::to_string(dfu.size() < DFU_SUFFIX_SIZE ? 0 : dfu.size() - DFU_SUFFIX_SIZE) +
               "): the file is cut short or has bytes appended; " + fix;
    }
    return "";
}

} // namespace vantrel_pkg
