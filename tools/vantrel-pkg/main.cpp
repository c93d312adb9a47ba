// vantrel-pkg: host tool for SD images and update packages.
#include <cstdio>
#include <cstring>

#include "pkg_command.h"

namespace vantrel_pkg {

// Picks the command named by the first argument and returns its result as the exit status. main()
// handles the general help words first, then searches the command table, answers a help request
// for the command found, or passes it the remaining arguments. An unknown name gets an error and
// the usage text.
int fail(const std::string& message) {
    std::fprintf(stderr, "vantrel-pkg: %s\n", message.c_str());
    return 1;
}

namespace {

// Holds addresses only; the members are first read once main() runs.
const Command* const kCommands[] = {&command_ls(), &command_cat(), &command_sdimage(), &command_dfu(), &command_radio(), &command_build(), &command_check()};

void usage(FILE* out) {
    std::fprintf(out, "usage: vantrel-pkg COMMAND [ARGS]\n\ncommands:\n");
    for(const Command* c : kCommands) {
        std::fprintf(out, "  %-8s %s\n           %s\n", c->name, c->usage, c->summary);
    }
    std::fprintf(out, "\nvantrel-pkg COMMAND --help shows the usage of one command.\n");
}

} // namespace
} // namespace vantrel_pkg

int main(int argc, char** argv) {
    using namespace vantrel_pkg;
    if(argc < 2) {
        usage(stderr);
        return 1;
    }
    if(!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "help")) {
        usage(stdout);
        return 0;
    }
    for(const Command* c : kCommands) {
        if(std::strcmp(argv[1], c->name) != 0) continue;
        std::vector<std::string> args(argv + 2, argv + argc);
        // A help flag wins wherever it stands, even as another option's value, and the command
        // does not run.
        for(const auto& a : args) {
            if(a == "--help" || a == "-h") {
                std::printf("usage: vantrel-pkg %s %s\n%s\n", c->name, c->usage, c->summary);
                return 0;
            }
        }
        return c->run(args);
    }
    fail(std::string("unknown command '") + argv[1] + "'");
    usage(stderr);
    return 1;
}
