// vantrel-pkg radio: a test wireless stack in the vendor's file format.
#include "pkg_command.h"
#include "pkg_formats.h"
#include "pkg_stack.h"
#include "strint.h"

namespace vantrel_pkg {
namespace {

// Arguments are checked one after another and the first bad one ends the run, so nothing is
// written until all of them pass. Missing required options go to usage_error(), a bad value to
// fail() with its own message.
int run(const Args& args) {
    const std::string out = args.get("--out"), version_text = args.get("--version"), size_text = args.get("--size");
    const std::string format = args.get("--format", "new"), type_text = args.get("--type", "full");
    if(out.empty() || version_text.empty() || size_text.empty()) {
        return usage_error(command_radio(), "--out, --version and --size are needed");
    }
    const auto version = parse_stack_version(version_text);
    if(!version) return fail("--version is MAJOR.MINOR.SUB or MAJOR.MINOR.SUB.BRANCH.RELEASE (branch, release 0..15)");
    // The upper 16 bits hold the major and minor numbers, so a version such as 0.0.5 leaves them
    // zero and is refused even after it has parsed.
    if((*version >> 16) == 0) return fail("a stack version needs a major or minor");
    if(format != "old" && format != "new") return fail("--format is old or new");
    const auto type = parse_stack_type(type_text);
    if(!type) return fail("--type is a code 1..255 or one of " + stack_type_names());
    uint32_t size = 0;
    char* end = nullptr;
    // The parse result is tested first, so end and size are used only after a good parse. *end
    // refuses trailing text, such as the K of 128K, and the last test refuses 106, which is 2 over
    // a multiple of 4.
    if(strint_to_uint32(size_text.c_str(), &end, &size, 10) != StrintParseNoError || *end || size < STACK_FOOTER_SIZE ||
       size > kMaxStackFileSize || size % 4) {
        return fail("--size is a byte count, a multiple of 4 from 104 to " + std::to_string(kMaxStackFileSize));
    }
    if(!write_file(out, make_stack_file(*version, size, format == "new", *type))) return fail("cannot write " + out);
    return ExitOk;
}

// The limits 104 and 549008 are spelled out as plain text in the --size help, so a change to
// STACK_FOOTER_SIZE or kMaxStackFileSize has to be repeated here.
const Command kCommand{"radio", "--out FILE --version V --size BYTES [--format new|old] [--type TYPE]",
                       "Make a test wireless stack in the chip vendor's file format: an opaque body and the vendor's "
                       "footer (version, size, page count, kind). The vendor's files do not carry the stack type: "
                       "build takes it from --radio-type. In place of the vendor's signature a test stack carries, for "
                       "the simulated radio core, the type it reports once it runs.",
                       {
                           {"--out", "FILE", "the stack file to write"},
                           {"--version", "V", "the stack's version, MAJOR.MINOR.SUB or MAJOR.MINOR.SUB.BRANCH.RELEASE, e.g. 1.24.0.0.3"},
                           {"--size", "BYTES", "the file's size: a multiple of 4 from 104 to 549008 (the largest vendor stack)"},
                           {"--format", "new|old", "new (default): a new-format stack, which needs FUS 2.x and 4 pages more below FUS; old: an old-format one"},
                           {"--type", "TYPE", "the type the test stack reports once it runs (default full): a vendor code or a name such as full, hci, thread-ftd"},
                       },
                       "--out stack.bin --version 1.24.0.0.3 --size 129460", run};

} // namespace

// kCommand has internal linkage, so other files reach it through this function; run() uses it too,
// as it stands above the definition.
const Command& command_radio() { return kCommand; }

} // namespace vantrel_pkg
