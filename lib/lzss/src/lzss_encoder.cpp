/*
 * Packs bytes by comparing each position directly with up to 256 preceding input bytes and writing
 * the longest repeat as a back-reference, or else a literal, through BitWriter. When the output is
 * full, BitWriter raises overflow, which ends the loop and decides the result.
 */
#include "lzss/lzss.h"

namespace {

// A back-reference costs 1 + 8 + 4 = 13 bits, two literals 18: length 2 already pays.
constexpr size_t MinMatch = 2;

struct BitWriter {
    uint8_t* out;
    size_t size;
    size_t length = 0;
    uint8_t bits_used = 0;  // bits already in out[length - 1]
    bool overflow = false;

    void put(uint32_t value, unsigned count) {
        while(count-- > 0) {
            // A byte is opened and zeroed only when a bit needs it, so the unused low bits of the
            // last byte stay zero.
            if(bits_used == 0) {
                if(length >= size) {
                    overflow = true;
                    return;
                }
                out[length++] = 0;
            }
            if((value >> count) & 1U) out[length - 1] |= static_cast<uint8_t>(0x80U >> bits_used);
            bits_used = static_cast<uint8_t>((bits_used + 1) & 7U);
        }
    }
};

} // namespace

LzssResult lzss_encode(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size,
                       size_t* out_length) {
    if(!out_length || (!in && in_size > 0) || (!out && out_size > 0)) return LzssResultErrorNull;
    BitWriter writer{out, out_size};
    size_t pos = 0;
    while(pos < in_size && !writer.overflow) {
        const size_t max_len = in_size - pos < LzssMaxMatch ? in_size - pos : LzssMaxMatch;
        const size_t max_dist = pos < LzssWindowSize ? pos : LzssWindowSize;
        size_t best_len = 0;
        size_t best_dist = 0;
        for(size_t dist = 1; dist <= max_dist && best_len < max_len; dist++) {
            size_t len = 0;
            // Overlapping copies are fine: the decoder emits one byte at a time.
            while(len < max_len && in[pos - dist + len] == in[pos + len]) len++;
            // Only a strictly longer match replaces the best one, so among equal lengths the
            // nearest distance wins.
            if(len > best_len) {
                best_len = len;
                best_dist = dist;
            }
        }
        if(best_len >= MinMatch) {
            writer.put(0, 1);
            // Four equal bytes become a 9-bit literal and a match of distance 1 and length 3,
            // stored as 0 and 2: 22 bits, or 3 bytes.
            writer.put(static_cast<uint32_t>(best_dist - 1), LzssWindowBits);
            writer.put(static_cast<uint32_t>(best_len - 1), LzssLookaheadBits);
            pos += best_len;
        } else {
            writer.put(1, 1);
            writer.put(in[pos], 8);
            pos++;
        }
    }
    *out_length = writer.overflow ? out_size : writer.length;
    return writer.overflow ? LzssResultOutputFull : LzssResultOk;
}
