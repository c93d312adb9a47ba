/*
 * Checks an LZSS codec by round trips, by streams packed by hand bit by bit, and by short buffers
 * and arbitrary input. Small generators build repeatable data, encode and decode wrap the
 * whole-buffer calls and cut the result to the reported length, and decode_streaming drives the
 * decoder in pieces. pack writes the bit format independently of the encoder, so its streams can
 * check encoder and decoder separately. Streaming use starts with a reset, then alternates sink
 * and poll until the input is used up, while finish tells whether more polling is due.
 */
#include "lzss/lzss.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Deterministic pseudo-random bytes (LCG) so every run sees the same data.
Bytes pseudo_random(size_t n, uint32_t seed, uint8_t alphabet = 0) {
    Bytes out(n);
    for(auto& b : out) {
        // Relies on unsigned wrap modulo 2^32. The top byte is used because the low bits of such a
        // generator repeat after short periods.
        seed = seed * 1664525U + 1013904223U;
        b = static_cast<uint8_t>(seed >> 24);
        if(alphabet) b = static_cast<uint8_t>(b % alphabet);
    }
    return out;
}

// 37 is odd, so the first 256 positions of a period get 256 different bytes and bring no
// accidental repeats.
Bytes periodic(size_t n, size_t period) {
    Bytes out(n);
    for(size_t i = 0; i < n; i++) out[i] = static_cast<uint8_t>((i % period) * 37 + 1);
    return out;
}

Bytes from_string(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes encode(const Bytes& in) {
    Bytes out(lzss_encode_bound(in.size()));
    size_t len = 0;
    EXPECT_EQ(lzss_encode(in.data(), in.size(), out.data(), out.size(), &len), LzssResultOk);
    out.resize(len);
    return out;
}

// The returned vector holds just what the decoder reported, so a truncated decode comes back
// shorter than capacity. The status is not checked here; a test that depends on it passes result.
Bytes decode(const Bytes& in, size_t capacity, LzssResult* result = nullptr) {
    LzssDecoder decoder;
    Bytes out(capacity);
    size_t len = 0;
    const LzssResult r = lzss_decode(&decoder, in.data(), in.size(), out.data(), out.size(), &len);
    if(result) *result = r;
    out.resize(len);
    return out;
}

// Streams through sink/poll/finish with the given chunk sizes, as a caller with small
// buffers would.
Bytes decode_streaming(const Bytes& in, size_t sink_chunk, size_t poll_chunk) {
    LzssDecoder decoder;
    lzss_decoder_reset(&decoder);
    Bytes out;
    Bytes chunk(poll_chunk);
    auto drain = [&] {
        LzssPollResult r;
        do {
            size_t produced = 0;
            r = lzss_decoder_poll(&decoder, chunk.data(), chunk.size(), &produced);
            EXPECT_GE(r, 0);
            // A poll can produce less than a full chunk, so only the reported prefix is appended.
            out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<long>(produced));
        } while(r == LzssPollMore);
    };
    size_t pos = 0;
    while(pos < in.size()) {
        const size_t n = std::min(sink_chunk, in.size() - pos);
        size_t taken = 0;
        EXPECT_GE(lzss_decoder_sink(&decoder, in.data() + pos, n, &taken), 0);
        // sink may take less than it is offered, so pos moves by taken. Draining after every sink
        // makes room again; without it a full decoder would take nothing and this loop would not
        // end.
        pos += taken;
        drain();
    }
    while(lzss_decoder_finish(&decoder) == LzssFinishMore) drain();
    return out;
}

struct RoundTripCase {
    const char* name;
    Bytes data;
    // True demands a packed size below half the input; false merely skips that check.
    bool compressible;
};

// Periods 255, 256 and 257 straddle the longest distance a reference can express: 256 is still
// reachable, 257 is one byte too far.
std::vector<RoundTripCase> round_trip_cases() {
    return {
        {"empty", {}, false},
        {"one_byte", {0x5A}, false},
        {"two_equal", {7, 7}, false},
        {"run_of_1000", Bytes(1000, 0xAA), true},
        {"zeros_1024", Bytes(1024, 0), true},
        {"text", from_string("the quick brown fox, the quick brown fox, the quick brown fox"), true},
        {"random_1000", pseudo_random(1000, 1), false},
        {"small_alphabet", pseudo_random(2000, 2, 3), true},
        {"period_17", periodic(700, 17), true},
        {"period_255", periodic(1500, 255), true},
        {"period_256", periodic(1500, 256), true},
        {"period_257", periodic(1500, 257), false},
        {"all_bytes", periodic(256, 256), false},
    };
}

TEST(LzssRoundTrip, DecodeOfEncodeIsIdentity) {
    for(const auto& c : round_trip_cases()) {
        SCOPED_TRACE(c.name);
        // An empty vector may hand over a null data pointer with length zero, and the result must
        // still be Ok.
        const Bytes packed = encode(c.data);
        EXPECT_LE(packed.size(), lzss_encode_bound(c.data.size()));
        if(c.compressible) {
            // The text case is the tight one: of its 61 bytes, 21 literals (189 bits) and three
            // references (39 bits) make 29 bytes, just under the limit of 30.
            EXPECT_LT(packed.size(), c.data.size() / 2);
        }
        LzssResult r{};
        EXPECT_EQ(decode(packed, c.data.size(), &r), c.data);
        EXPECT_EQ(r, LzssResultOk);
    }
}

// Even at 16 bytes per 13 bits, 3000 bytes need 306 packed bytes, more than the decoder's input
// buffer holds, so the 4096 sink size also exercises partial intake.
TEST(LzssRoundTrip, StreamingMatchesWholeBufferForAnyChunking) {
    const Bytes data = pseudo_random(3000, 9, 5);
    const Bytes packed = encode(data);
    for(size_t sink : {size_t{1}, size_t{7}, size_t{256}, size_t{4096}}) {
        for(size_t poll : {size_t{1}, size_t{3}, size_t{64}, size_t{256}}) {
            SCOPED_TRACE(testing::Message() << "sink " << sink << " poll " << poll);
            EXPECT_EQ(decode_streaming(packed, sink, poll), data);
        }
    }
}

// The bit format itself: streams written item by item.
struct Item {
    bool literal;
    uint8_t byte;      // literal value
    unsigned distance; // back-reference, 1..256
    unsigned length;   // back-reference, 1..16
};
Item lit(char c) { return {true, static_cast<uint8_t>(c), 0, 0}; }
Item ref(unsigned distance, unsigned length) { return {false, 0, distance, length}; }

// Bits fill each byte from the top, and unused low bits of the last byte stay zero. lit('A') is a
// 1 followed by 0x41, giving the bytes 0xA0 0x80.
Bytes pack(const std::vector<Item>& items) {
    Bytes out;
    unsigned used = 0;
    auto put = [&](unsigned value, unsigned bits) {
        while(bits-- > 0) {
            if(used % 8 == 0) out.push_back(0);
            if((value >> bits) & 1U) out.back() |= static_cast<uint8_t>(0x80U >> (used % 8));
            used++;
        }
    };
    for(const auto& item : items) {
        if(item.literal) {
            put(1, 1);
            put(item.byte, 8);
        } else {
            put(0, 1);
            // Distance and length are stored less one, so 256 fits 8 bits and 16 fits 4. A
            // distance of 0 would wrap and be written as 256.
            put(item.distance - 1, 8);
            put(item.length - 1, 4);
        }
    }
    return out;
}

struct BitCase {
    const char* name;
    std::vector<Item> items;
    Bytes decoded;
};

// In the overlapping case ref(2, 4) reads bytes it has itself just written, so the copy must go
// byte by byte. In window_edge, distance 256 after one byte points 255 places before the start,
// hence the zero.
std::vector<BitCase> bit_cases() {
    return {
        {"literal_then_run", {lit('A'), ref(1, 3)}, from_string("AAAA")},
        {"overlapping_copy", {lit('a'), lit('b'), ref(2, 4)}, from_string("ababab")},
        {"far_copy", {lit('x'), lit('y'), lit('z'), ref(3, 2), lit('!')}, from_string("xyzxy!")},
        // Before the start the window is zero-filled.
        {"reference_before_start", {ref(5, 3)}, Bytes(3, 0)},
        {"longest_count", {lit('q'), ref(1, 16)}, Bytes(17, 'q')},
        {"window_edge", {lit('w'), ref(256, 1)}, Bytes{'w', 0}},
    };
}

TEST(LzssFormat, HandWrittenStreams) {
    for(const auto& c : bit_cases()) {
        SCOPED_TRACE(c.name);
        LzssResult r{};
        EXPECT_EQ(decode(pack(c.items), 64, &r), c.decoded);
        EXPECT_EQ(r, LzssResultOk);
    }
    // Zero padding bits alone are no item.
    EXPECT_TRUE(decode(Bytes{0x00}, 64).empty());
}

TEST(LzssFormat, EncoderEmitsTheExpectedItems) {
    EXPECT_EQ(encode(from_string("AAAA")), pack({lit('A'), ref(1, 3)}));
    EXPECT_EQ(encode(from_string("ababab")), pack({lit('a'), lit('b'), ref(2, 4)}));
    // A single repeated byte is no match: a reference needs two bytes to pay off.
    EXPECT_EQ(encode(from_string("abca")), pack({lit('a'), lit('b'), lit('c'), lit('a')}));
    // One literal and references of 16, 16 and 7 make 40 bytes. Larger distances would decode
    // equally well later in the run, so this also pins the choice of the nearest match.
    EXPECT_EQ(encode(Bytes(40, 'z')), pack({lit('z'), ref(1, 16), ref(1, 16), ref(1, 7)}));
}

TEST(LzssFormat, MatchesReachTheWholeWindow) {
    // A block repeated exactly 256 bytes later must be found at the window's far end.
    Bytes data = pseudo_random(256, 4);
    // Copied out first because inserting a vector's own range into itself is not allowed.
    const Bytes again(data.begin(), data.begin() + 16);
    data.insert(data.end(), again.begin(), again.end());
    const Bytes packed = encode(data);
    // 256 literals fill 288 bytes and the 13-bit reference needs two more. A single chance
    // two-byte match in the random part would save 5 bits and give 289, so a new seed can break
    // this sum.
    EXPECT_EQ(packed.size(), lzss_encode_bound(256) + 2);  // 2304 + 13 bits
    EXPECT_EQ(decode(packed, data.size()), data);
}

TEST(LzssBounds, OutputFullKeepsThePrefixAndNeverOverruns) {
    const Bytes data = periodic(100, 9);
    const Bytes packed = encode(data);
    for(size_t cap : {size_t{0}, size_t{1}, size_t{50}, size_t{99}}) {
        SCOPED_TRACE(cap);
        LzssDecoder decoder;
        // The decoder is told cap, while the eight extra bytes act as a guard. 0xEE does not occur
        // in periodic(100, 9), so a stray data byte would show.
        Bytes out(cap + 8, 0xEE);
        // A nonsense start value proves that len is written even when cap is 0.
        size_t len = 1234;
        EXPECT_EQ(lzss_decode(&decoder, packed.data(), packed.size(), out.data(), cap, &len),
                  LzssResultOutputFull);
        EXPECT_EQ(len, cap);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<long>(cap), data.begin()));
        EXPECT_TRUE(std::all_of(out.begin() + static_cast<long>(cap), out.end(),
                                [](uint8_t b) { return b == 0xEE; }));
    }
    LzssResult r{};
    EXPECT_EQ(decode(packed, 100, &r), data);
    EXPECT_EQ(r, LzssResultOk);
}

TEST(LzssBounds, EncoderReportsASmallOutput) {
    const Bytes data = pseudo_random(100, 3);
    Bytes out(50 + 4, 0xEE);
    size_t len = 0;
    EXPECT_EQ(lzss_encode(data.data(), data.size(), out.data(), 50, &len), LzssResultOutputFull);
    EXPECT_TRUE(std::all_of(out.begin() + 50, out.end(), [](uint8_t b) { return b == 0xEE; }));
}

TEST(LzssHostile, ArbitraryBytesStayInsideTheOutput) {
    // Random streams, streams of only back-references (0x00: 16-byte copies of zeros at
    // 13 bits each), only literals (0xFF) and alternating patterns, into many capacities.
    std::vector<Bytes> inputs;
    for(uint32_t seed = 1; seed <= 64; seed++) inputs.push_back(pseudo_random(seed * 13, seed));
    // 300 zero bytes hold 184 references, or 2944 bytes of output, so this input overfills even
    // the largest capacity.
    inputs.push_back(Bytes(300, 0x00));
    inputs.push_back(Bytes(300, 0xFF));
    inputs.push_back(Bytes(300, 0x0F));
    inputs.push_back(periodic(600, 3));
    for(const auto& in : inputs) {
        for(size_t cap : {size_t{0}, size_t{1}, size_t{17}, size_t{255}, size_t{1024}}) {
            LzssDecoder decoder;
            Bytes out(cap + 16, 0xEE);
            size_t len = 0;
            const LzssResult r =
                lzss_decode(&decoder, in.data(), in.size(), out.data(), cap, &len);
            ASSERT_TRUE(r == LzssResultOk || r == LzssResultOutputFull);
            ASSERT_LE(len, cap);
            ASSERT_TRUE(std::all_of(out.begin() + static_cast<long>(cap), out.end(),
                                    [](uint8_t b) { return b == 0xEE; }));
        }
    }
}

TEST(LzssHostile, MaximalExpansionIsBounded) {
    // Every 13 bits may expand to 16 bytes.
    const Bytes in = pack(std::vector<Item>(16, ref(1, 16)));
    LzssResult r{};
    const Bytes out = decode(in, 4096, &r);
    EXPECT_EQ(r, LzssResultOk);
    EXPECT_EQ(out.size(), 16U * 16U);
}

TEST(LzssStreaming, SinkFillsThenRefusesUntilPolled) {
    LzssDecoder decoder;
    lzss_decoder_reset(&decoder);
    const Bytes in(300, 0xFF);
    size_t taken = 0;
    EXPECT_EQ(lzss_decoder_sink(&decoder, in.data(), in.size(), &taken), LzssSinkOk);
    EXPECT_EQ(taken, LzssDecoderInputSize);
    EXPECT_EQ(lzss_decoder_sink(&decoder, in.data(), in.size(), &taken), LzssSinkFull);
    EXPECT_EQ(taken, 0U);
    // The input has ended but buffered bytes still wait to be decoded, so finish asks for more
    // polling.
    EXPECT_EQ(lzss_decoder_finish(&decoder), LzssFinishMore);
    uint8_t out[8];
    size_t produced = 0;
    // Eight 9-bit literals use up 72 bits of input, which is what lets the next sink take bytes
    // again.
    EXPECT_EQ(lzss_decoder_poll(&decoder, out, sizeof(out), &produced), LzssPollMore);
    EXPECT_EQ(produced, sizeof(out));
    EXPECT_EQ(lzss_decoder_sink(&decoder, in.data(), in.size(), &taken), LzssSinkOk);
    EXPECT_GT(taken, 0U);
}

TEST(LzssStreaming, NullArgumentsAreRejected) {
    LzssDecoder decoder;
    lzss_decoder_reset(&decoder);
    uint8_t buf[4] = {};
    size_t n = 0;
    // Lengths are 1 throughout, so the null pointer is the only reason to refuse; a null with
    // length zero could pass as empty data.
    EXPECT_EQ(lzss_decoder_sink(nullptr, buf, 1, &n), LzssSinkErrorNull);
    EXPECT_EQ(lzss_decoder_sink(&decoder, nullptr, 1, &n), LzssSinkErrorNull);
    EXPECT_EQ(lzss_decoder_poll(nullptr, buf, 1, &n), LzssPollErrorNull);
    EXPECT_EQ(lzss_decoder_poll(&decoder, nullptr, 1, &n), LzssPollErrorNull);
    EXPECT_EQ(lzss_decoder_finish(nullptr), LzssFinishErrorNull);
    EXPECT_EQ(lzss_decode(nullptr, buf, 1, buf, 1, &n), LzssResultErrorNull);
    EXPECT_EQ(lzss_encode(buf, 1, nullptr, 1, &n), LzssResultErrorNull);
}

} // namespace
