// The registers the image reads before it writes them, with the value read and the reset value
// the chip's register description gives: a test compares the two, which finds a model whose
// start differs from the chip's (or a description that differs from the model).
#include <cstdio>
#include <memory>
#include <set>
#include <utility>

#include "blocks.h"
#include "registers.h"

namespace sim::board {

namespace {

class FirstReads : public cpu::Peripheral {
public:
    FirstReads(std::unique_ptr<cpu::Peripheral> inner, const chip::Block& block, std::FILE* out)
        : inner_(std::move(inner)), block_(block), out_(out) {}

    bool read(uint32_t offset, unsigned size, uint32_t& value) override {
        if(!inner_->read(offset, size, value)) return false;
        uint32_t index = 0;
        const chip::Register* r = block_.find(offset & ~3u, &index);
        if(r && seen_.insert(offset & ~3u).second) {
            // A narrow first read is compared with its lanes of the reset value.
            const unsigned shift = 8 * (offset & 3u);
            const uint32_t lanes = size >= 4 ? 0xFFFFFFFFu : ((1u << (8 * size)) - 1u);
            const uint32_t reset = (r->reset >> shift) & lanes;
            std::string name(r->name);
            if(const size_t at = name.find("{n}"); at != std::string::npos) name.replace(at, 3, std::to_string(r->first + index));
            std::fprintf(out_, "%.*s %s 0x%08x 0x%08x\n", static_cast<int>(block_.name.size()), block_.name.data(),
                         name.c_str(), value, reset);
            std::fflush(out_);
        }
        return true;
    }
    bool write(uint32_t offset, unsigned size, uint32_t value) override {
        if(!inner_->write(offset, size, value)) return false;
        seen_.insert(offset & ~3u);
        return true;
    }

private:
    std::unique_ptr<cpu::Peripheral> inner_;
    const chip::Block& block_;
    std::FILE* out_;
    std::set<uint32_t> seen_;
};

} // namespace

void watch_first_reads(std::vector<Mapped>& blocks, const char* path) {
    std::FILE* out = std::fopen(path, "a");
    if(!out) {
        std::fprintf(stderr, "sim: cannot write the first reads to %s\n", path);
        return;
    }
    for(Mapped& m : blocks)
        if(const chip::Block* b = chip::find_block(m.name))
            m.block = std::make_unique<FirstReads>(std::move(m.block), *b, out);
}

} // namespace sim::board
