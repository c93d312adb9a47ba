// The boot's record as its child sends it to the supervisor: JSON lines on a pipe, the
// updater's lines as they come (so a boot that never ends its record still tells how far the
// update got), then the whole record once the boot ends.
#pragma once

#include <string>

#include "sim_boot.h"

namespace sim {

// The whole record, one line; its texts are one line each, as the report shows them.
std::string record_line(BootRecord record);
// The line for the updater's console line `console` (colours and all), or "" for any other.
std::string updater_record_line(const std::string& console);
// Everything the child sent, into `record` (a line cut short is left out).
void read_record(const std::string& text, BootRecord& record);
// Writes all of `text` to `fd` (a pipe; a closed one ends the write).
void write_all(int fd, const std::string& text);

} // namespace sim
