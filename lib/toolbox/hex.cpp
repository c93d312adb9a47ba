#include "hex.h"

bool hex_char_to_hex_nibble(char c, uint8_t* nibble) {
    if(c >= '0' && c <= '9') {
        *nibble = static_cast<uint8_t>(c - '0');
    } else if(c >= 'A' && c <= 'F') {
        *nibble = static_cast<uint8_t>(c - 'A' + 10);
    } else if(c >= 'a' && c <= 'f') {
        *nibble = static_cast<uint8_t>(c - 'a' + 10);
    } else {
        return false;
    }
    return true;
}

bool hex_char_to_uint8(char hi, char low, uint8_t* value) {
    uint8_t h = 0;
    uint8_t l = 0;
    if(!hex_char_to_hex_nibble(hi, &h) || !hex_char_to_hex_nibble(low, &l)) return false;
    *value = static_cast<uint8_t>((h << 4) | l);
    return true;
}

bool hex_chars_to_uint64(const char* value_str, uint64_t* value) {
    // Byte i of the text is byte 7 - i of the value; untouched bytes keep their contents.
    for(int i = 0; i < 8; i++) {
        // The high digit first: a text that ends early stops at its zero, never past it.
        uint8_t high = 0;
        uint8_t low = 0;
        if(!hex_char_to_hex_nibble(value_str[2 * i], &high) || !hex_char_to_hex_nibble(value_str[2 * i + 1], &low)) {
            return false;
        }
        uint8_t byte = static_cast<uint8_t>((high << 4) | low);
        int shift = 8 * (7 - i);
        *value = (*value & ~(static_cast<uint64_t>(0xFF) << shift)) | (static_cast<uint64_t>(byte) << shift);
    }
    return true;
}
