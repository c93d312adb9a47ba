/*
 * Serves GDB's remote protocol over a socket for the emulated processor. While the target is
 * stopped, the processor's thread sits in a loop that receives a packet, handles it and replies,
 * until GDB resumes, detaches or disappears. While the target runs, a second thread polls the
 * socket and asks for a stop when anything arrives, leaving the bytes for the loop to read. The
 * mutex and its flag decide which side may act. Breakpoints, watchpoints and protocol flags live
 * in the session, which can be written as text and outlasts a boot, so a new stub can set them
 * again.
 */
#include "gdb_stub.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unicorn/unicorn.h>
#include <unistd.h>

namespace sim::cpu {

namespace {

// GDB's own signal numbers.
constexpr int kSigInt = 2, kSigTrap = 5, kSigAbrt = 6, kSigPwr = 32;
// Bytes of a packet's payload this stub takes and sends (GDB's PacketSize, in hex).
constexpr size_t kPacketSize = 0x4000;
// Has to spell the same number as kPacketSize: GDB is told this text, while replies are cut to the
// constant.
constexpr const char* kPacketSizeHex = "4000";

// The registers in GDB's numbering of the target description below.
constexpr unsigned kRegXpsr = 16, kRegD0 = 17, kRegFpscr = 33, kRegMsp = 34, kRegCount = 40;
// Indexed by GDB's register number, 0 to 15, so the order matters.
constexpr int kCoreRegs[] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3,
                             UC_ARM_REG_R4,  UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,
                             UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
                             UC_ARM_REG_R12, UC_ARM_REG_SP,  UC_ARM_REG_LR,  UC_ARM_REG_PC};
// Indexed by register number less kRegMsp: 34 is MSP and 39 is CONTROL, in the order the target
// description numbers them.
constexpr int kSystemRegs[] = {UC_ARM_REG_MSP,     UC_ARM_REG_PSP,       UC_ARM_REG_PRIMASK,
                               UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK, UC_ARM_REG_CONTROL};

// The numbers and widths here have to agree with read_register and write_register, because a full
// register dump carries no names. It is 24 registers of 8 hex digits and 16 of 16 digits, 448 in
// all.
std::string target_xml() {
    std::string x = "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
                    "<target version=\"1.0\">\n<architecture>arm</architecture>\n"
                    "<feature name=\"org.gnu.gdb.arm.m-profile\">\n";
    for(int i = 0; i <= 12; i++)
        x += "<reg name=\"r" + std::to_string(i) + "\" bitsize=\"32\" regnum=\"" + std::to_string(i) + "\"/>\n";
    x += "<reg name=\"sp\" bitsize=\"32\" type=\"data_ptr\" regnum=\"13\"/>\n"
         "<reg name=\"lr\" bitsize=\"32\" regnum=\"14\"/>\n"
         "<reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\" regnum=\"15\"/>\n"
         "<reg name=\"xpsr\" bitsize=\"32\" regnum=\"16\"/>\n</feature>\n"
         "<feature name=\"org.gnu.gdb.arm.vfp\">\n";
    for(unsigned i = 0; i < 16; i++)
        x += "<reg name=\"d" + std::to_string(i) + "\" bitsize=\"64\" type=\"ieee_double\" regnum=\"" +
             std::to_string(kRegD0 + i) + "\"/>\n";
    x += "<reg name=\"fpscr\" bitsize=\"32\" type=\"int\" group=\"float\" regnum=\"33\"/>\n</feature>\n"
         "<feature name=\"org.gnu.gdb.arm.m-system\">\n"
         "<reg name=\"msp\" bitsize=\"32\" type=\"data_ptr\" regnum=\"34\"/>\n"
         "<reg name=\"psp\" bitsize=\"32\" type=\"data_ptr\" regnum=\"35\"/>\n</feature>\n"
         "<feature name=\"org.vantrel.arm.m-special\">\n"
         "<reg name=\"primask\" bitsize=\"32\" regnum=\"36\" group=\"system\"/>\n"
         "<reg name=\"basepri\" bitsize=\"32\" regnum=\"37\" group=\"system\"/>\n"
         "<reg name=\"faultmask\" bitsize=\"32\" regnum=\"38\" group=\"system\"/>\n"
         "<reg name=\"control\" bitsize=\"32\" regnum=\"39\" group=\"system\"/>\n</feature>\n</target>\n";
    return x;
}

const char kHex[] = "0123456789abcdef";

std::string hex_bytes(const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    std::string out;
    out.reserve(2 * size);
    for(size_t i = 0; i < size; i++) {
        out += kHex[p[i] >> 4];
        out += kHex[p[i] & 15];
    }
    return out;
}

std::string hex_text(const std::string& text) {
    return hex_bytes(text.data(), text.size());
}

int hex_digit(char c) {
    if(c >= '0' && c <= '9') return c - '0';
    if(c >= 'a' && c <= 'f') return c - 'a' + 10;
    if(c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An odd number of digits or a character that is no digit fails, and out may then hold the bytes
// before it. Empty text is valid and gives no bytes.
bool from_hex(const std::string& hex, std::vector<uint8_t>& out) {
    if(hex.size() % 2) return false;
    out.clear();
    for(size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
        if(hi < 0 || lo < 0) return false;
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return true;
}

// A hex number at `pos` up to one of `ends` (or the end); false if there is none.
bool parse_hex(const std::string& s, size_t& pos, uint32_t& value) {
    value = 0;
    const size_t start = pos;
    // Stops on the first character that is no digit and leaves pos there, so the caller can check
    // the separator.
    for(; pos < s.size() && hex_digit(s[pos]) >= 0; pos++) value = value << 4 | static_cast<uint32_t>(hex_digit(s[pos]));
    // Nine digits or more are refused, since the leading ones have been shifted out of the 32 bits
    // by then.
    return pos > start && pos - start <= 8;
}

// GDB expects register values in target byte order. The bytes are taken as they lie in memory,
// which on a little-endian host turns 0x08000100 into "00010008".
std::string le32(uint32_t v) {
    return hex_bytes(&v, 4);
}

// Binary data in a reply: the bytes that frame packets escaped.
std::string escape_binary(const std::string& data) {
    std::string out;
    for(char c : data) {
        // A '*' would be read as run-length encoding in a reply. An escaped '#' (0x23) goes out as
        // '}' followed by 0x03.
        if(c == '$' || c == '#' || c == '}' || c == '*') {
            out += '}';
            out += static_cast<char>(c ^ 0x20);
        } else {
            out += c;
        }
    }
    return out;
}

// A socket may take just part of the data, so the rest is sent in further rounds. False means the
// connection is of no more use.
bool write_all(int fd, const std::string& data) {
    size_t done = 0;
    while(done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if(n < 0 && errno == EINTR) continue;
        if(n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

// Session ---------------------------------------------------------------------------------

std::string GdbSession::encode() const {
    // Flags first, then the points with decimal addresses: a breakpoint at 0x08000100 of kind 2
    // becomes "0:134217984:2". The descriptor is not part of the text. decode has to read the
    // fields in this same order.
    std::ostringstream o;
    o << (no_ack ? 1 : 0) << ' ' << (attached ? 1 : 0) << ' ' << (running ? 1 : 0) << ' ' << (stop_at_reset ? 1 : 0);
    for(const Point& p : points) o << ' ' << p.type << ':' << p.address << ':' << p.length;
    return o.str();
}

void GdbSession::decode(const std::string& text) {
    std::istringstream in(text);
    int a = 0, b = 0, c = 0, d = 0;
    // Text without the four flags leaves the session as it was.
    if(!(in >> a >> b >> c >> d)) return;
    no_ack = a, attached = b, running = c, stop_at_reset = d;
    points.clear();
    std::string item;
    while(in >> item) {
        char type = 0;
        unsigned long address = 0, length = 0;
        // An item that does not parse is dropped and the rest are still read.
        if(std::sscanf(item.c_str(), "%c:%lu:%lu", &type, &address, &length) == 3)
            points.push_back({type, static_cast<uint32_t>(address), static_cast<uint32_t>(length)});
    }
}

// Channel ---------------------------------------------------------------------------------

int RspChannel::get() {
    // The socket is read again once the buffer is used up, so bytes that arrived behind a packet
    // wait here for the next call.
    if(next_ == buffer_.size()) {
        buffer_.clear();
        next_ = 0;
        char chunk[4096];
        ssize_t n;
        do n = ::read(session_.fd, chunk, sizeof chunk);
        while(n < 0 && errno == EINTR);
        // End of stream and a read error look alike to the callers: the connection is over.
        if(n <= 0) return -1;
        buffer_.assign(chunk, static_cast<size_t>(n));
    }
    // The cast keeps a byte of 0x80 or more from turning negative and passing for the end.
    return static_cast<uint8_t>(buffer_[next_++]);
}

// Sees just what has been read already. Bytes still in the socket are the watcher thread's to
// notice.
bool RspChannel::interrupt_waiting() const {
    return buffer_.find('\x03', next_) != std::string::npos;
}

// The checksum is the sum of the payload bytes modulo 256: "OK" is 0x4f + 0x4b = 0x9a and goes out
// as "$OK#9a". Binary payload must be escaped beforehand. Unless acknowledgements are off, this
// blocks until GDB accepts the packet, and sends it again on '-'.
bool RspChannel::send(const std::string& payload) {
    uint8_t sum = 0;
    for(char c : payload) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    const std::string packet = "$" + payload + "#" + kHex[sum >> 4] + kHex[sum & 15];
    for(;;) {
        if(!write_all(session_.fd, packet)) return false;
        if(session_.no_ack) return true;
        for(;;) {
            const int c = get();
            if(c < 0) return false;
            if(c == '+') return true;
            if(c == '-') break;
            // A Ctrl-C may come in place of the acknowledgement; it is counted and the wait goes
            // on.
            if(c == 0x03) interrupts++;
        }
    }
}

// Returns the payload as sent, with escapes still in it; the X packet undoes its own. Ctrl-C bytes
// between packets are counted and skipped, because the target is already stopped when this is
// called.
bool RspChannel::receive(std::string& payload) {
    for(;;) {
        int c = get();
        if(c < 0) return false;
        if(c == 0x03) {
            interrupts++;
            continue;
        }
        if(c != '$') continue; // acknowledgements of what was sent already
        payload.clear();
        uint8_t sum = 0;
        while((c = get()) >= 0 && c != '#') {
            sum = static_cast<uint8_t>(sum + c);
            payload += static_cast<char>(c);
        }
        const int hi = get(), lo = get();
        if(c < 0 || hi < 0 || lo < 0) return false;
        // Without acknowledgements there is no way to ask for the packet again, so the checksum
        // digits are consumed but not compared.
        if(session_.no_ack) return true;
        const bool good = hex_digit(static_cast<char>(hi)) == sum >> 4 && hex_digit(static_cast<char>(lo)) == (sum & 15);
        // After "-" the loop waits for GDB to send the packet again.
        if(!write_all(session_.fd, good ? "+" : "-")) return false;
        if(good) return true;
    }
}

// Stub ------------------------------------------------------------------------------------

GdbStub::GdbStub(CortexM4& cpu, GdbSession& session, GdbHost& host)
    : cpu_(cpu), session_(session), host_(host), channel_(session) {
    // What GDB set before this boot holds in it too.
    for(const GdbSession::Point& p : session_.points) {
        // Point types are the digits of GDB's Z packets: 0 and 1 breakpoints, 2 write, 3 read, 4
        // either access. set_point maps them the same way, and the two have to stay in step.
        if(p.type == '0' || p.type == '1') cpu_.add_breakpoint(p.address);
        else cpu_.add_watchpoint(p.address, p.length, p.type == '2' ? kWatchWrite : p.type == '3' ? kWatchRead : kWatchRead | kWatchWrite);
    }
    // If there is no pipe, poll ignores the negative descriptor, and the watching_ flag still
    // keeps the watcher from interrupting a stopped target.
    if(::pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
    // The thread uses this object for as long as it runs, so the stub has to stay alive until the
    // process ends.
    watcher_ = std::thread([this] { watch_socket(); });
    // The boot ends with the process; the thread is never joined.
    watcher_.detach();
}

// Sleeps until resume sets watching_, then waits for the socket or the wake pipe. It leaves the
// socket's bytes unread, since the channel's buffer belongs to the processor's thread. One resume
// leads to one interrupt at most, as the flag is cleared with it.
void GdbStub::watch_socket() {
    for(;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            resumed_.wait(lock, [this] { return watching_; });
        }
        // The mutex is not held during the wait, or pause_watch could not take it to end the
        // watch.
        pollfd fds[2] = {{session_.fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if(::poll(fds, 2, -1) < 0) continue;
        // A wake byte left from an earlier stop costs one extra round: it is drained, and if
        // watching_ is still set the poll starts again.
        if(fds[1].revents) {
            char drain[64];
            (void)!::read(wake_[0], drain, sizeof drain);
            continue;
        }
        // Ctrl-C, or the connection gone: either way the target stops for the stub to look.
        std::lock_guard<std::mutex> lock(mutex_);
        // The target may have stopped by itself between the poll and the lock; an interrupt asked
        // for then would stop the next run for no reason.
        if(watching_) {
            watching_ = false;
            cpu_.interrupt_for_debugger();
        }
    }
}

void GdbStub::pause_watch() {
    {
        // The flag is cleared before the byte is written, so a watcher that wakes finds it false
        // and goes to sleep. Once the lock is released, the watcher asks for no interrupt until
        // the next resume.
        std::lock_guard<std::mutex> lock(mutex_);
        watching_ = false;
    }
    (void)!::write(wake_[1], "w", 1);
}

// Returns before anything runs: the processor goes on when stopped returns to it. The watcher is
// let go last, when the stepping and running states are in place.
void GdbStub::resume(bool step) {
    cpu_.set_stepping(step);
    session_.running = true;
    // A Ctrl-C that came in one read with the continue packet, as in "$c#63" followed by 0x03, is
    // in the buffer already, and polling the socket would not show it.
    if(channel_.interrupt_waiting()) cpu_.interrupt_for_debugger();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        watching_ = true;
    }
    resumed_.notify_one();
}

// Removes stepping as well as the points, and empties the list so that a later boot does not set
// them again. The socket stays open for gdb_session_end to close.
void GdbStub::detach() {
    cpu_.remove_debug_points();
    session_.points.clear();
    session_.attached = false;
    session_.running = false;
}

// Entered at a stop of the processor and left when it may run on. The watcher is paused before
// anything else, since from here on this thread reads the socket. With no debugger attached the
// stop has no effect.
void GdbStub::stopped(const DebugStop& stop) {
    pause_watch();
    if(!session_.attached) return;
    int signal = kSigTrap;
    if(stop.event == DebugEvent::Reset && session_.running) {
        // A boot after the first: GDB waits since it resumed the boot before.
        if(!session_.stop_at_reset) {
            // A step that ran into the reset goes on as a plain continue.
            resume(false);
            return;
        }
        signal = kSigPwr;
        // GDB accepts console output while it waits for a stop, so the note has to go out before
        // the stop reply.
        if(!reset_note_.empty() && !channel_.send("O" + hex_text(reset_note_))) {
            detach();
            return;
        }
    } else if(stop.event == DebugEvent::Interrupt) {
        signal = kSigInt;
    } else if(stop.event == DebugEvent::Halted) {
        // Nothing runs after this; GDB may look until it resumes, and then hears of the end.
        signal = kSigAbrt;
        if(session_.running && !channel_.send("O" + hex_text("vantrel-sim: the device stopped: " + stop.text + "\n"))) {
            detach();
            return;
        }
    }
    cpu_.set_stepping(false);
    // Kept for the '?' packet, by which GDB asks for the stop again.
    last_stop_ = stop_reply(stop, signal);
    // A stop reply is sent only if GDB resumed the target and waits for one. At the first boot it
    // has not, and learns the state by asking.
    if(session_.running) {
        session_.running = false;
        if(!channel_.send(last_stop_)) {
            detach();
            return;
        }
    }
    serve();
}

// The program counter (0f) and stack pointer (0d) go along to spare GDB a request for them. A trap
// at 0x08000100 with the stack at 0x20010000 gives "T050f:00010008;0d:00000120;".
std::string GdbStub::stop_reply(const DebugStop& stop, int signal) const {
    std::string reply = "T" + hex_bytes(&signal, 1);
    reply += "0f:" + le32(cpu_.read_register(UC_ARM_REG_PC) & ~1u) + ";";
    reply += "0d:" + le32(cpu_.read_register(UC_ARM_REG_SP)) + ";";
    // The range test below is unsigned: for a watchpoint of 4 bytes at 0x20000010, a hit at
    // 0x20000012 gives 2 and matches, while 0x2000000c wraps to a huge number and does not.
    if(stop.event == DebugEvent::Watchpoint) {
        const char* kind = stop.access == kWatchRead ? "rwatch" : "watch";
        // An access-any watchpoint reports as such, whatever the access was.
        for(const GdbSession::Point& p : session_.points)
            if(p.type == '4' && stop.address - p.address < p.length) kind = "awatch";
        char text[32];
        std::snprintf(text, sizeof text, "%s:%x;", kind, stop.address);
        reply += text;
    }
    return reply;
}

// Blocks the processor's thread until GDB resumes the target, detaches or closes the connection.
// Resuming leaves the session attached, and the other ways out detach it.
void GdbStub::serve() {
    for(;;) {
        std::string packet;
        if(!channel_.receive(packet)) {
            // GDB went away: the device runs on as without it.
            detach();
            return;
        }
        // Handled here rather than in handle, because the mode may change only after the reply has
        // gone out.
        if(packet == "QStartNoAckMode") {
            // Its own reply is the last packet acknowledged.
            if(!channel_.send("OK")) break;
            session_.no_ack = true;
            continue;
        }
        bool resume_now = false, step = false;
        const std::string reply = handle(packet, resume_now, step);
        // Detach and kill clear the flag inside handle, and GDB still gets the reply to that
        // packet.
        if(!session_.attached) {
            channel_.send(reply);
            detach();
            return;
        }
        // Nothing is sent for a resume: the answer is the stop reply of the next stop.
        if(resume_now) {
            resume(step);
            return;
        }
        if(!channel_.send(reply)) break;
    }
    detach();
}

// Turns one packet into its reply and leaves resuming to serve, through the two flags. An empty
// reply is the protocol's way of saying that a packet is not supported.
std::string GdbStub::handle(const std::string& packet, bool& resume_now, bool& step) {
    if(packet.empty()) return "";
    const char kind = packet[0];
    size_t pos = 1;
    uint32_t address = 0, length = 0;
    auto resume_at = [&](size_t from) {
        // An address to resume at, after the signal of C and S.
        size_t p = from;
        // Bit 0 set in a written program counter selects Thumb state, the one state this processor
        // has.
        if(p < packet.size() && parse_hex(packet, p, address)) cpu_.write_register(UC_ARM_REG_PC, address | 1u);
        resume_now = true;
    };
    switch(kind) {
    case '?': return last_stop_;
    case 'g': return read_registers();
    case 'G': {
        // The values follow the 'G' in register order, with the widths of the target description.
        // A short packet changes just the registers it covers.
        for(unsigned n = 0, at = 1; n < kRegCount; n++) {
            const size_t width = (n >= kRegD0 && n < kRegFpscr) ? 16 : 8;
            if(at + width > packet.size()) break;
            // Registers whose text is unchanged are not written, which spares them the side
            // effects of a write.
            if(packet.compare(at, width, read_register(n)) != 0) write_register(n, packet.substr(at, width));
            at += static_cast<unsigned>(width);
        }
        return "OK";
    }
    case 'p': {
        if(!parse_hex(packet, pos, address) || address >= kRegCount) return "E01";
        return read_register(address);
    }
    case 'P': {
        if(!parse_hex(packet, pos, address) || pos >= packet.size() || packet[pos] != '=') return "E01";
        return write_register(address, packet.substr(pos + 1)) ? "OK" : "E01";
    }
    case 'm': {
        // Indexing a string at its own size yields a null character, so a packet that ends early
        // fails the comma test.
        if(!parse_hex(packet, pos, address) || packet[pos++] != ',' || !parse_hex(packet, pos, length)) return "E01";
        // The limit is 0x2000 - 16 = 8176 bytes, or 16352 hex digits, which stays under the 16384
        // of a packet.
        length = std::min<uint32_t>(length, kPacketSize / 2 - 16);
        std::vector<uint8_t> data(length);
        // As much as can be read, as GDB allows; nothing at all is an error.
        size_t got = length;
        // If the whole range fails, it is read byte by byte up to the first failure: 8 bytes asked
        // for with the last 4 unreadable return 4.
        if(!cpu_.debug_read(address, data.data(), length))
            for(got = 0; got < length && cpu_.debug_read(address + static_cast<uint32_t>(got), &data[got], 1);) got++;
        if(got == 0 && length) return "E14";
        return hex_bytes(data.data(), got);
    }
    case 'M':
    case 'X': {
        if(!parse_hex(packet, pos, address) || packet[pos++] != ',' || !parse_hex(packet, pos, length) ||
           pos >= packet.size() || packet[pos++] != ':')
            return "E01";
        std::vector<uint8_t> data;
        if(kind == 'M') {
            if(!from_hex(packet.substr(pos), data)) return "E01";
        } else {
            // X carries raw bytes, where '}' marks the next one as changed by 0x20: '}' and 0x03
            // stand for '#'.
            for(; pos < packet.size(); pos++) {
                if(packet[pos] == '}' && pos + 1 < packet.size()) data.push_back(static_cast<uint8_t>(packet[++pos] ^ 0x20));
                else data.push_back(static_cast<uint8_t>(packet[pos]));
            }
        }
        // Checked before anything is written. A length of zero with no data is answered OK, which
        // is how GDB finds out whether X is supported.
        if(data.size() != length) return "E01";
        if(length && !cpu_.debug_write(address, data.data(), length)) return "E14";
        return "OK";
    }
    case 'c': resume_at(1); return "";
    case 's': step = true; resume_at(1); return "";
    case 'C':
    case 'S': {
        // The signal is the device's to ignore: there is nothing to deliver it to.
        step = kind == 'S';
        // In "C05;8000100" the address begins after the semicolon. Without one, the start is the
        // packet's end and the program counter stays as it is.
        const size_t semicolon = packet.find(';');
        resume_at(semicolon == std::string::npos ? packet.size() : semicolon + 1);
        return "";
    }
    case 'v':
        if(packet == "vCont?") return "vCont;c;C;s;S";
        if(packet.rfind("vCont;", 0) == 0) {
            // One thread: the first action decides.
            const char action = packet.size() > 6 ? packet[6] : 'c';
            if(action == 'c' || action == 'C' || action == 's' || action == 'S') {
                step = action == 's' || action == 'S';
                resume_now = true;
                return "";
            }
            return "E01";
        }
        return "";
    case 'Z':
    case 'z': return set_point(packet, kind == 'Z');
    // There is one thread, so any choice of thread is accepted and any thread is alive.
    case 'H': return "OK";
    case 'T': return "OK";
    case 'q':
    case 'Q': return query(packet);
    case 'D': detach(); return "OK";
    // Detaching first clears the running flag, so gdb_session_end sends no exit report afterwards.
    case 'k': detach(); host_.kill(); return "";
    default: return "";
    }
}

std::string GdbStub::query(const std::string& packet) {
    if(packet.rfind("qSupported", 0) == 0)
        return std::string("PacketSize=") + kPacketSizeHex + ";qXfer:features:read+;QStartNoAckMode+";
    if(packet == "qAttached") return "1"; // GDB leaves the device running when it quits
    if(packet.rfind("qSymbol", 0) == 0) return "OK";
    const std::string features = "qXfer:features:read:target.xml:";
    if(packet.rfind(features, 0) == 0) {
        size_t pos = features.size();
        uint32_t offset = 0, length = 0;
        if(!parse_hex(packet, pos, offset) || packet[pos++] != ',' || !parse_hex(packet, pos, length)) return "E01";
        static const std::string xml = target_xml();
        if(offset >= xml.size()) return "l";
        // Cut to 0x2000 bytes before escaping, since an escape makes two bytes of one. GDB counts
        // its next offset in unescaped bytes.
        const std::string part = xml.substr(offset, std::min<size_t>(length, kPacketSize / 2));
        // The leading "l" marks the last part, and "m" tells GDB to ask for more.
        return (offset + part.size() >= xml.size() ? "l" : "m") + escape_binary(part);
    }
    if(packet.rfind("qXfer:features:read:", 0) == 0) return "E00";
    if(packet.rfind("qRcmd,", 0) == 0) {
        std::vector<uint8_t> bytes;
        if(!from_hex(packet.substr(6), bytes)) return "E01";
        const std::string output = host_.monitor(std::string(bytes.begin(), bytes.end()));
        // Pieces of 0x1000 bytes become 0x2000 hex digits. The OK after them ends the command for
        // GDB.
        for(size_t at = 0; at < output.size(); at += kPacketSize / 4)
            if(!channel_.send("O" + hex_text(output.substr(at, kPacketSize / 4)))) break;
        return "OK";
    }
    return "";
}

// Keeps the session's list and the processor's hooks in step, so that the next boot can set the
// same points. The packet reads like "Z0,8000100,2": type at index 1, address from index 3.
std::string GdbStub::set_point(const std::string& packet, bool insert) {
    if(packet.size() < 4 || packet[2] != ',') return "E01";
    const char type = packet[1];
    size_t pos = 3;
    uint32_t address = 0, length = 0;
    if(!parse_hex(packet, pos, address) || pos >= packet.size() || packet[pos++] != ',' || !parse_hex(packet, pos, length))
        return "E01";
    auto& points = session_.points;
    auto same = [&](const GdbSession::Point& p) { return p.type == type && p.address == address && p.length == length; };
    if(type == '0' || type == '1') {
        // Software and hardware breakpoints are the same code hook; the kind (the
        // instruction's size) does not matter to it.
        auto at = [&](const GdbSession::Point& p) { return (p.type == '0' || p.type == '1') && p.address == address; };
        // Has to be counted before the erase below. With types 0 and 1 both at one address the
        // count is 2, more than the 1 for the point itself, so removing either leaves the shared
        // hook in place for the other. A lone point gives 1 > 1, and its hook goes.
        const bool other = std::count_if(points.begin(), points.end(), at) > (std::any_of(points.begin(), points.end(), same) ? 1 : 0);
        if(insert) {
            // GDB may insert a point again without removing it; a second entry would outlive its
            // removal in the count above.
            if(!std::any_of(points.begin(), points.end(), same)) points.push_back({type, address, length});
            cpu_.add_breakpoint(address);
        } else {
            points.erase(std::remove_if(points.begin(), points.end(), same), points.end());
            if(!other) cpu_.remove_breakpoint(address);
        }
        return "OK";
    }
    if(type < '2' || type > '4') return "";
    const int access = type == '2' ? kWatchWrite : type == '3' ? kWatchRead : kWatchRead | kWatchWrite;
    if(insert) {
        // Recorded only once the processor has taken it, so a refused range is not tried again at
        // the next boot.
        if(!cpu_.add_watchpoint(address, length, access)) return "E01";
        if(!std::any_of(points.begin(), points.end(), same)) points.push_back({type, address, length});
    } else {
        cpu_.remove_watchpoint(address, length, access);
        points.erase(std::remove_if(points.begin(), points.end(), same), points.end());
    }
    return "OK";
}

std::string GdbStub::read_register(unsigned n) const {
    if(n < 16) {
        uint32_t v = cpu_.read_register(kCoreRegs[n]);
        // GDB wants the plain instruction address, without the Thumb bit.
        if(n == 15) v &= ~1u;
        return le32(v);
    }
    if(n == kRegXpsr) return le32(cpu_.read_register(UC_ARM_REG_XPSR) | 1u << 24); // always Thumb
    if(n >= kRegD0 && n < kRegFpscr) {
        // A double register is a pair of single ones, low word first: d3 is number 20, so s is 6
        // and the value is S6 followed by S7.
        const unsigned s = 2 * (n - kRegD0);
        return le32(cpu_.read_register(UC_ARM_REG_S0 + static_cast<int>(s))) +
               le32(cpu_.read_register(UC_ARM_REG_S0 + static_cast<int>(s) + 1));
    }
    if(n == kRegFpscr) return le32(cpu_.read_register(UC_ARM_REG_FPSCR));
    if(n < kRegCount) return le32(cpu_.read_register(kSystemRegs[n - kRegMsp]));
    return "";
}

std::string GdbStub::read_registers() const {
    std::string out;
    for(unsigned n = 0; n < kRegCount; n++) out += read_register(n);
    return out;
}

// Takes the value in the form read_register gives it. The digits have to fill the register
// exactly, 8 bytes for a double and 4 otherwise, or nothing is written.
bool GdbStub::write_register(unsigned n, const std::string& hex) {
    std::vector<uint8_t> bytes;
    if(n >= kRegCount || !from_hex(hex, bytes)) return false;
    const size_t width = (n >= kRegD0 && n < kRegFpscr) ? 8 : 4;
    if(bytes.size() != width) return false;
    uint32_t v[2] = {};
    std::memcpy(v, bytes.data(), width);
    if(n < 16) {
        cpu_.write_register(kCoreRegs[n], n == 15 ? v[0] | 1u : v[0]);
    } else if(n == kRegXpsr) {
        // Only the flags: the exception number and the execution state are the processor's.
        constexpr uint32_t kFlags = 0xF80F0000u;
        const uint32_t now = cpu_.read_register(UC_ARM_REG_XPSR);
        // With 0x61000003 in the register and 0x90000000 from GDB, the merged value is 0x91000003:
        // new flags, same exception number and Thumb bit.
        cpu_.write_register(UC_ARM_REG_XPSR_NZCVQG, (now & ~kFlags) | (v[0] & kFlags));
        cpu_.write_register(UC_ARM_REG_APSR_NZCV, v[0] & 0xF0000000u);
    } else if(n >= kRegD0 && n < kRegFpscr) {
        const int s = UC_ARM_REG_S0 + 2 * static_cast<int>(n - kRegD0);
        cpu_.write_register(s, v[0]);
        cpu_.write_register(s + 1, v[1]);
    } else if(n == kRegFpscr) {
        cpu_.write_register(UC_ARM_REG_FPSCR, v[0]);
    } else if(kSystemRegs[n - kRegMsp] == UC_ARM_REG_CONTROL) {
        // The stack selection and the FP context are the exception model's: left alone.
        return v[0] == cpu_.read_register(UC_ARM_REG_CONTROL);
    } else {
        cpu_.write_register(kSystemRegs[n - kRegMsp], v[0]);
    }
    return true;
}

// Closes the connection at the end of the run. A second call finds the descriptor at -1 and does
// nothing.
void gdb_session_end(GdbSession& session, int status) {
    if(session.fd < 0) return;
    // The exit packet is itself a stop reply, so it goes out only when GDB waits for one. It
    // carries the low byte of the status: 1 gives "W01".
    if(session.attached && session.running) {
        RspChannel channel(session);
        const uint8_t code = static_cast<uint8_t>(status);
        channel.send("W" + hex_bytes(&code, 1));
        // GDB closes its end once it has taken the exit in; waiting for that (for a few
        // seconds at most) keeps the packet from being lost to a reset of the connection.
        ::shutdown(session.fd, SHUT_WR);
        char drain[256];
        pollfd wait{session.fd, POLLIN, 0};
        while(::poll(&wait, 1, 5000) == 1 && ::read(session.fd, drain, sizeof drain) > 0) {
        }
    }
    ::close(session.fd);
    session.fd = -1;
}

} // namespace sim::cpu
