// Name handling: UTF-8 paths against UTF-16 names, case folding, the 8.3 code page.
#include "fat_case_fold_table.h"
#include "fat_internal.h"

namespace fat {
namespace {

// Upper half of code page 437, the code page 8.3 names are written in.
constexpr uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

constexpr uint32_t kReplacement = 0xFFFD;

// Next code point of a UTF-16 name; unpaired surrogates become U+FFFD.
uint32_t utf16_next(const uint16_t* s, size_t len, size_t* i) {
    // The caller must keep *i below len, as this first unit is read unchecked.
    uint32_t u = s[(*i)++];
    if (u >= 0xD800 && u <= 0xDBFF) {
        // The low half is consumed only if it fits; otherwise *i stays on it and the next call
        // decodes that unit by itself.
        if (*i < len && s[*i] >= 0xDC00 && s[*i] <= 0xDFFF) {
            uint32_t lo = s[(*i)++];
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            return 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        }
        return kReplacement;
    }
    if (u >= 0xDC00 && u <= 0xDFFF) return kReplacement;
    return u;
}

}  // namespace

// ASCII maps to itself, the rest by index from 0x80: 0xE1 reads kCp437High[0x61], which is 0x00DF.
uint16_t cp437_to_unicode(uint8_t c) { return c < 0x80 ? c : kCp437High[c - 0x80]; }

// Unicode simple case folding, all scripts: the run of `c`'s plane that holds it, if any, by
// bisection.
uint32_t fold_case(uint32_t c) {
    const uint32_t plane = c >> 16;
    if (plane > 1) return c;
    // Both planes share one array, plane 0 first. Searching only the plane's own part lets the
    // comparison use just the low 16 bits.
    const size_t base = plane ? kCaseFoldPlane0Runs : 0;
    size_t lo = base, hi = plane ? sizeof(kCaseFoldFirst) / sizeof(kCaseFoldFirst[0]) : kCaseFoldPlane0Runs;
    const uint32_t low = c & 0xFFFF;
    // Ends with lo on the first run that starts above `low`, so the candidate is run lo - 1; lo ==
    // base means `low` lies before the plane's first run.
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (kCaseFoldFirst[mid] <= low) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    if (lo == base) return c;
    const uint32_t run = kCaseFoldRuns[lo - 1];
    const uint32_t offset = low - kCaseFoldFirst[lo - 1];
    // A run packs its last offset from bit 8 up, a flag in bit 7 and an index into
    // kCaseFoldOffsets in bits 0 to 6. With the flag set only even offsets from the run's start
    // fold, which suits scripts where upper and lower case alternate.
    if (offset > run >> 8 || ((run & 0x80) && (offset & 1))) return c;
    // The sum wraps within 16 bits, so adding 0xFFFF acts as minus one; the plane bits are kept.
    return (c & ~0xFFFFu) | ((low + kCaseFoldOffsets[run & 0x7F]) & 0xFFFF);
}

// *p and *cp change only on success. An empty range is a failure too, so callers test for the end
// first.
bool utf8_next(const char** p, const char* end, uint32_t* cp) {
    const auto* s = reinterpret_cast<const uint8_t*>(*p);
    const auto* e = reinterpret_cast<const uint8_t*>(end);
    if (s >= e) return false;
    uint32_t c = *s++;
    int more = 0;
    // Smallest value this sequence length may encode: C0 80 decodes to 0, below the two-byte
    // minimum of 0x80, and is refused.
    uint32_t min = 0;
    if (c < 0x80) {
        more = 0;
    } else if ((c & 0xE0) == 0xC0) {
        more = 1, c &= 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        more = 2, c &= 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        more = 3, c &= 0x07, min = 0x10000;
    } else {
        return false;
    }
    for (int k = 0; k < more; ++k) {
        if (s >= e || (*s & 0xC0) != 0x80) return false;
        c = (c << 6) | (*s++ & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode are not names.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    *p = reinterpret_cast<const char*>(s);
    *cp = c;
    return true;
}

void utf16_to_utf8(const uint16_t* name, size_t len, char* out, size_t size) {
    if (size == 0) return;
    size_t o = 0;
    size_t i = 0;
    while (i < len) {
        uint32_t c = utf16_next(name, len, &i);
        uint8_t b[4];
        size_t n;
        if (c < 0x80) {
            b[0] = static_cast<uint8_t>(c), n = 1;
        } else if (c < 0x800) {
            b[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
            b[1] = static_cast<uint8_t>(0x80 | (c & 0x3F)), n = 2;
        } else if (c < 0x10000) {
            b[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
            b[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
            b[2] = static_cast<uint8_t>(0x80 | (c & 0x3F)), n = 3;
        } else {
            b[0] = static_cast<uint8_t>(0xF0 | (c >> 18));
            b[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
            b[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
            b[3] = static_cast<uint8_t>(0x80 | (c & 0x3F)), n = 4;
        }
        // Each character must leave room for the terminator. With size 4, one two-byte character
        // fits (0 + 2 + 1 = 3) but a second does not (2 + 2 + 1 = 5). Stopping here keeps the
        // output a prefix of the name.
        if (o + n + 1 > size) break;
        for (size_t k = 0; k < n; ++k) out[o++] = static_cast<char>(b[k]);
    }
    out[o] = '\0';
}

// *n is set only on success; after a failure `out` may already hold the units decoded so far.
bool utf8_to_utf16(const char* elem, size_t elem_len, uint16_t* out, size_t max, size_t* n) {
    const char* p = elem;
    const char* end = elem + elem_len;
    size_t k = 0;
    while (p < end) {
        uint32_t c;
        if (!utf8_next(&p, end, &c)) return false;
        if (c >= 0x10000) {
            if (k + 2 > max) return false;
            out[k++] = static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10));
            out[k++] = static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            if (k + 1 > max) return false;
            out[k++] = static_cast<uint16_t>(c);
        }
    }
    *n = k;
    return true;
}

// Decodes both sides in step, since UTF-8 bytes and UTF-16 units cannot be compared by length. A
// malformed element equals no name.
bool name_equals(const char* elem, size_t elem_len, const uint16_t* name, size_t len) {
    const char* p = elem;
    const char* end = elem + elem_len;
    size_t i = 0;
    while (p < end && i < len) {
        uint32_t a;
        if (!utf8_next(&p, end, &a)) return false;
        uint32_t b = utf16_next(name, len, &i);
        if (fold_case(a) != fold_case(b)) return false;
    }
    // Both sides must be used up, or a mere prefix would match.
    return p == end && i == len;
}

}  // namespace fat
