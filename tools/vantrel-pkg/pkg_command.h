// The commands of vantrel-pkg: one file each, listed in main.cpp.
#pragma once

#include <string>
#include <vector>

namespace vantrel_pkg {

struct Command {
    const char* name;
    const char* usage;   // arguments after the command name
    const char* summary; // one line
    int (*run)(const std::vector<std::string>& args);
};

const Command& command_ls();
const Command& command_cat();
const Command& command_sdimage();
const Command& command_dfu();
const Command& command_radio();
const Command& command_build();
const Command& command_check();

// "vantrel-pkg: " + message on stderr; returns exit status 1.
int fail(const std::string& message);

} // namespace vantrel_pkg
