/*
 * Turns the packed bit stream back into bytes with a state machine that can stop at any bit.
 * lzss_decoder_sink queues packed bytes, lzss_decoder_poll draws bits through read_field and steps
 * from tag to literal or to index and count, and emit writes each decoded byte to both the window
 * and the output. All progress lives in the LzssDecoder, so poll can run out of input or output
 * room and carry on later. Reset comes first, and finish reports completion only after a poll has
 * used up the input.
 */
#include "lzss/lzss.h"

#include <cstring>

namespace {

enum State : uint8_t {
    StateTag,
    StateLiteral,
    StateIndex,
    StateCount,
};

constexpr uint8_t FlagDrained = 1;  // the last poll used every input bit

// A byte is loaded only once the mask has shifted down to 0; with no input left the call returns
// false and changes nothing.
bool next_bit(LzssDecoder* d, uint8_t* bit) {
    if(d->bit_mask == 0) {
        if(d->input_index >= d->input_size) return false;
        d->bit_buffer = d->input[d->input_index++];
        d->bit_mask = 0x80;
    }
    *bit = (d->bit_buffer & d->bit_mask) ? 1 : 0;
    d->bit_mask = static_cast<uint8_t>(d->bit_mask >> 1);
    return true;
}

// Fields are read bit by bit so that an item may straddle sink calls.
bool read_field(LzssDecoder* d) {
    // When input runs out midway, field keeps the bits read so far and field_bits_left the number
    // missing: after 3 of 8 bits, the next call reads the other 5.
    while(d->field_bits_left > 0) {
        uint8_t bit = 0;
        if(!next_bit(d, &bit)) return false;
        d->field = static_cast<uint16_t>((d->field << 1) | bit);
        d->field_bits_left--;
    }
    return true;
}

// The field is cleared because read_field shifts new bits in below whatever is already there.
void enter(LzssDecoder* d, State state, uint8_t bits) {
    d->state = state;
    d->field = 0;
    d->field_bits_left = bits;
}

void emit(LzssDecoder* d, uint8_t byte, uint8_t* out, size_t* produced) {
    d->window[d->head] = byte;
    d->head = static_cast<uint8_t>(d->head + 1);  // the window is exactly 256 bytes
    out[(*produced)++] = byte;
}

} // namespace

static_assert(LzssWindowSize == 256, "window arithmetic relies on uint8_t wrap-around");
static_assert(LzssDecoderInputSize <= UINT16_MAX, "input indexes are 16-bit");

void lzss_decoder_reset(LzssDecoder* decoder) {
    if(!decoder) return;
    std::memset(decoder, 0, sizeof(*decoder));
    // A stream opens with a one-bit tag; the zeroed bit_mask makes the first read load a byte.
    enter(decoder, StateTag, 1);
}

LzssSinkResult lzss_decoder_sink(LzssDecoder* decoder, const uint8_t* data, size_t size,
                                 size_t* taken) {
    if(!decoder || !taken || (!data && size > 0)) return LzssSinkErrorNull;
    *taken = 0;
    // Unread bytes move to the front so that the free room is one block. With input_index 200 and
    // input_size 256, 56 bytes stay and 200 more fit.
    if(decoder->input_index > 0) {
        const size_t left = decoder->input_size - decoder->input_index;
        std::memmove(decoder->input, decoder->input + decoder->input_index, left);
        decoder->input_size = static_cast<uint16_t>(left);
        decoder->input_index = 0;
    }
    const size_t room = LzssDecoderInputSize - decoder->input_size;
    if(room == 0) return LzssSinkFull;
    const size_t n = size < room ? size : room;
    if(n > 0) {
        std::memcpy(decoder->input + decoder->input_size, data, n);
        decoder->input_size = static_cast<uint16_t>(decoder->input_size + n);
        // New input may yield output again, so finish must not report completion until another
        // poll has drained it.
        decoder->flags = static_cast<uint8_t>(decoder->flags & ~FlagDrained);
    }
    *taken = n;
    return LzssSinkOk;
}

LzssPollResult lzss_decoder_poll(LzssDecoder* decoder, uint8_t* out, size_t out_size,
                                 size_t* produced) {
    if(!decoder || !produced || (!out && out_size > 0)) return LzssPollErrorNull;
    LzssDecoder* d = decoder;
    *produced = 0;
    while(*produced < out_size) {
        // A match cut short by a full output buffer resumes here, before any new bits are read.
        if(d->match_left > 0) {
            // The cast wraps inside the 256-byte window: head 0 with match_index 0 gives 255, the
            // byte written last.
            const uint8_t from = static_cast<uint8_t>(d->head - d->match_index - 1);
            emit(d, d->window[from], out, produced);
            d->match_left--;
            continue;
        }
        if(!read_field(d)) {
            // Padding cannot produce a byte: of at most 7 zero bits one reads as a tag, and the
            // other 6 cannot complete an 8-bit index.
            d->flags |= FlagDrained;
            return LzssPollEmpty;
        }
        switch(d->state) {
        case StateTag:
            if(d->field) {
                enter(d, StateLiteral, 8);
            } else {
                enter(d, StateIndex, LzssWindowBits);
            }
            break;
        case StateLiteral:
            emit(d, static_cast<uint8_t>(d->field), out, produced);
            enter(d, StateTag, 1);
            break;
        case StateIndex:
            d->match_index = static_cast<uint8_t>(d->field);
            enter(d, StateCount, LzssLookaheadBits);
            break;
        default:  // StateCount
            // The 4-bit count holds length minus one, so 0 to 15 stand for 1 to 16 bytes.
            d->match_left = static_cast<uint8_t>(d->field + 1);
            enter(d, StateTag, 1);
            break;
        }
    }
    return LzssPollMore;
}

LzssFinishResult lzss_decoder_finish(LzssDecoder* decoder) {
    if(!decoder) return LzssFinishErrorNull;
    // Bits left over after a draining poll are the zero padding of the last byte.
    if((decoder->flags & FlagDrained) && decoder->match_left == 0) return LzssFinishDone;
    return LzssFinishMore;
}

LzssResult lzss_decode(LzssDecoder* decoder, const uint8_t* in, size_t in_size, uint8_t* out,
                       size_t out_size, size_t* out_length) {
    if(!decoder || !out_length || (!in && in_size > 0) || (!out && out_size > 0)) {
        return LzssResultErrorNull;
    }
    lzss_decoder_reset(decoder);
    size_t total = 0;
    size_t fed = 0;
    for(;;) {
        size_t taken = 0;
        if(fed < in_size) {
            lzss_decoder_sink(decoder, in + fed, in_size - fed, &taken);
            fed += taken;
        } else if(lzss_decoder_finish(decoder) == LzssFinishDone) {
            break;
        }
        size_t produced = 0;
        const LzssPollResult poll =
            lzss_decoder_poll(decoder, out + total, out_size - total, &produced);
        total += produced;
        if(poll == LzssPollMore && total == out_size) {
            // Full: only a stream that has nothing more to say fits exactly.
            uint8_t probe = 0;
            size_t extra = 0;
            // The output is full, so decoding goes on into a one-byte probe. Any byte produced
            // proves that the stream is too long; reaching the end without one means an exact fit.
            while(fed < in_size || lzss_decoder_finish(decoder) != LzssFinishDone) {
                if(fed < in_size) {
                    lzss_decoder_sink(decoder, in + fed, in_size - fed, &taken);
                    fed += taken;
                }
                lzss_decoder_poll(decoder, &probe, 1, &extra);
                if(extra > 0) {
                    *out_length = total;
                    return LzssResultOutputFull;
                }
            }
            break;
        }
    }
    *out_length = total;
    return LzssResultOk;
}
