// vantrel-sim --gdb PORT: GDB debugs the image on the emulated processor. The supervisor
// listens on the loopback interface and takes GDB's connection before the first boot; each
// boot's child process inherits the connected socket and runs the stub on it, and hands
// what GDB set up (breakpoints, watchpoints, whether it waits for the target) back in its
// record for the next boot. So GDB stays connected across the device's resets, which it
// sees as stops with SIGPWR at the reset handler, and hears of the run's end as an exit.
#pragma once

#include <functional>
#include <string>

namespace sim {

namespace cpu {
class CortexM4;
}
struct Options;
struct BootPlan;

// Supervisor: listens on 127.0.0.1:port (0: a free port the kernel picks), prints
// "vantrel-sim: GDB: listening on 127.0.0.1:PORT" on standard error and waits for GDB.
bool gdb_wait_for_connection(int port, std::string& error);
bool gdb_connected();
// Supervisor, after each boot: the session as the boot left it, and why the boot ended.
void gdb_after_boot(const std::string& record, const std::string& reset_cause);
// Supervisor, at the end of the run: a waiting GDB hears the exit status; the socket closes.
void gdb_end(int exit_status);

// Child: the stub for this boot on its processor (before the reset handler runs).
// `cut_power` ends the boot in a power cut (monitor power-cut).
void gdb_attach(cpu::CortexM4& cpu, const Options& options, const BootPlan& plan, std::function<void()> cut_power);
// Child, at the end of the boot: the session for the boot's record (empty: no GDB).
std::string gdb_record();

} // namespace sim
