/*
 * Models the serial ports' registers and the time their bytes take in virtual clock cycles. Setup
 * calls fill a Port, from which baud() and byte_cycles() derive the length of a frame. write()
 * queues each byte's completion time, and tx_room() and tx_complete() move the clock forward to
 * those times instead of spinning. Accepted bytes go at once to the capture, the observer, the
 * trace and the console. Most setup needs the bus clock on, and the frame, FIFO and rate settings
 * also need the port disabled.
 */
#include "usart_model.h"

#include <array>
#include <deque>

#include "vcpu.h"

namespace usart_model {

namespace {

constexpr uint32_t kPrescalers[12] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};
constexpr size_t kFifoDepth = 8;
// Without the FIFO: the data register and the shift register.
constexpr size_t kPlainDepth = 2;

// One port's registers and its transmit queue. Completion times in in_flight ascend, since each
// byte starts no earlier than the one before it ends; retire() therefore needs to look only at the
// front.
struct State {
    Port regs;
    std::deque<uint64_t> in_flight; // completion cycle of each byte not yet shifted out
    uint64_t busy_until = 0;
    std::string captured;
    uint64_t sent = 0;
    std::string line; // for the run's timeline
};

std::array<State, kPorts> ports;
std::FILE* console = stdout;
bool capture = false;
std::function<void(int, uint8_t)> observer;

State& at(int index) {
    return ports[static_cast<size_t>(index)];
}

void retire(State& s) {
    uint64_t now = vcpu::now();
    while(!s.in_flight.empty() && s.in_flight.front() <= now) s.in_flight.pop_front();
}

// A frame is 10 bits: start, 8 data and stop. The division rounds up so that a byte never ends
// early: with a 64 MHz core clock, 115200 baud would give 5556 cycles, not 5555. Zero means the
// port cannot shift.
uint64_t byte_cycles(int index) {
    uint32_t b = baud(index);
    if(!b) return 0;
    return (10 * vcpu::kCoreHz + b - 1) / b;
}

// A console line on the run's timeline (without its colour codes), and the updater's
// stage and progress from its "Stage %d, progress %d" lines.
void trace_console(State& s, uint8_t byte) {
    if(byte != '\n') {
        if(byte != '\r') s.line += static_cast<char>(byte);
        return;
    }
    std::string text;
    for(size_t i = 0; i < s.line.size(); i++) {
        // Drops a colour sequence from ESC [ up to its 'm'. The inner loop stops on the 'm' and
        // the outer one steps past it, so ESC[32mOK leaves "OK".
        if(s.line[i] == '\x1b' && i + 1 < s.line.size() && s.line[i + 1] == '[') {
            while(i < s.line.size() && s.line[i] != 'm') i++;
            continue;
        }
        text += s.line[i];
    }
    s.line.clear();
    // write() calls this function only while a trace sink exists, so the pointer is used untested.
    vcpu::TraceSink* trace = vcpu::trace();
    trace->instant("console", text, {});
    unsigned stage = 0, progress = 0;
    const size_t at = text.find("[UpdWorker] Stage ");
    // Both numbers must be read before either counter moves: "[UpdWorker] Stage 3, progress 40"
    // sets 3 and 40.
    if(at != std::string::npos &&
       std::sscanf(text.c_str() + at, "[UpdWorker] Stage %u, progress %u", &stage, &progress) == 2) {
        trace->counter("updater stage", stage);
        trace->counter("updater progress", progress);
    }
}

// Waits on hardware: the clock moves to the moment the model is ready.
void poll_until(uint64_t at_cycle) {
    uint64_t now = vcpu::now();
    // The test also guards the unsigned subtraction, which would wrap to a huge wait for a moment
    // already past.
    if(at_cycle > now) vcpu::poll_wait(at_cycle - now);
}

} // namespace

const Port& port(int index) {
    return at(index).regs;
}

// Port 0 divides the clock by BRR, the others divide 256 times the clock. At 16 MHz after the
// prescaler, BRR 139 gives 115107 baud on port 0, and BRR 35556 gives 115198 on another port. Zero
// stands for a port that is unclocked or has no usable divider.
uint32_t baud(int index) {
    const Port& p = at(index).regs;
    if(!p.bus_clock || p.brr == 0 || p.prescaler_index > 11) return 0;
    uint64_t clk = kKernelClockHz / kPrescalers[p.prescaler_index];
    if(index == 0) return static_cast<uint32_t>(clk / p.brr);
    return static_cast<uint32_t>(clk * 256 / p.brr);
}

void set_console(std::FILE* file) {
    console = file;
}

void set_capture(bool enabled) {
    capture = enabled;
}

std::string captured(int index) {
    return at(index).captured;
}

void clear_captured() {
    for(auto& s : ports) s.captured.clear();
}

void set_observer(std::function<void(int, uint8_t)> o) {
    observer = std::move(o);
}

uint64_t bytes_sent(int index) {
    return at(index).sent;
}

void bus_clock(int index, bool enabled) {
    at(index).regs.bus_clock = enabled;
}

void select_pclk(int index) {
    at(index).regs.pclk_selected = true;
}

void pins(int index, bool alternate, uint32_t af) {
    at(index).regs.pins_alternate = alternate;
    at(index).regs.pin_af = alternate ? af : 0;
}

void configure_8n1(int index) {
    Port& p = at(index).regs;
    if(!p.bus_clock || p.enabled) return; // frame bits are writable only with UE = 0
    p.configured = true;
    p.te = true;
    p.re = true;
}

void fifo_enable(int index) {
    Port& p = at(index).regs;
    if(p.bus_clock && !p.enabled) p.fifo = true;
}

// Ignored in both directions while the bus clock is off, so a port keeps its enable state until
// the clock returns.
void set_enabled(int index, bool enabled) {
    Port& p = at(index).regs;
    if(p.bus_clock) p.enabled = enabled;
}

bool te_ack(int index) {
    const Port& p = at(index).regs;
    return p.enabled && p.te;
}

bool re_ack(int index) {
    const Port& p = at(index).regs;
    return p.enabled && p.re;
}

void direction(int index, bool tx, bool enabled) {
    Port& p = at(index).regs;
    if(!p.bus_clock) return;
    (tx ? p.te : p.re) = enabled;
}

void set_prescaler(int index, uint32_t value) {
    Port& p = at(index).regs;
    // Four bits are kept, but the table has 12 entries. Values 12 to 15 are stored, and baud()
    // then returns 0.
    if(p.bus_clock && !p.enabled) p.prescaler_index = value & 0xF;
}

void set_brr(int index, uint32_t value) {
    Port& p = at(index).regs;
    // Port 0 keeps 16 bits and the others 20: 0x12345 is stored as 0x2345 on port 0 and whole
    // elsewhere.
    if(p.bus_clock && !p.enabled) p.brr = index == 0 ? (value & 0xFFFF) : (value & 0xFFFFF);
}

uint32_t get_brr(int index) {
    return at(index).regs.brr;
}

void error_irq_disable(int index) {
    at(index).regs.error_irq = false;
}

// Returns the registers to their defaults and forgets queued bytes, but keeps the bus clock, which
// is switched separately. The captured text, the sent count and the unfinished trace line also
// survive.
void reset(int index) {
    State& s = at(index);
    bool clock = s.regs.bus_clock;
    s.regs = Port{};
    s.regs.bus_clock = clock;
    s.in_flight.clear();
    s.busy_until = 0;
}

bool tx_room(int index) {
    State& s = at(index);
    if(!s.regs.enabled || !s.regs.te || !byte_cycles(index)) return true; // nothing shifts: TXE stays set
    retire(s);
    size_t depth = s.regs.fifo ? kFifoDepth : kPlainDepth;
    if(s.in_flight.size() < depth) return true;
    // Waits just until the oldest byte has left, which frees one place. The queue is then measured
    // again, so the answer reflects the clock as it really stands.
    poll_until(s.in_flight.front());
    retire(s);
    return s.in_flight.size() < depth;
}

void write(int index, uint8_t byte) {
    State& s = at(index);
    uint64_t cycles = byte_cycles(index);
    if(!s.regs.enabled || !s.regs.te || !cycles) return;
    retire(s);
    size_t depth = s.regs.fifo ? kFifoDepth : kPlainDepth;
    if(s.in_flight.size() >= depth) return; // overrun of a full FIFO: the byte is lost
    // A byte starts when the previous one ends, or now if the line is idle. With 500 cycles a
    // byte, busy_until 1000 and now 400 give an end at 1500; an idle port at 2000 gives 2500.
    uint64_t start = s.busy_until > vcpu::now() ? s.busy_until : vcpu::now();
    s.busy_until = start + cycles;
    s.in_flight.push_back(s.busy_until);
    s.sent++;
    if(capture) s.captured.push_back(static_cast<char>(byte));
    if(observer) observer(index, byte);
    if(vcpu::trace()) trace_console(s, byte);
    if(console) {
        std::fputc(byte, console);
        if(byte == '\n') std::fflush(console);
    }
}

// Waits for the last queued byte, where tx_room() waits for the first. A disabled port reports
// completion at once, without moving the clock.
bool tx_complete(int index) {
    State& s = at(index);
    if(!s.regs.enabled) return true;
    if(s.busy_until <= vcpu::now()) return true;
    poll_until(s.busy_until);
    return s.busy_until <= vcpu::now();
}

} // namespace usart_model
