// vantrel-pkg radio: a wireless-stack image for the simulated radio core.
#include "pkg_command.h"
#include "pkg_formats.h"
#include "radio_image.h"
#include "strint.h"

namespace vantrel_pkg {
namespace {

int run(const Args& command_line) {
    const std::vector<std::string>& args = command_line.raw;
    std::string out, version, type_text, size_text;
    for(size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::string* target = a == "--out" ? &out : a == "--version" ? &version : a == "--type" ? &type_text
                            : a == "--size" ? &size_text : nullptr;
        if(!target) return fail("unknown argument " + a);
        if(i + 1 >= args.size()) return fail(a + " needs a value");
        *target = args[++i];
    }
    if(out.empty() || version.empty() || type_text.empty() || size_text.empty()) {
        return usage_error(command_radio(), "--out, --version, --type and --size are needed");
    }
    auto parsed = sim::radio::parse_stack(version + ":" + type_text);
    if(!parsed || parsed->type == 0) return fail("bad --version or --type: " + version + ":" + type_text);
    if(parsed->version.major == 0 && parsed->version.minor == 0) return fail("a stack version needs a major or minor");
    uint32_t size = 0;
    char* end = nullptr;
    if(strint_to_uint32(size_text.c_str(), &end, &size, 10) != StrintParseNoError || *end ||
       size <= sim::radio::kImageHeaderSize || size > 512 * 1024) {
        return fail("--size is a byte count above 32 and up to 524288");
    }
    auto image = sim::radio::make_stack_image(parsed->version, parsed->type, size);
    if(!write_file(out, image)) return fail("cannot write " + out);
    return 0;
}

const Command kCommand{"radio", "--out FILE --version MAJOR.MINOR.SUB.BRANCH.RELEASE --type N --size BYTES",
                       "Make a stack image for the simulated radio core.",
                       {
                           {"--out", "FILE", "the stack image to write"},
                           {"--version", "MAJOR.MINOR.SUB.BRANCH.RELEASE", "the stack's version, e.g. 1.18.0.2.1"},
                           {"--type", "N", "the stack type: 1 full, 2 hci, 3 light, 4 beacon, 5 basic, 6 full-ext, 7 hci-ext"},
                           {"--size", "BYTES", "the image's size, 33 to 524288 bytes"},
                       },
                       "--out stack.bin --version 1.18.0.2.1 --type 1 --size 180000", run};

} // namespace

const Command& command_radio() { return kCommand; }

} // namespace vantrel_pkg
