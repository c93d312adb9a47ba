/*
 * Turns bytes typed on the terminal into timed button presses. In the supervisor, keyboard_prepare
 * switches the terminal mode, and keyboard_restore or the signal handler puts it back; `owner`
 * keeps forked children from doing so. In a boot, keyboard_start schedules poll_keys, which reads
 * the waiting bytes, passes them through the decoder to press, and schedules itself again. The
 * decoder keeps unfinished escape sequences between polls, and held_until tells which buttons a
 * key is holding down.
 */
#include "sim_keyboard.h"

#include <csignal>
#include <cstdlib>
#include <cctype>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "vcpu.h"

namespace sim {

namespace {

// The index in `letters` is cast straight to Button, so the two orders must stay equal: 'R' is
// found at index 2 and gives button 2 as a long press.
bool letter_key(char c, KeyPress& key) {
    static const char letters[] = "udrlkb"; // in Button order
    for(unsigned i = 0; i < 6; i++) {
        if(c == letters[i]) key = {static_cast<Button>(i), false};
        else if(c == letters[i] - 'a' + 'A') key = {static_cast<Button>(i), true};
        else continue;
        return true;
    }
    return false;
}

bool arrow(char c, Button& button) {
    switch(c) {
    case 'A': button = Button::Up; return true;
    case 'B': button = Button::Down; return true;
    case 'C': button = Button::Right; return true;
    case 'D': button = Button::Left; return true;
    default: return false;
    }
}

} // namespace

void KeyDecoder::feed(const std::string& bytes, std::vector<KeyPress>& out) {
    pending_ += bytes;
    size_t i = 0;
    while(i < pending_.size()) {
        const char c = pending_[i];
        if(c != '\033') {
            KeyPress key{};
            if(c == '\r' || c == '\n') out.push_back({Button::Ok, false});
            else if(c == 0x7F || c == '\b') out.push_back({Button::Back, false});
            else if(letter_key(c, key)) out.push_back(key);
            i++;
            continue;
        }
        if(i + 1 >= pending_.size()) break; // maybe the start of a sequence
        const char kind = pending_[i + 1];
        if(kind != '[' && kind != 'O') {
            out.push_back({Button::Back, false}); // Escape, then another key
            // Only the Escape is consumed; the byte after it is decoded on the next pass.
            i++;
            continue;
        }
        // ESC [ parameters final: parameters are digits and ';'.
        size_t end = i + 2;
        while(end < pending_.size() && (std::isdigit(static_cast<unsigned char>(pending_[end])) || pending_[end] == ';'))
            end++;
        if(end >= pending_.size()) {
            if(end - i > 16) i = end; // garbage that never ends
            break;
        }
        const std::string params = pending_.substr(i + 2, end - i - 2);
        Button button;
        if(arrow(pending_[end], button)) {
            if(params.empty()) out.push_back({button, false});
            else if(params == "1;2") out.push_back({button, true});
        }
        // Sequences that gave no press are skipped whole as well. For ESC [ 1 ; 2 A, `end` is i +
        // 5, so six bytes are consumed.
        i = end + 1;
    }
    pending_.erase(0, i);
}

void KeyDecoder::flush(std::vector<KeyPress>& out) {
    if(pending_ == "\033") out.push_back({Button::Back, false});
    pending_.clear();
}

namespace {

termios saved_mode;
bool mode_changed = false;
pid_t owner = 0; // the boots are forked children: only the supervisor restores

void restore_on_signal(int sig) {
    if(mode_changed && getpid() == owner) tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
    // With the default action back in place, raising the signal again ends the process the way
    // that signal normally does.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

} // namespace

bool keyboard_prepare() {
    if(!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_mode) != 0) return false;
    termios raw = saved_mode;
    // Keys arrive one by one and are not echoed; Ctrl-C still stops the run.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if(tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return false;
    mode_changed = true;
    owner = getpid();
    // The exit and signal handlers come after saved_mode, mode_changed and owner are set, because
    // they read all three.
    std::atexit(keyboard_restore);
    for(int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(sig, restore_on_signal);
    return true;
}

void keyboard_restore() {
    if(!mode_changed || getpid() != owner) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
    mode_changed = false;
}

namespace {

constexpr uint64_t kPollCycles = 10 * vcpu::kCyclesPerTick;
constexpr uint64_t kShortCycles = 100 * vcpu::kCyclesPerTick, kLongCycles = 1000 * vcpu::kCyclesPerTick;

KeyDecoder decoder;
void (*poll_hook)() = nullptr;
// A button is pressed by a key until this time (0: not by a key).
uint64_t held_until[static_cast<unsigned>(Button::Count)] = {};

void press(const KeyPress& key) {
    const unsigned b = static_cast<unsigned>(key.button);
    // A repeat is dropped and does not lengthen the hold: the release event set by the first press
    // stands.
    if(held_until[b]) return; // key repeat while held
    const uint64_t hold = key.long_press ? kLongCycles : kShortCycles;
    held_until[b] = vcpu::now() + hold;
    buttons().set(key.button, true);
    vcpu::schedule_in(hold, [b] {
        held_until[b] = 0;
        buttons().set(static_cast<Button>(b), false);
    });
}

void poll_keys() {
    std::vector<KeyPress> keys;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    std::string bytes;
    while(::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
        char buffer[64];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if(n <= 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
        // Bounds the work of one poll; what is left stays queued in the terminal for the next one.
        if(bytes.size() > 4096) break;
    }
    // A poll that reads nothing tells a lone Escape from the start of an arrow key: the Escape is
    // fed in one poll and becomes Back in the next empty one.
    if(bytes.empty()) decoder.flush(keys);
    else decoder.feed(bytes, keys);
    for(const KeyPress& k : keys) press(k);
    if(poll_hook) poll_hook();
    vcpu::schedule_in(kPollCycles, poll_keys);
}

} // namespace

void keyboard_start(void (*on_poll)()) {
    poll_hook = on_poll;
    vcpu::schedule_in(kPollCycles, poll_keys);
}

} // namespace sim
