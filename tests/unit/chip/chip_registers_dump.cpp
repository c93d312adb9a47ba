// Prints the chip's register description as JSON, for the check against the vendor's SVD.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "registers.h"

// With any argument at all the program prints its usage and no JSON. Asked-for help goes to stdout
// with status 0, anything else to stderr with status 2, so a caller reading stdout never takes the
// usage text for data.
int main(int argc, char** argv) {
    if(argc > 1) {
        const bool help = !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h");
        std::fprintf(help ? stdout : stderr,
                     "usage: chip-registers-dump\n"
                     "Prints the simulated chip's register description (blocks, registers, reset values,\n"
                     "writable bits, fields) as one JSON array.\n");
        return help ? 0 : 2;
    }
    nlohmann::json out = nlohmann::json::array();
    for(const chip::Block* b : chip::blocks()) {
        nlohmann::json regs = nlohmann::json::array();
        for(const chip::Register* r : b->registers) {
            nlohmann::json fields = nlohmann::json::array();
            // A braced list of pairs that each start with a string becomes a JSON object, not an
            // array of arrays.
            for(const chip::Field& f : r->fields) fields.push_back({{"name", f.name}, {"pos", f.pos}, {"width", f.width}});
            regs.push_back({{"name", r->name}, {"offset", r->offset}, {"reset", r->reset}, {"writable", r->writable},
                            {"count", r->count}, {"stride", r->stride}, {"first", r->first}, {"fields", fields}});
        }
        // A block without an SVD name of its own is listed under its plain name, so "svd" is
        // filled from one or the other.
        out.push_back({{"name", b->name},
                       {"svd", b->svd.empty() ? b->name : b->svd},
                       {"base", b->base},
                       {"size", b->size},
                       {"registers", regs}});
    }
    std::cout << out.dump(1) << "\n";
    return 0;
}
