// sdimage --package: a staging tree with SRC_DIR (if any), the package under
// update/NAME and, with --pointer, the pointer file naming its manifest.
#pragma once

#include <string>

namespace vantrel_pkg {

// Returns the staging directory (removed by the caller), or "" with `error` set.
std::string stage_sd_package(const std::string& src, const std::string& package, const std::string& name,
                             bool pointer, std::string* error);

} // namespace vantrel_pkg
