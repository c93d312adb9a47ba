// The keyboard as the device's buttons, in --realtime runs on a terminal. The supervisor puts
// the terminal into non-canonical mode without echo (restored at exit and on fatal signals);
// each boot polls standard input without blocking from a periodic device event and turns the
// keys into button presses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "buttons_model.h"

namespace sim {

struct KeyPress {
    Button button;
    bool long_press;
};

// Terminal bytes to key presses. Arrows (ESC [ A..D, also ESC O A..D), Shift-arrows
// (ESC [ 1 ; 2 A..D: long), Enter = OK, Backspace = Back, a lone Escape = Back, and the
// letters u d l r k b (short) or U D L R K B (long). Anything else is dropped.
class KeyDecoder {
public:
    // Appends the presses decoded from `bytes`; an escape sequence cut off at the end waits
    // for the next call.
    void feed(const std::string& bytes, std::vector<KeyPress>& out);
    // No more bytes came: a lone Escape waiting is Back, an unfinished sequence is dropped.
    void flush(std::vector<KeyPress>& out);
    bool waiting() const { return !pending_.empty(); }

private:
    std::string pending_;
};

// Supervisor: true when the keyboard drives the buttons (standard input is a terminal);
// the terminal mode is changed then and restored by keyboard_restore, at exit and on
// SIGINT, SIGTERM, SIGHUP and SIGQUIT.
bool keyboard_prepare();
void keyboard_restore();

// Boot: polls standard input every 10 ms of virtual time; a short press holds the button
// 100 ms, a long one 1000 ms. `on_poll` runs at every poll (the lights line).
void keyboard_start(void (*on_poll)());

} // namespace sim
