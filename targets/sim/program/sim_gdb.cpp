/*
 * Keeps one GDB connection alive over a run made of many processes. The supervisor accepts the
 * socket into the file-wide `session`, and each boot's child works on the copy it gets by forking.
 * What a child changes there comes back only as text: `gdb_record` encodes it at the end of the
 * boot, and `gdb_after_boot` must decode it before the next fork. Within a boot, `gdb_attach`
 * hangs a stub on the processor, whose stops run through one callback that also carries out a
 * requested power cut.
 */
#include "sim_gdb.h"
#include "sim_exit.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cortex_m4.h"
#include "gdb_stub.h"
#include "sim_boot.h"
#include "sim_options.h"
#include "vcpu.h"

namespace sim {

namespace {

cpu::GdbSession session;
std::string reset_note; // why the boot before this one ended

// The simulation's side of the stub, in a boot's child.
class Host : public cpu::GdbHost {
public:
    Host(cpu::CortexM4& cpu, const Options& options, const BootPlan& plan, std::function<void()> cut_power)
        : cpu_(cpu), options_(options), plan_(plan), cut_power_(std::move(cut_power)) {}

    std::string monitor(const std::string& line) override {
        // Splits at the first space: "stop-at-reset on" gives the command "stop-at-reset" and the
        // argument "on". Without a space `find` returns npos, so the whole line is the command and
        // the argument stays empty.
        const std::string command = line.substr(0, line.find(' '));
        const std::string argument = line.size() > command.size() ? line.substr(command.size() + 1) : "";
        char text[256];
        if(command == "time") {
            const uint64_t now = cpu_.cycle_now();
            std::snprintf(text, sizeof text,
                          "virtual time: %.6f s into boot %u, %.6f s into the run (%llu instructions in this boot)\n",
                          static_cast<double>(now) / vcpu::kCoreHz, plan_.index + 1,
                          static_cast<double>(plan_.start + now) / vcpu::kCoreHz,
                          static_cast<unsigned long long>(cpu_.instructions()));
            return text;
        }
        if(command == "boot") {
            std::snprintf(text, sizeof text, "boot %u of the run%s%s\n", plan_.index + 1,
                          plan_.index ? ", after " : "", plan_.index ? reset_note.c_str() : "");
            return text;
        }
        if(command == "power-cut") {
            // Only a request: the callback set in `gdb_attach` makes the cut after the stub
            // returns, so this reply can still reach GDB.
            cut_on_resume = true;
            return "the power goes off as the target resumes, with no virtual time passing; the next boot stops at "
                   "its reset handler\n";
        }
        if(command == "stop-at-reset") {
            // Without an argument the setting is left alone and only reported; a word other than
            // on or off is refused before it changes.
            if(argument == "on" || argument == "off") session.stop_at_reset = argument == "on";
            else if(!argument.empty()) return "monitor stop-at-reset takes on or off\n";
            return std::string("each boot after the first stops at its reset handler: ") +
                   (session.stop_at_reset ? "on" : "off") + "\n";
        }
        if(command == "help" || command.empty())
            return "vantrel-sim monitor commands:\n"
                   "  monitor time                    virtual time in this boot and in the run\n"
                   "  monitor boot                    this boot's number and how the one before ended\n"
                   "  monitor power-cut               cut the power as the target resumes (a new boot follows)\n"
                   "  monitor stop-at-reset on|off    stop at each boot's reset handler (default on)\n";
        return "unknown monitor command '" + command + "' (monitor help lists them)\n";
    }

    [[noreturn]] void kill() override { vcpu::halt(ExitKilled); }

    bool cut_on_resume = false;
    void cut_power() { cut_power_(); }

private:
    cpu::CortexM4& cpu_;
    // Held by reference, so the caller's options and plan must live as long as the static `Host`
    // that `gdb_attach` makes.
    const Options& options_;
    const BootPlan& plan_;
    std::function<void()> cut_power_;
};

} // namespace

bool gdb_wait_for_connection(int port, std::string& error) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if(listener < 0) {
        error = std::string("--gdb: cannot make a socket: ") + std::strerror(errno);
        return false;
    }
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The calls run in this order and stop at the first failure, whose errno the message then
    // reports. `getsockname` writes the bound address back, so for port 0 the line printed below
    // names the port the kernel picked.
    if(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0 ||
       ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        error = "--gdb: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(listener);
        return false;
    }
    std::fprintf(stderr, "vantrel-sim: GDB: listening on 127.0.0.1:%u (gdb-multiarch ELF -ex 'target remote 127.0.0.1:%u')\n",
                 ntohs(address.sin_port), ntohs(address.sin_port));
    std::fflush(stderr);
    // Waited for in poll, which a signal ends (Ctrl-C gives up waiting).
    pollfd wait{listener, POLLIN, 0};
    const int fd = ::poll(&wait, 1, -1) == 1 ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    // Saved before `close`, which may overwrite errno.
    const int why = errno;
    ::close(listener);
    if(fd < 0) {
        error = why == EINTR ? "--gdb: interrupted while waiting for GDB" : std::string("--gdb: no connection: ") + std::strerror(why);
        return false;
    }
    // Small packets, one at a time: each must go out at once.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    session = {};
    session.fd = fd;
    session.attached = true;
    return true;
}

bool gdb_connected() {
    return session.fd >= 0;
}

// An empty record leaves the session as it was. The note is written here, in the supervisor, so
// that the next child inherits it.
void gdb_after_boot(const std::string& record, const std::string& reset_cause) {
    if(!record.empty()) session.decode(record);
    reset_note = "a reset (" + (reset_cause.empty() ? std::string("unknown") : reset_cause) + ")";
}

void gdb_end(int exit_status) {
    cpu::gdb_session_end(session, exit_status);
}

// Without a connected and attached GDB the processor gets no debugger callback. Host and stub are
// static because the callback outlives this call; they are built from the first call's arguments,
// which fits a process that runs a single boot.
void gdb_attach(cpu::CortexM4& cpu, const Options& options, const BootPlan& plan, std::function<void()> cut_power) {
    if(session.fd < 0 || !session.attached) return;
    static Host host(cpu, options, plan, std::move(cut_power));
    static cpu::GdbStub stub(cpu, session, host);
    if(plan.index) stub.set_reset_note("vantrel-sim: boot " + std::to_string(plan.index + 1) + " starts after " + reset_note + "\n");
    cpu.set_debugger([&options](const cpu::DebugStop& stop) {
        // The simulator's processor time spent with GDB is no spin of the device's, and
        // wall time passing while stopped is no lag for --realtime.
        vcpu::set_stall_limit(0);
        stub.stopped(stop);
        vcpu::set_stall_limit(options.stall_limit_s);
        if(options.realtime) vcpu::set_realtime(true);
        if(host.cut_on_resume) {
            // Cleared before the cut, which ends the boot and need not return here.
            host.cut_on_resume = false;
            host.cut_power();
        }
    });
}

std::string gdb_record() {
    return session.fd >= 0 ? session.encode() : std::string();
}

} // namespace sim
