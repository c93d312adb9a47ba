// The package on the mounted card image (SdImage) as the device finds it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pkg_device.h"
#include "pkg_predict.h"

namespace vantrel_pkg {

// A whole file of the card; false when it cannot be read.
bool read_image_file(const std::string& path, std::vector<uint8_t>* out);
// Whether `path` is on the card, and a directory.
bool image_exists(const std::string& path, bool* dir);
// The manifest the device finds on the card: through the pointer file, else the package
// folder the RTC register selects. Sets `package->pointer_error` when there is none.
void resolve_manifest(const DeviceState& device, Package* package);

} // namespace vantrel_pkg
