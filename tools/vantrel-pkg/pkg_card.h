// The package on a card as the device finds it, through the device's own storage path.
#pragma once

#include <string>

#include "pkg_device.h"
#include "pkg_predict.h"

struct Storage;

namespace vantrel_pkg {

// The manifest the device finds on the card: through the pointer file, else the package
// folder the RTC register selects, found by the device's own code. Sets
// `package->manifest_path` ("/ext/..."), or `package->pointer_error` (why there is none).
void resolve_manifest(Storage* storage, const DeviceState& device, Package* package);

// The package whose manifest is at `manifest_path` ("/ext/..."), read as the device reads it:
// the manifest by the device's loader, the files it names beside it.
void read_package(Storage* storage, const std::string& manifest_path, Package* package);

} // namespace vantrel_pkg
