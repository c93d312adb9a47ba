#include "spin_loop.h"

#include <cstring>

namespace sim::cpu {

namespace {

constexpr uint8_t N = 8, Z = 4, C = 2, V = 1; // the flags, as bits

constexpr bool wide_thumb(uint16_t first) {
    return (first & 0xF800u) >= 0xE800u;
}

// The flags a condition code reads.
constexpr uint8_t flags_read(unsigned cond) {
    switch(cond >> 1) {
    case 0: return Z;         // EQ, NE
    case 1: return C;         // HS, LO
    case 2: return N;         // MI, PL
    case 3: return V;         // VS, VC
    case 4: return C | Z;     // HI, LS
    case 5: return N | V;     // GE, LT
    default: return N | Z | V; // GT, LE
    }
}

bool holds(unsigned cond, uint8_t f) {
    const bool n = f & N, z = f & Z, c = f & C, v = f & V;
    bool result = false;
    switch(cond >> 1) {
    case 0: result = z; break;
    case 1: result = c; break;
    case 2: result = n; break;
    case 3: result = v; break;
    case 4: result = c && !z; break;
    case 5: result = n == v; break;
    default: result = !z && n == v; break;
    }
    return (cond & 1) ? !result : result;
}

uint8_t nz(uint32_t value) {
    return static_cast<uint8_t>(((value >> 31) ? N : 0) | (value == 0 ? Z : 0));
}

// B<cond> (16-bit): the condition, and whether it branches from `pc` to `target`.
bool conditional_branch(uint16_t h, uint32_t pc, uint32_t target, unsigned& cond) {
    if((h >> 12) != 0xD || ((h >> 8) & 15u) >= 14) return false;
    cond = (h >> 8) & 15u;
    const int32_t offset = static_cast<int8_t>(h & 0xFFu) * 2;
    return pc + 4 + static_cast<uint32_t>(offset) == target;
}

} // namespace

bool SpinLoop::branches_back(const uint8_t* code, uint32_t address, uint32_t size) {
    if(size < 4) return false;
    uint16_t last;
    std::memcpy(&last, code + size - 2, 2);
    unsigned cond = 0;
    return conditional_branch(last, address + size - 2, address, cond);
}

std::optional<SpinLoop> SpinLoop::recognise(const uint8_t* code, uint32_t address, uint32_t size) {
    SpinLoop loop;
    uint16_t written = 0; // registers written so far in the iteration
    uint8_t flags = 0;    // flags written so far in the iteration
    unsigned loads = 0;
    bool ended = false;
    auto uses = [&](unsigned r) {
        if(r > 12) return false;
        if(!(written & (1u << r))) loop.inputs_ |= static_cast<uint16_t>(1u << r);
        return true;
    };
    auto add = [&](Kind kind, unsigned d, unsigned n, unsigned m, uint32_t imm, uint8_t sets) {
        // Operands are read before the result is written.
        if(n != kImmediate && !uses(n)) return false;
        if(m != kImmediate && !uses(m)) return false;
        if(d != kImmediate) {
            if(d > 12) return false;
            written |= static_cast<uint16_t>(1u << d);
        }
        flags |= sets;
        loop.ops_.push_back({kind, static_cast<uint8_t>(d), static_cast<uint8_t>(n), static_cast<uint8_t>(m), sets, imm});
        return true;
    };
    constexpr unsigned I = kImmediate;
    for(uint32_t off = 0; off + 1 < size && !ended;) {
        uint16_t h;
        std::memcpy(&h, code + off, 2);
        const uint32_t pc = address + off;
        if(wide_thumb(h)) {
            if(off + 4 > size) return std::nullopt;
            uint16_t h2;
            std::memcpy(&h2, code + off + 2, 2);
            off += 4;
            // LDR.W Rt, [Rn, #imm12]
            if((h & 0xFFF0u) != 0xF8D0u) return std::nullopt;
            const unsigned n = h & 15u;
            if(!uses(n) || !add(Kind::Load, h2 >> 12, I, I, 0, 0)) return std::nullopt;
            loop.base_ = n;
            loop.offset_ = h2 & 0xFFFu;
            loads++;
            continue;
        }
        off += 2;
        const unsigned lo0 = h & 7u, lo3 = (h >> 3) & 7u, lo6 = (h >> 6) & 7u, hi8 = (h >> 8) & 7u;
        bool ok = true;
        if((h >> 11) == 0x00) {
            const uint32_t shift = (h >> 6) & 31u;
            // LSLS Rd, Rm, #imm (MOVS Rd, Rm without a shift: the carry stays)
            ok = shift ? add(Kind::Lsl, lo0, lo3, I, shift, N | Z | C) : add(Kind::Mov, lo0, I, lo3, 0, N | Z);
        } else if((h >> 11) == 0x01) {
            const uint32_t shift = (h >> 6) & 31u;
            ok = add(Kind::Lsr, lo0, lo3, I, shift ? shift : 32, N | Z | C); // LSRS Rd, Rm, #imm
        } else if((h >> 9) == 0x0C) {
            ok = add(Kind::Add, lo0, lo3, lo6, 0, N | Z | C | V); // ADDS Rd, Rn, Rm
        } else if((h >> 9) == 0x0D) {
            ok = add(Kind::Sub, lo0, lo3, lo6, 0, N | Z | C | V); // SUBS Rd, Rn, Rm
        } else if((h >> 9) == 0x0E) {
            ok = add(Kind::Add, lo0, lo3, I, lo6, N | Z | C | V); // ADDS Rd, Rn, #imm3
        } else if((h >> 9) == 0x0F) {
            ok = add(Kind::Sub, lo0, lo3, I, lo6, N | Z | C | V); // SUBS Rd, Rn, #imm3
        } else if((h >> 11) == 0x04) {
            ok = add(Kind::Mov, hi8, I, I, h & 0xFFu, N | Z); // MOVS Rd, #imm8
        } else if((h >> 11) == 0x05) {
            ok = add(Kind::Cmp, I, hi8, I, h & 0xFFu, N | Z | C | V); // CMP Rn, #imm8
        } else if((h >> 11) == 0x06) {
            ok = add(Kind::Add, hi8, hi8, I, h & 0xFFu, N | Z | C | V); // ADDS Rdn, #imm8
        } else if((h >> 11) == 0x07) {
            ok = add(Kind::Sub, hi8, hi8, I, h & 0xFFu, N | Z | C | V); // SUBS Rdn, #imm8
        } else if((h >> 6) == 0x100) {
            ok = add(Kind::And, lo0, lo0, lo3, 0, N | Z); // ANDS Rdn, Rm
        } else if((h >> 6) == 0x108) {
            ok = add(Kind::Tst, I, lo0, lo3, 0, N | Z); // TST Rn, Rm
        } else if((h >> 6) == 0x10A) {
            ok = add(Kind::Cmp, I, lo0, lo3, 0, N | Z | C | V); // CMP Rn, Rm
        } else if((h >> 6) == 0x10B) {
            ok = add(Kind::Cmn, I, lo0, lo3, 0, N | Z | C | V); // CMN Rn, Rm
        } else if((h >> 8) == 0x45) {
            ok = add(Kind::Cmp, I, ((h >> 4) & 8u) | lo0, (h >> 3) & 15u, 0, N | Z | C | V); // CMP Rn, Rm (any)
        } else if((h >> 8) == 0x46) {
            ok = add(Kind::Mov, ((h >> 4) & 8u) | lo0, I, (h >> 3) & 15u, 0, 0); // MOV Rd, Rm (any)
        } else if((h >> 11) == 0x0D) {
            // LDR Rt, [Rn, #imm5 * 4]
            ok = uses(lo3) && add(Kind::Load, lo0, I, I, 0, 0);
            loop.base_ = lo3;
            loop.offset_ = ((h >> 6) & 31u) * 4;
            loads++;
        } else if((h >> 12) == 0xD && ((h >> 8) & 15u) < 14) {
            // B<cond> back to the start, as the block's last instruction, on flags it set
            unsigned cond = 0;
            ok = conditional_branch(h, pc, address, cond) && off == size &&
                 (flags & flags_read(cond)) == flags_read(cond);
            loop.ops_.push_back({Kind::Branch, I, I, I, 0, cond});
            ended = true;
        } else {
            ok = false;
        }
        if(!ok) return std::nullopt;
    }
    // One load, from an address the loop does not change, and nothing carried over.
    if(!ended || loads != 1 || (loop.inputs_ & written) || (written & (1u << loop.base_))) return std::nullopt;
    loop.difference_wait_ = loop.is_difference_wait();
    return loop;
}

bool SpinLoop::is_difference_wait() {
    if(ops_.size() != 4) return false;
    const Op& load = ops_[0];
    const Op& sub = ops_[1];
    const Op& cmp = ops_[2];
    const unsigned cond = ops_[3].imm;
    if(load.kind != Kind::Load || sub.kind != Kind::Sub || cmp.kind != Kind::Cmp) return false;
    if(sub.n != load.d || sub.m == kImmediate || !(inputs_ & (1u << sub.m))) return false;
    start_ = sub.m;
    const auto bound = [&](uint8_t reg) { return reg == kImmediate || (inputs_ & (1u << reg)); };
    constexpr unsigned kHs = 2, kLo = 3, kHi = 8, kLs = 9;
    // cmp bound, d; bhi/bhs: bound > d, bound >= d
    if(cmp.m == sub.d && cmp.n != kImmediate && bound(cmp.n)) return cond == kHi || cond == kHs;
    // cmp d, bound; blo/bls: d < bound, d <= bound
    if(cmp.n == sub.d && bound(cmp.m)) return cond == kLo || cond == kLs;
    return false;
}

bool SpinLoop::goes_on(const std::array<uint32_t, 13>& r, uint32_t loaded) const {
    std::array<uint32_t, 13> reg = r;
    uint8_t f = 0;
    for(const Op& op : ops_) {
        const uint32_t a = op.n == kImmediate ? 0 : reg[op.n];
        const uint32_t b = op.m == kImmediate ? op.imm : reg[op.m];
        uint32_t result = 0;
        uint8_t out = 0;
        switch(op.kind) {
        case Kind::Load: result = loaded; break;
        case Kind::Add:
        case Kind::Cmn:
            result = a + b;
            out = nz(result) | (result < a ? C : 0) | ((~(a ^ b) & (a ^ result)) >> 31 ? V : 0);
            break;
        case Kind::Sub:
        case Kind::Cmp:
            result = a - b;
            out = nz(result) | (a >= b ? C : 0) | (((a ^ b) & (a ^ result)) >> 31 ? V : 0);
            break;
        case Kind::Mov:
            result = b;
            out = nz(result);
            break;
        case Kind::Lsl:
            result = a << op.imm;
            out = nz(result) | ((a >> (32 - op.imm)) & 1u ? C : 0);
            break;
        case Kind::Lsr:
            result = op.imm == 32 ? 0 : a >> op.imm;
            out = nz(result) | ((a >> (op.imm - 1)) & 1u ? C : 0);
            break;
        case Kind::And:
        case Kind::Tst:
            result = a & b;
            out = nz(result);
            break;
        case Kind::Branch: return holds(op.imm, f);
        }
        if(op.d != kImmediate) reg[op.d] = result;
        f = static_cast<uint8_t>((f & ~op.sets) | (out & op.sets));
    }
    return false;
}

} // namespace sim::cpu
