// vantrel-pkg: host tool for SD images and update packages.
#include <cstdio>
#include <cstring>
#include <sstream>

#include "pkg_command.h"

namespace vantrel_pkg {

// The status comes back so that a command can refuse in one statement, `return fail(...)`. main
// drops it for an unknown command, which ends with ExitUsage instead.
int fail(const std::string& message) {
    std::fprintf(stderr, "vantrel-pkg: %s\n", message.c_str());
    return ExitRefused;
}

int usage_error(const Command& command, const std::string& message) {
    std::fprintf(stderr, "vantrel-pkg %s: %s\nusage: vantrel-pkg %s %s\n(vantrel-pkg %s --help lists the options)\n",
                 command.name, message.c_str(), command.name, command.usage, command.name);
    return ExitUsage;
}

// A flag is stored with the value "", so for a flag that was given this returns "" and not
// `fallback`; `has` tells the two cases apart.
std::string Args::get(const std::string& name, const std::string& fallback) const {
    auto it = values.find(name);
    return it == values.end() || it->second.empty() ? fallback : it->second.back();
}

// Fills `out` as it goes: after a false return it holds the options and arguments that came before
// the bad one, so the caller must not run a command on it.
bool parse_args(const std::vector<std::string>& raw, const std::vector<OptionDecl>& decls, Args* out,
                std::string* error) {
    out->raw = raw;
    for(size_t i = 0; i < raw.size(); i++) {
        const std::string& a = raw[i];
        // A lone "-" and an empty string count as positional arguments. "--" has no special
        // meaning: it is looked up like an option and refused unless declared.
        if(a.size() < 2 || a[0] != '-') {
            out->positional.push_back(a);
            continue;
        }
        const OptionDecl* decl = nullptr;
        for(const OptionDecl& s : decls)
            if(a == s.name) decl = &s;
        if(!decl) {
            *error = "unknown option " + a;
            return false;
        }
        if(!decl->value) {
            // The empty entry makes `has` true for a flag, just as for an option with a value.
            out->values[a].push_back("");
            continue;
        }
        if(i + 1 >= raw.size()) {
            *error = a + " needs a value (" + decl->value + ")";
            return false;
        }
        // The next argument is taken whatever it looks like: `--state --x` gives --state the value
        // "--x". The increment keeps the value from being read again as an option.
        out->values[a].push_back(raw[++i]);
    }
    return true;
}

const std::vector<OptionDecl>& device_option_decls() {
    static const std::vector<OptionDecl> decls = {
        {"--state", "DIR", "judge for the device in this simulator state folder (default: a factory device)"},
        {"--device-target", "N", "the device's hardware target (0: any)"},
        {"--flash-end", "ADDR", "the radio core's secure flash start, in hex: the end of the free flash"},
        {"--radio-stack", "V:TYPE|none", "the wireless stack the device runs, e.g. 1.17.3.0.2:full, or none (FUS alone)"},
        {"--fus-version", "V", "the device's FUS version, e.g. 1.2.0 (new-format stacks need 2.x)"},
    };
    return decls;
}

std::vector<OptionDecl> with_options(std::vector<OptionDecl> own, const std::vector<OptionDecl>& more) {
    own.insert(own.end(), more.begin(), more.end());
    return own;
}

namespace {

// The order here is the order in the usage text, and a command outside this table cannot be run.
// The table holds pointers, so each function must return a reference to an object that lives until
// the program ends.
const Command* const kCommands[] = {&command_ls(), &command_cat(), &command_sdimage(), &command_dfu(), &command_radio(), &command_build(), &command_check(), &command_info(), &command_ob()};

// Words wrapped to `width` columns, the lines after the first indented by `indent`.
std::string wrap(const std::string& text, size_t indent, size_t width = 100) {
    // Splitting on white space turns runs of spaces and line breaks in the text into single
    // separators. `column` starts at `indent` because the caller has already printed that far.
    std::istringstream words(text);
    std::string out, word;
    size_t column = indent;
    for(bool first = true; words >> word; first = false) {
        // The 1 is the space before the word: at column 95 a word of 4 letters ends at column 100
        // and stays, one of 5 moves down. The first word stays on its line however long it is.
        if(!first && column + 1 + word.size() > width) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
        } else if(!first) {
            out += ' ';
            column++;
        }
        out += word;
        column += word.size();
    }
    return out;
}

void usage(FILE* out) {
    std::fprintf(out, "usage: vantrel-pkg COMMAND [ARGS]\n       vantrel-pkg --version\n\ncommands:\n");
    for(const Command* c : kCommands) {
        const std::string summary = c->summary;
        // The summary's first sentence: up to the first ". " with its full stop, or the whole
        // summary when there is none.
        const std::string first = summary.substr(0, summary.find(". ") == std::string::npos ? summary.size() : summary.find(". ") + 1);
        // 11 is two spaces, the 8 columns of the name and the space after it, so wrapped summary
        // lines start below the usage.
        std::fprintf(out, "  %-8s %s\n           %s\n", c->name, c->usage, wrap(first, 11).c_str());
    }
    std::fprintf(out, "\nvantrel-pkg COMMAND --help shows what one command does, its options and an example.\n"
                      "\nExit status: 0 done (for check: the device accepts the package), 1 refused or failed,\n"
                      "2 unusable command line.\n");
}

void command_help(const Command& c) {
    std::printf("usage: vantrel-pkg %s %s\n\n%s\n", c.name, c.usage, wrap(c.summary, 0).c_str());
    std::vector<OptionDecl> options = c.options;
    options.push_back({"-h, --help", nullptr, "this text"});
    std::printf("\noptions:\n");
    for(const OptionDecl& o : options) {
        std::string head = std::string("  ") + o.name + (o.value ? std::string(" ") + o.value : "");
        // Help texts start at column 26. "  --device-target N" is 19 long and is padded; "
        // --radio-stack V:TYPE|none" is 27, so its help starts on the next line.
        if(head.size() < 26) head.resize(26, ' ');
        else head += "\n" + std::string(26, ' ');
        std::printf("%s%s\n", head.c_str(), wrap(o.help, 26).c_str());
    }
    std::printf("\nexample:\n  vantrel-pkg %s %s\n", c.name, c.example);
}

} // namespace
} // namespace vantrel_pkg

int main(int argc, char** argv) {
    using namespace vantrel_pkg;
    if(argc < 2) {
        usage(stderr);
        return ExitUsage;
    }
    if(!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "help")) {
        usage(stdout);
        return ExitOk;
    }
    if(!std::strcmp(argv[1], "--version")) {
        std::printf("vantrel-pkg %s\n", VANTREL_VERSION);
        return ExitOk;
    }
    for(const Command* c : kCommands) {
        if(std::strcmp(argv[1], c->name) != 0) continue;
        std::vector<std::string> raw(argv + 2, argv + argc);
        // Looked for before parse_args, so help is shown even beside an unknown option or a
        // missing value, and also where the word stands in the place of an option's value.
        for(const auto& a : raw) {
            if(a == "--help" || a == "-h") {
                command_help(*c);
                return ExitOk;
            }
        }
        Args args;
        std::string error;
        if(!parse_args(raw, c->options, &args, &error)) return usage_error(*c, error);
        return c->run(args);
    }
    fail(std::string("unknown command '") + argv[1] + "'");
    usage(stderr);
    return ExitUsage;
}
