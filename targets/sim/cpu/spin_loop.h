// A block that loops to itself and whose iterations differ only in one value it loads: the
// busy wait on the cycle counter, `while(CYCCNT - start < wait) {}`. Such a loop can be run
// ahead exactly: given the registers it reads and the value its load would see, `goes_on`
// says whether an iteration branches back, so the processor can skip the iterations that
// would, with the time and instruction count they take, and run only the last one.
//
// The block qualifies only when every register and flag it writes is written before it is
// read in the same iteration (nothing carries over from one iteration to the next), its
// only memory access is one word load whose address register it never writes, and every
// instruction is one of a few plain Thumb data-processing forms this file evaluates itself.
// Anything else (a store, a call, an IT block, a second load) is an ordinary block.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace sim::cpu {

class SpinLoop {
public:
    // Whether the block's last instruction is a 16-bit conditional branch to its first: the
    // quick test before `recognise`.
    static bool branches_back(const uint8_t* code, uint32_t address, uint32_t size);
    // The Thumb code of the block at `address` (`size` bytes); nothing when it is no such loop.
    static std::optional<SpinLoop> recognise(const uint8_t* code, uint32_t address, uint32_t size);

    // The register that holds the load's base address, and the offset added to it.
    unsigned base_register() const { return base_; }
    uint32_t offset() const { return offset_; }
    // r0-r12 the loop reads before it writes them (bit n: rn).
    uint16_t inputs() const { return inputs_; }
    // Whether the iteration that loads `loaded`, with `r` as the registers it reads, branches
    // back to the start.
    bool goes_on(const std::array<uint32_t, 13>& r, uint32_t loaded) const;
    // Whether the loop is `ldr; sub d, loaded, start; cmp; b` going on exactly while d stays
    // below (or at most) a bound it does not change. Then, as long as the loaded value only
    // grows and d does not wrap, the iterations that go on all come before the first that
    // ends it, so that first one can be searched for instead of walked to.
    bool waits_on_difference() const { return difference_wait_; }
    // d of the iteration that loads `loaded`.
    uint32_t difference(const std::array<uint32_t, 13>& r, uint32_t loaded) const { return loaded - r[start_]; }

private:
    enum class Kind : uint8_t { Load, Add, Sub, Cmp, Cmn, Mov, Lsl, Lsr, And, Tst, Branch };
    struct Op {
        Kind kind;
        uint8_t d, n, m; // registers; m = kImmediate when `imm` is the second operand
        uint8_t sets;    // the flags it writes
        uint32_t imm;
    };
    static constexpr uint8_t kImmediate = 0xFF;
    bool is_difference_wait();

    std::vector<Op> ops_;
    unsigned base_ = 0;
    uint32_t offset_ = 0;
    uint16_t inputs_ = 0;
    bool difference_wait_ = false;
    uint8_t start_ = 0;
};

} // namespace sim::cpu
