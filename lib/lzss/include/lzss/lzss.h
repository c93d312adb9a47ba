#pragma once
// LZSS stream with a 256-byte window and 16-byte look-ahead, in the bit format of the
// icon data: bits are packed most significant first; a 1 bit is followed by an 8-bit
// literal, a 0 bit by an 8-bit back-reference index (distance - 1) and a 4-bit count
// (length - 1). The last byte is padded with zero bits. Back-references may point before
// the start of the output; the window starts zero-filled, so they read zero bytes.
//
// The decoder is firmware code: no heap, the caller owns the record and both buffers,
// every write is bounded by the caller's output size.

#include <cstddef>
#include <cstdint>

inline constexpr unsigned LzssWindowBits = 8;
inline constexpr unsigned LzssLookaheadBits = 4;
inline constexpr size_t LzssWindowSize = size_t{1} << LzssWindowBits;
inline constexpr size_t LzssMaxMatch = size_t{1} << LzssLookaheadBits;
inline constexpr size_t LzssDecoderInputSize = 256;

enum LzssSinkResult : int8_t {
    LzssSinkOk = 0,         // some or all input taken
    LzssSinkFull = 1,       // nothing taken: poll first
    LzssSinkErrorNull = -1,
};

enum LzssPollResult : int8_t {
    LzssPollEmpty = 0,      // input exhausted, all output delivered
    LzssPollMore = 1,       // output buffer filled, more is waiting
    LzssPollErrorNull = -1,
};

enum LzssFinishResult : int8_t {
    LzssFinishDone = 0,     // stream complete (trailing padding ignored)
    LzssFinishMore = 1,     // buffered input still yields output: poll again
    LzssFinishErrorNull = -1,
};

// Streaming decoder state. Plain data; reset before each stream.
struct LzssDecoder {
    uint8_t input[LzssDecoderInputSize];
    uint8_t window[LzssWindowSize];
    uint16_t input_size;    // bytes held in input
    uint16_t input_index;   // next unread byte in input
    uint8_t bit_buffer;     // current input byte being consumed
    uint8_t bit_mask;       // next bit of bit_buffer, 0 when a new byte is needed
    uint8_t state;
    uint8_t literal;        // partially read field
    uint16_t field;
    uint8_t field_bits_left;
    uint8_t match_index;    // distance - 1 of the pending back-reference
    uint8_t match_left;     // bytes of the pending back-reference still to emit
    uint8_t head;           // next write position in window
    uint8_t flags;
};

void lzss_decoder_reset(LzssDecoder* decoder);
// Copies up to size bytes into the decoder's input buffer; *taken tells how many.
LzssSinkResult lzss_decoder_sink(LzssDecoder* decoder, const uint8_t* data, size_t size,
                                 size_t* taken);
// Decodes into out (capacity out_size); *produced tells how many bytes were written.
LzssPollResult lzss_decoder_poll(LzssDecoder* decoder, uint8_t* out, size_t out_size,
                                 size_t* produced);
// Declares the end of input.
LzssFinishResult lzss_decoder_finish(LzssDecoder* decoder);

enum LzssResult : uint8_t {
    LzssResultOk = 0,
    LzssResultOutputFull = 1,   // the stream decodes to more than the output holds
    LzssResultErrorNull = 2,
};

// Whole-buffer decode through a caller-owned decoder. On OutputFull the output holds the
// first out_size decoded bytes and *out_length is out_size.
LzssResult lzss_decode(LzssDecoder* decoder, const uint8_t* in, size_t in_size, uint8_t* out,
                       size_t out_size, size_t* out_length);

// Greedy longest-match encoder. Needs no memory beyond its arguments; the output never
// exceeds lzss_encode_bound(in_size). Returns OutputFull if out_size is too small.
LzssResult lzss_encode(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size,
                       size_t* out_length);

// Worst case: every byte a 9-bit literal.
constexpr size_t lzss_encode_bound(size_t in_size) { return (in_size * 9 + 7) / 8; }
