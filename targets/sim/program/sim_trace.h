// --trace FILE: the run as a timeline in the trace-event JSON format that Perfetto and
// chrome://tracing open. The file is one JSON array; each boot (a child process) appends
// its events to it as they happen, one per line, so a long run holds nothing in memory.
// Times are microseconds of virtual time since the first boot's reset; each boot is a
// process of its own ("boot N"), each task and device a thread track in it.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

// Before the first boot: starts the file. False (with `error`) if it cannot be written.
bool trace_begin(const std::string& path, std::string& error);
// In a boot's child, before the image starts: records this boot's events from `start`
// cycles of the run on.
void trace_boot(const std::string& path, unsigned boot, uint64_t start);
// In the child at its end: what ended the boot, then the file is flushed.
void trace_boot_end(const std::string& how);
// After the last boot: closes the array.
void trace_end(const std::string& path);

} // namespace sim
