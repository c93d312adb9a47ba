/*
 * Parses an integer in one pass: white space, sign, base prefix, then digits until the first
 * character that does not fit the base. The common parser works on an absolute value and a
 * separate sign, and the 32-bit wrappers supply the limits and convert the result.
 */
#include "strint.h"

namespace {

bool is_space(char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// Digit value up to base 36, or 0xFF.
uint8_t digit_value(char c) {
    if(c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if(c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A' + 10);
    if(c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 10);
    return 0xFF;
}

} // namespace

StrintParseError strint_to_uint64_internal(const char* str, char** end, uint64_t* abs_out, bool* negative_out,
                                           uint8_t base, uint64_t max_abs_negative, uint64_t max_positive) {
    const char* p = str;
    while(is_space(*p)) p++;

    bool negative = false;
    if(*p == '+' || *p == '-') {
        negative = (*p == '-');
        p++;
        if(*p == '+' || *p == '-') return StrintParseSignError;
    }
    // Refuses the sign itself, so even "-0" is an error for unsigned results.
    if(negative && max_abs_negative == 0) return StrintParseSignError;

    uint8_t suggested = 10;
    if(p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
        suggested = 16;
    } else if(p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) {
        p += 2;
        suggested = 2;
    } else if(p[0] == '0') {
        p += 1;
        suggested = 8;
    }
    if(base == 0) base = suggested;

    uint64_t limit = negative ? max_abs_negative : max_positive;
    uint64_t value = 0;
    bool any_digit = false;
    for(;; p++) {
        uint8_t d = digit_value(*p);
        // The 0xFF of a non-digit is not below any uint8_t base, so the terminating zero also ends
        // the loop.
        if(d >= base) break;
        // Checked before multiplying, so the product cannot wrap. With limit 4294967295 and base
        // 10, the value 429496729 accepts a further 5 but rejects a 6.
        if(value > limit / base || limit - d < value * base) return StrintParseOverflowError;
        value = value * base + d;
        any_digit = true;
    }
    // An octal prefix is itself a digit, whereas "0x" or "0b" with nothing after it holds no
    // number.
    if(!any_digit && suggested != 8) return StrintParseAbsentError;
    // A lone "0" is the number 0; `p` already stands just after it.

    if(abs_out) *abs_out = value;
    if(negative_out) *negative_out = negative;
    if(end) *end = const_cast<char*>(p);
    return StrintParseNoError;
}

StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base) {
    uint64_t value = 0;
    StrintParseError err = strint_to_uint64_internal(str, end, &value, nullptr, base, 0, UINT32_MAX);
    if(err != StrintParseNoError) return err;
    if(out) *out = static_cast<uint32_t>(value);
    return StrintParseNoError;
}

StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base) {
    uint64_t value = 0;
    bool negative = false;
    StrintParseError err = strint_to_uint64_internal(str, end, &value, &negative, base, 2147483648u, INT32_MAX);
    if(err != StrintParseNoError) return err;
    // Negated in 64 bits because 2147483648, the magnitude of the lowest int32_t, does not fit in
    // a positive int32_t.
    if(out) *out = negative ? static_cast<int32_t>(-static_cast<int64_t>(value)) : static_cast<int32_t>(value);
    return StrintParseNoError;
}
