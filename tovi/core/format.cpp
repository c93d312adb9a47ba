#include "format.h"

#include <stdint.h>

namespace {

struct Out {
    char* buffer;
    size_t size;
    size_t length;
    [[gnu::noinline]] void put(char c) {
        if(length + 1 < size) buffer[length] = c;
        length++;
    }
    [[gnu::noinline]] void repeat(char c, int n) {
        for(; n > 0; n--) put(c);
    }
};

// A width or precision: digits, or * for the next argument (-1 when there is neither).
int number(const char*& f, va_list& args) {
    if(*f == '*') {
        f++;
        return va_arg(args, int);
    }
    if(*f < '0' || *f > '9') return -1;
    int n = 0;
    for(; *f >= '0' && *f <= '9'; f++) n = n * 10 + (*f - '0');
    return n;
}

} // namespace

extern "C" int tovi_vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
    Out out{buffer, size, 0};
    va_list ap;
    va_copy(ap, args);
    for(const char* f = format; *f; f++) {
        if(*f != '%') {
            out.put(*f);
            continue;
        }
        f++;
        bool left = false, zero = false;
        for(;; f++) {
            if(*f == '-') left = true;
            else if(*f == '0') zero = true;
            else break;
        }
        int width = number(f, ap);
        if(width < -1) {
            left = true;
            width = -width;
        }
        int precision = -1;
        if(*f == '.') {
            f++;
            precision = number(f, ap);
            if(precision < 0) precision = *(f - 1) == '*' ? -1 : 0;
        }
        // long is 32 bits on the device. The device's C library knows no z or t: "%zu" prints zu.
        while(*f == 'l') f++;
        const char conversion = *f;
        if(!conversion) break;
        char digits[10];
        int n = 0;
        const char* text = digits;
        const char* prefix = "";
        if(conversion == 's') {
            text = va_arg(ap, const char*);
            while((precision < 0 || n < precision) && text[n]) n++;
            precision = -1;
            zero = false;
        } else if(conversion == 'c') {
            digits[n++] = static_cast<char>(va_arg(ap, int));
            zero = false;
        } else if(conversion == 'd' || conversion == 'u' || conversion == 'x' || conversion == 'X' || conversion == 'p') {
            // A pointer is 32 bits on the device, as unsigned int is.
            uint32_t value = conversion == 'p' ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(va_arg(ap, void*)))
                                               : va_arg(ap, unsigned int);
            if(conversion == 'd' && static_cast<int32_t>(value) < 0) {
                value = 0u - value;
                prefix = "-";
            }
            const unsigned base = conversion == 'd' || conversion == 'u' ? 10 : 16;
            const char* symbols = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
            if(conversion == 'p' && value) prefix = "0x"; // a null pointer prints 0
            char* const end = digits + sizeof digits;
            char* p = end;
            // No digit for a zero of precision 0.
            for(; value || (p == end && precision != 0); value /= base) *--p = symbols[value % base];
            text = p;
            n = static_cast<int>(end - p);
        } else {
            out.put(conversion); // %% and what the system does not use
            continue;
        }
        int prefix_length = prefix[0] ? (prefix[1] ? 2 : 1) : 0;
        const int zeros = precision > n ? precision - n : 0;
        const int pad = width - prefix_length - zeros - n;
        zero = zero && !left && precision < 0;
        if(!left && !zero) out.repeat(' ', pad);
        for(int i = 0; i < prefix_length; i++) out.put(prefix[i]);
        if(zero) out.repeat('0', pad);
        out.repeat('0', zeros);
        for(int i = 0; i < n; i++) out.put(text[i]);
        if(left) out.repeat(' ', pad);
    }
    va_end(ap);
    if(size) buffer[out.length < size ? out.length : size - 1] = '\0';
    return static_cast<int>(out.length);
}
