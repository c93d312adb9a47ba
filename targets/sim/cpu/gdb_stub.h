// GDB's remote serial protocol for the emulated Cortex-M4F: a stub on a connected socket,
// so that gdb-multiarch debugs the image as it runs on the simulated device. The stub sits
// between the processor's debug stops (it drives breakpoints, watchpoints and steps through
// the processor's small debug interface) and the socket; what only the simulation knows
// (its monitor commands, the end of a run) comes from a GdbHost.
//
// Each boot of the device runs in a process of its own: the connection and what GDB set
// up on it (a GdbSession) outlive a boot, and the next boot's stub takes them over.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cortex_m4.h"

namespace sim::cpu {

struct GdbSession {
    int fd = -1;
    bool no_ack = false;
    bool attached = false;      // false: detached or gone; the run goes on without a debugger
    bool running = false;       // GDB waits for a stop reply
    bool stop_at_reset = true;  // each boot after the first starts stopped at its reset handler
    struct Point {
        char type; // '0'-'4' as in GDB's Z packets
        uint32_t address, length;
    };
    std::vector<Point> points;
    // One line of text, for the boot's record.
    std::string encode() const;
    void decode(const std::string& text);
};

// The packets on a session's socket: framing, checksums and acknowledgements.
class RspChannel {
public:
    explicit RspChannel(GdbSession& session) : session_(session) {}
    // False when the connection is gone.
    bool send(const std::string& payload);
    // The next packet's payload; 0x03 bytes in between are counted in `interrupts`. False
    // when the connection is gone.
    bool receive(std::string& payload);
    bool interrupt_waiting() const;
    unsigned interrupts = 0;

private:
    int get();
    GdbSession& session_;
    std::string buffer_;
    size_t next_ = 0;
};

class GdbHost {
public:
    virtual ~GdbHost() = default;
    // `monitor COMMAND`: its output.
    virtual std::string monitor(const std::string& command) = 0;
    // 'k': the run ends now.
    [[noreturn]] virtual void kill() = 0;
};

class GdbStub {
public:
    GdbStub(CortexM4& cpu, GdbSession& session, GdbHost& host);
    GdbStub(const GdbStub&) = delete;
    GdbStub& operator=(const GdbStub&) = delete;
    // The processor's debug stop: talks to GDB until it resumes the target.
    void stopped(const DebugStop& stop);
    // What GDB prints when a boot after the first stops at its reset.
    void set_reset_note(std::string note) { reset_note_ = std::move(note); }

private:
    void serve();
    std::string stop_reply(const DebugStop& stop, int signal) const;
    std::string handle(const std::string& packet, bool& resume, bool& step);
    std::string read_registers() const;
    std::string read_register(unsigned n) const;
    bool write_register(unsigned n, const std::string& hex);
    std::string query(const std::string& packet);
    std::string set_point(const std::string& packet, bool insert);
    void detach();
    void resume(bool step);
    // The thread that watches the socket for Ctrl-C while the target runs.
    void watch_socket();
    void pause_watch();

    CortexM4& cpu_;
    GdbSession& session_;
    GdbHost& host_;
    RspChannel channel_;
    std::string last_stop_;
    std::string reset_note_;
    std::thread watcher_;
    std::mutex mutex_;
    std::condition_variable resumed_;
    bool watching_ = false;
    int wake_[2] = {-1, -1};
};

// The end of a run: a GDB that waits for the target hears that it exited with `status`.
void gdb_session_end(GdbSession& session, int status);

} // namespace sim::cpu
