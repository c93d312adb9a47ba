// vantrel-pkg dfu: a DfuSe file with one target and one element per input.
#include "pkg_command.h"
#include "pkg_formats.h"

namespace vantrel_pkg {
namespace {

int run(const std::vector<std::string>& args) {
    std::string out;
    DfuIds ids;
    std::vector<DfuElement> elements;
    for(size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto id = [&](uint16_t* field) {
            if(i + 1 >= args.size()) return false;
            auto v = parse_hex_u32(args[++i]);
            if(!v || *v > 0xFFFF) return false;
            *field = static_cast<uint16_t>(*v);
            return true;
        };
        if(a == "--out") {
            if(i + 1 >= args.size()) return fail("--out needs a file name");
            out = args[++i];
        } else if(a == "--vendor") {
            if(!id(&ids.vendor)) return fail("--vendor needs a 16-bit hex number");
        } else if(a == "--product") {
            if(!id(&ids.product)) return fail("--product needs a 16-bit hex number");
        } else if(a == "--device") {
            if(!id(&ids.device)) return fail("--device needs a 16-bit hex number");
        } else if(!a.empty() && a[0] == '-') {
            return fail("unknown option " + a);
        } else {
            std::string file;
            uint32_t address = 0;
            if(!parse_bin_at(a, &file, &address)) return fail("inputs are BIN@ADDR (hex address): " + a);
            DfuElement e{address, {}};
            if(!read_file(file, &e.data)) return fail("cannot read " + file);
            if(static_cast<uint64_t>(address) + e.data.size() > 0x100000000ull) return fail(a + ": beyond 4 GiB");
            elements.push_back(std::move(e));
        }
    }
    if(out.empty() || elements.empty()) return fail("usage: vantrel-pkg dfu --out FILE.dfu BIN@ADDR...");
    if(!write_file(out, make_dfu(elements, ids))) return fail("cannot write " + out);
    return 0;
}

const Command kCommand{"dfu", "--out FILE.dfu [--vendor HEX] [--product HEX] [--device HEX] BIN@ADDR...",
                       "Make a DfuSe file: one target, one element per binary at its hex address.", run};

} // namespace

const Command& command_dfu() { return kCommand; }

} // namespace vantrel_pkg
