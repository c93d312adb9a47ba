/*
 * Translates stack type names and version texts to and from the codes a stack footer holds, and
 * builds and recognises test stacks. Places in a stack file are counted back from its end, where
 * the footer lies, so put32 and get32 take a distance from the end and not an offset.
 * make_stack_file lays filler, footer words and test block over each other in that order, and
 * test_stack_type accepts a file only when the tag and CRC of that block hold.
 */
#include "pkg_stack.h"

#include <cstdio>
#include <cstring>

#include "pkg_formats.h"
#include "strint.h"

namespace vantrel_pkg {

namespace {

// Stores the value low byte first, the order get32 reads. `back` has to be 4 or more and no larger
// than the data: 4 is the last word of the file, and a larger distance than the size would wrap
// the index.
void put32(std::vector<uint8_t>& data, size_t back, uint32_t value) {
    const size_t at = data.size() - back;
    for(int i = 0; i < 4; i++) data[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

bool parse_number(const std::string& text, uint32_t* out) {
    char* end = nullptr;
    const bool hex = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0;
    const char* digits = text.c_str() + (hex ? 2 : 0);
    // The whole text must be consumed: "12a" stops before its end and is refused, and a bare "0x"
    // fails because no digit follows the prefix.
    return !text.empty() && *digits && strint_to_uint32(digits, &end, out, hex ? 16 : 10) == StrintParseNoError && !*end;
}

} // namespace

// Built on the first call and kept for the life of the process, so the reference stays valid for
// callers.
const std::vector<StackType>& stack_types() {
    static const std::vector<StackType> types = {
        {0x01, "full", "BLE full"},
        {0x02, "hci", "BLE HCI"},
        {0x03, "light", "BLE light"},
        {0x04, "beacon", "BLE beacon"},
        {0x05, "basic", "BLE basic"},
        {0x06, "full-ext", "BLE full extended advertising"},
        {0x07, "hci-ext", "BLE HCI extended advertising"},
        {0x10, "thread-ftd", "Thread FTD"},
        {0x11, "thread-mtd", "Thread MTD"},
        {0x30, "zigbee-ffd", "Zigbee FFD"},
        {0x31, "zigbee-rfd", "Zigbee RFD"},
        {0x40, "mac", "802.15.4 MAC"},
        {0x50, "ble-thread-static", "BLE + Thread static"},
        {0x51, "ble-thread-dynamic", "BLE + Thread dynamic"},
        {0x61, "phy-802154", "802.15.4 PHY"},
        {0x63, "ble-lld-tests", "BLE LLD tests"},
        {0x70, "ble-zigbee-ffd-static", "BLE + Zigbee FFD static"},
        {0x71, "ble-zigbee-rfd-static", "BLE + Zigbee RFD static"},
        {0x78, "ble-zigbee-ffd-dynamic", "BLE + Zigbee FFD dynamic"},
        {0x79, "ble-zigbee-rfd-dynamic", "BLE + Zigbee RFD dynamic"},
        {0x90, "ble-mac-static", "BLE + MAC static"},
    };
    return types;
}

std::optional<uint8_t> parse_stack_type(const std::string& text) {
    for(const StackType& t : stack_types()) {
        if(text == t.name) return t.code;
    }
    uint32_t code = 0;
    // A number need not be in the table: "0x2A" gives 42. Zero and anything above 255 are refused
    // before the cast could cut them to a byte.
    if(!parse_number(text, &code) || code == 0 || code > 255) return std::nullopt;
    return static_cast<uint8_t>(code);
}

std::string stack_type_text(uint8_t code) {
    char hex[8];
    std::snprintf(hex, sizeof(hex), "0x%02X", code);
    for(const StackType& t : stack_types()) {
        if(t.code == code) return std::string(t.name) + " (" + hex + ")";
    }
    return hex;
}

std::string stack_type_names() {
    std::string names;
    for(const StackType& t : stack_types()) names += (names.empty() ? "" : ", ") + std::string(t.name);
    return names;
}

// Packs the parts as 8, 8, 8, 4 and 4 bits: "1.24.0.0.3" becomes 0x01180003. With three parts,
// branch and release keep their initial 0, so "1.24.0" becomes 0x01180000.
std::optional<uint32_t> parse_stack_version(const std::string& text) {
    uint32_t parts[5] = {0, 0, 0, 0, 0};
    size_t count = 0, start = 0;
    while(count < 5) {
        const size_t dot = text.find('.', start);
        // An empty part fails here, which refuses "1..2" and a trailing dot as in "1.2.3.".
        if(!parse_number(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start), &parts[count]))
            return std::nullopt;
        count++;
        if(dot == std::string::npos) break;
        start = dot + 1;
        // A dot after the fifth number means a sixth part. Without this the loop would end and the
        // rest of the text would be ignored.
        if(count == 5) return std::nullopt;
    }
    if((count != 3 && count != 5) || parts[0] > 255 || parts[1] > 255 || parts[2] > 255 || parts[3] > 15 ||
       parts[4] > 15) {
        return std::nullopt;
    }
    return parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3] << 4 | parts[4];
}

// Writes five parts in every case, so a version given as "1.24.0" comes back as "1.24.0.0.0".
std::string stack_version_text(uint32_t v) {
    char text[32];
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u.%u", v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, (v >> 4) & 0xF,
                  v & 0xF);
    return text;
}

UpdateRadioVersion stack_radio_version(uint32_t v, uint8_t type) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>((v >> 4) & 0xF), static_cast<uint8_t>(v & 0xF), type};
}

namespace {
constexpr size_t kTestBlock = 84; // back from the end: the vendor's signature block
constexpr uint32_t kTestTag = 0x4B545356u;

uint32_t get32(const std::vector<uint8_t>& data, size_t back) {
    uint32_t v = 0;
    for(int i = 0; i < 4; i++) v |= static_cast<uint32_t>(data[data.size() - back + i]) << (8 * i);
    return v;
}
} // namespace

std::optional<uint8_t> test_stack_type(const std::vector<uint8_t>& data) {
    // The length is tested first because get32 counts back from the end and would index outside a
    // shorter file.
    if(data.size() < STACK_FOOTER_SIZE || get32(data, kTestBlock) != kTestTag ||
       get32(data, kTestBlock - 4) != crc32(std::vector<uint8_t>(data.begin(), data.end() - kTestBlock))) {
        return std::nullopt;
    }
    // The block holds the tag at 84 from the end, the CRC at 80 and the type at 76.
    return data[data.size() - kTestBlock + 8];
}

std::vector<uint8_t> make_stack_file(uint32_t version_word, uint32_t size, bool new_format, uint8_t type) {
    std::vector<uint8_t> data(size);
    // The body stands for the vendor's encrypted one: nothing in it means anything.
    uint32_t x = 0x9E3779B9u ^ version_word ^ size;
    // Fills the footer's place too; the words below overwrite their part of it. The seed depends
    // on version and size alone, so equal arguments give equal bytes. The high byte is taken
    // because the low bits of such a generator repeat quickly.
    for(uint8_t& b : data) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    // Rounded up, so that a partly filled last page counts as a page.
    const uint32_t pages = (size + STACK_FOOTER_PAGE_SIZE - 1) / STACK_FOOTER_PAGE_SIZE;
    put32(data, 104, new_format ? 0x040104CDu : 0xABCDABCDu);
    put32(data, 100, 0xABCDABCDu);
    // SRAM2b 15 KiB, SRAM2a 10 KiB, SRAM1 not given, the pages.
    put32(data, 96, 0x0F0AFF00u | pages);
    put32(data, 92, version_word);
    put32(data, 88, new_format ? 0xB10C8B99u : 0x23372991u);
    put32(data, 20, 0x12341234u);
    put32(data, 16, 0xABCDABCDu);
    put32(data, 12, 0xFFFF5740u);
    put32(data, 8, 0x22110045u);
    put32(data, 4, 0xD3A12C5Eu);
    // The test stack's block (the vendor's signature on real files).
    put32(data, kTestBlock, kTestTag);
    data[size - kTestBlock + 8] = type;
    // Comes after the words at 104 to 88, which lie before the block and are covered by the CRC;
    // changing one of them later would make test_stack_type refuse the file.
    put32(data, kTestBlock - 4, crc32(std::vector<uint8_t>(data.begin(), data.end() - kTestBlock)));
    return data;
}

StackFooter read_stack_footer(const std::vector<uint8_t>& data) {
    StackFooter footer;
    std::memset(&footer, 0, sizeof(footer));
    // Data shorter than a footer leaves the zeroed structure as the result. The parser gets the
    // last bytes along with the size of the whole file.
    if(data.size() >= STACK_FOOTER_SIZE) stack_footer_parse(data.data() + data.size() - STACK_FOOTER_SIZE, data.size(), &footer);
    return footer;
}

} // namespace vantrel_pkg
