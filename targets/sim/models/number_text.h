// Whole numbers in the simulator's state files and options: digits only (and a 0x prefix
// where hex is allowed), no sign, no spaces, and never wrapped into a smaller field: a
// number the field cannot hold is refused, not cut.
#pragma once

#include <cstdint>
#include <string_view>

namespace number_text {

inline bool parse(std::string_view text, uint64_t max, uint64_t& out, bool hex_prefix = false) {
    unsigned base = 10;
    if(hex_prefix && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if(text.empty()) return false;
    uint64_t value = 0;
    for(char c : text) {
        unsigned digit;
        if(c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if(base == 16 && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if(base == 16 && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return false;
        if(digit > max || value > (max - digit) / base) return false;
        value = value * base + digit;
    }
    out = value;
    return true;
}

// Decimal fields separated by the characters of `separators`, in that order ("..:" reads
// "1.2.3:4" into four fields), each at most `max`.
inline bool parse_fields(std::string_view text, std::string_view separators, uint64_t max, uint64_t* out) {
    for(size_t i = 0; i <= separators.size(); i++) {
        const size_t end = i < separators.size() ? text.find(separators[i]) : text.size();
        if(end == std::string_view::npos || !parse(text.substr(0, end), max, out[i])) return false;
        text.remove_prefix(i < separators.size() ? end + 1 : end);
    }
    return true;
}

} // namespace number_text
