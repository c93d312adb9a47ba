/*
 * Turns a text script into a time-ordered list of key, card, power and screenshot actions.
 * load_script strips the comment from each line, splits the rest at whitespace, resolves the time
 * to an absolute cycle count and appends one action, or two for a timed key press. Parsing stops
 * at the first bad line, with its number in the error. Sorting comes last, because a release
 * generated by one line can fall after actions of later lines.
 */
#include "sim_script.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "sim_options.h"
#include "vcpu.h"

namespace sim {

namespace {

constexpr uint64_t kShortHold = vcpu::kCoreHz / 10; // 100 ms
constexpr uint64_t kLongHold = vcpu::kCoreHz;       // 1000 ms

// Names match exactly, in lower case. An unknown name leaves button as it was.
bool parse_key(const std::string& name, Button& button) {
    static const struct {
        const char* name;
        Button button;
    } keys[] = {{"up", Button::Up},     {"down", Button::Down}, {"left", Button::Left},
                {"right", Button::Right}, {"ok", Button::Ok},     {"back", Button::Back}};
    for(const auto& k : keys)
        if(name == k.name) {
            button = k.button;
            return true;
        }
    return false;
}

} // namespace

bool load_script(const std::string& path, std::vector<ScriptAction>& actions, std::string& error) {
    // A directory opens as a stream that reads nothing: it would pass as an empty script.
    struct stat st{};
    if(::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        error = "script " + path + " is a directory";
        return false;
    }
    std::ifstream in(path);
    if(!in) {
        error = "cannot read script " + path + ": " + std::strerror(errno);
        return false;
    }
    // The caller's list is dropped only once the file is open. A bad line further down returns
    // false with the actions parsed so far still in the list, unsorted.
    actions.clear();
    std::string text;
    unsigned number = 0;
    uint64_t previous = 0;
    while(std::getline(in, text)) {
        number++;
        auto bad = [&](const std::string& why) {
            error = path + " line " + std::to_string(number) + ": " + why;
            return false;
        };
        // A '#' cuts the line even in the middle of a word, so a screenshot file name cannot
        // contain one.
        if(size_t hash = text.find('#'); hash != std::string::npos) text.erase(hash);
        std::istringstream words(text);
        std::vector<std::string> w;
        for(std::string word; words >> word;) w.push_back(word);
        if(w.empty()) continue;
        if(w.size() < 2) return bad("expected AT ACTION [ARGS], got '" + w[0] + "'");
        uint64_t at = 0;
        const bool relative = w[0][0] == '+';
        if(!parse_duration(relative ? w[0].substr(1) : w[0], at))
            return bad("'" + w[0] + "' is not a time such as 1500ms, 2s or +100ms");
        if(relative) at += previous;
        // Keeps the time written on the line, not that of a generated release: after "2s long ok",
        // a "+100ms" line lands at 2.1 s, while the key is held until 3 s.
        previous = at;
        ScriptAction a;
        a.at = at;
        a.line = number;
        const std::string& action = w[1];
        const size_t args = w.size() - 2;
        if(action == "press" || action == "release" || action == "short" || action == "long") {
            // The count is tested first, so w[2] exists when it is read.
            if(args != 1 || !parse_key(w[2], a.button))
                return bad(action + " needs one key: up, down, left, right, ok or back");
            a.kind = action == "release" ? ScriptAction::Kind::Release : ScriptAction::Kind::Press;
            actions.push_back(a);
            if(action == "short" || action == "long") {
                a.kind = ScriptAction::Kind::Release;
                // The same action is reused, so the release carries the button and line number of
                // its press: "2s short ok" gives a press at 2 s and a release at 2.1 s.
                a.at = at + (action == "short" ? kShortHold : kLongHold);
                actions.push_back(a);
            }
        } else if(action == "sd-insert" || action == "sd-remove" || action == "power-cut") {
            if(args != 0) return bad(action + " takes no arguments");
            a.kind = action == "sd-insert"   ? ScriptAction::Kind::SdInsert
                     : action == "sd-remove" ? ScriptAction::Kind::SdRemove
                                             : ScriptAction::Kind::PowerCut;
            actions.push_back(a);
        } else if(action == "screenshot") {
            if(args != 1) return bad("screenshot needs one file name");
            a.kind = ScriptAction::Kind::Screenshot;
            a.file = w[2];
            actions.push_back(a);
        } else {
            return bad("unknown action '" + action +
                       "' (press, release, short, long, sd-insert, sd-remove, power-cut, screenshot)");
        }
    }
    // getline stops alike at the end of the file and at a read error; only bad() tells a script
    // cut short from a complete one.
    if(in.bad()) {
        error = "cannot read script " + path;
        return false;
    }
    std::stable_sort(actions.begin(), actions.end(),
                     [](const ScriptAction& x, const ScriptAction& y) { return x.at < y.at; });
    return true;
}

} // namespace sim
