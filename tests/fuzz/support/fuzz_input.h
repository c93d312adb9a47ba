// The fuzzer's bytes, taken front to back by the targets' hostile models. An input that runs
// out yields the fallback each call names, so every input is a complete run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace fuzz_input {

class Bytes {
public:
    Bytes() = default;
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return at_ >= size_; }
    size_t left() const { return empty() ? 0 : size_ - at_; }

    uint8_t u8(uint8_t fallback = 0) { return empty() ? fallback : data_[at_++]; }
    uint16_t u16(uint16_t fallback = 0) {
        if(left() < 2) return fallback;
        const uint8_t low = u8();
        return static_cast<uint16_t>(low | u8() << 8);
    }
    uint32_t u32(uint32_t fallback = 0) {
        if(left() < 4) return fallback;
        uint32_t v = 0;
        for(int i = 0; i < 4; i++) v |= static_cast<uint32_t>(u8()) << (8 * i);
        return v;
    }
    // Copies up to `size` bytes into `out` and returns how many; the rest of `out` is kept.
    size_t take(void* out, size_t size) {
        const size_t n = left() < size ? left() : size;
        if(n) std::memcpy(out, data_ + at_, n);
        at_ += n;
        return n;
    }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t at_ = 0;
};

// A stream of bytes a model sends (a card on MISO, a chip's answers), with some of them
// replaced by the input: records of a 16-bit skip (little-endian), a count N and N bytes:
// after `skip` more bytes of the model's own, its next N bytes are these.
class Replacements {
public:
    void load(Bytes& in) {
        replaced_.clear();
        next_ = 0;
        sent_ = 0;
        uint64_t at = 0;
        while(!in.empty()) {
            at += in.u16();
            for(uint8_t n = in.u8(); n > 0 && !in.empty(); n--) replaced_.push_back({at++, in.u8()});
        }
    }
    // What goes out in place of the model's next byte `real`. The positions only grow, so
    // one look at the next replacement is enough.
    uint8_t next(uint8_t real) {
        const uint64_t position = sent_++;
        if(next_ == replaced_.size() || replaced_[next_].position != position) return real;
        return replaced_[next_++].byte;
    }
    // next() on each of `n` bytes in place.
    void apply(uint8_t* bytes, size_t n) {
        const uint64_t start = sent_;
        sent_ += n;
        for(; next_ < replaced_.size() && replaced_[next_].position < sent_; next_++)
            bytes[replaced_[next_].position - start] = replaced_[next_].byte;
    }

private:
    struct Replaced {
        uint64_t position;
        uint8_t byte;
    };
    std::vector<Replaced> replaced_;
    size_t next_ = 0;
    uint64_t sent_ = 0;
};

} // namespace fuzz_input
