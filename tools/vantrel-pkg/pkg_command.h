// The commands of vantrel-pkg: one file each, listed in main.cpp. Each declares its options
// in a table: main checks a command line against it (an unknown option or a missing value is
// a usage error, exit status 2) and prints the command's help from it.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vantrel_pkg {

struct OptionDecl {
    const char* name;  // "--out"
    const char* value; // "DIR"; nullptr for an option without a value
    const char* help;  // one sentence
};

// A command line checked against a command's options.
struct Args {
    std::vector<std::string> raw;                         // as given
    std::map<std::string, std::vector<std::string>> values; // by option name, in order ("" for a flag)
    std::vector<std::string> positional;
    bool has(const std::string& name) const { return values.count(name) != 0; }
    // The last value given for `name`, or `fallback`.
    std::string get(const std::string& name, const std::string& fallback = "") const;
};

struct Command {
    const char* name;
    const char* usage;   // arguments after the command name
    std::string summary; // what it does
    std::vector<OptionDecl> options;
    const char* example; // a command line after "vantrel-pkg"
    int (*run)(const Args& args);
};

// False with a one-line `error` for an option not in `decls` or one missing its value.
bool parse_args(const std::vector<std::string>& raw, const std::vector<OptionDecl>& decls, Args* out,
                std::string* error);

// The options every command that judges a package for a device takes (--state and the like).
const std::vector<OptionDecl>& device_option_decls();
// `own` followed by `more`.
std::vector<OptionDecl> with_options(std::vector<OptionDecl> own, const std::vector<OptionDecl>& more);

const Command& command_ls();
const Command& command_cat();
const Command& command_sdimage();
const Command& command_dfu();
const Command& command_radio();
const Command& command_build();
const Command& command_check();
const Command& command_info();
const Command& command_ob();

// The exit statuses of every command.
enum ExitStatus : int {
    ExitOk = 0,      // done; for check, the device accepts the package
    ExitRefused = 1, // refused or failed
    ExitUsage = 2,   // a command line that cannot be used
};

// "vantrel-pkg: " + message on stderr; returns ExitRefused.
int fail(const std::string& message);
// A command line that cannot be used: the message and a pointer to --help on stderr; returns
// ExitUsage.
int usage_error(const Command& command, const std::string& message);

} // namespace vantrel_pkg
