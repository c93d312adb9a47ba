// Scripted runs of vantrel-sim: timed actions on the run's time line (virtual time since the
// first boot), one per line of a script file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "buttons_model.h"

namespace sim {

struct ScriptAction {
    enum class Kind { Press, Release, SdInsert, SdRemove, PowerCut, Screenshot };
    uint64_t at = 0; // cycles since the first boot
    Kind kind = Kind::Press;
    Button button = Button::Ok;
    std::string file; // screenshot
    unsigned line = 0;
};

// Reads `path`: "AT ACTION [ARGS]" per line, '#' comments and blank lines allowed. AT is a
// time ("1500ms", "2s") or "+DELAY" after the previous line's time. short/long become a press
// and a release 100 ms or 1000 ms later. The actions come back ordered by time (lines in
// their order where times are equal). False with a one-line `error` naming the line.
bool load_script(const std::string& path, std::vector<ScriptAction>& actions, std::string& error);

} // namespace sim
