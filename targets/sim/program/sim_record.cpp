/*
 * Carries one boot's results from the child process to the supervisor as lines of JSON. The
 * sending side turns a finished BootRecord, or a recognised updater console line, into one line of
 * text and writes it to a descriptor; read_record splits the collected text again and folds each
 * line into a single BootRecord. Updater lines and the whole record set different members, so
 * neither overwrites the other.
 */
#include "sim_record.h"

#include <cstdio>
#include <sstream>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace sim {

using Json = nlohmann::json;

// The member names listed here are also the JSON keys, shared by writer and reader. On reading, a
// key that is absent gives its member the default value instead of throwing.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(BootRecord::Stack, thread, size, min_free)
// All but the exit status (the supervisor's) and the updater's lines (sent as they come).
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(BootRecord, cycles, heap_total, heap_min_free, startup_complete,
                                                reset_cause, reset_flags_at_start, reset_flags_at_end, crash_message,
                                                started, state_error, usage_error, lights, sd_blocks_read, screen,
                                                power_cut, flash_erases, flash_rows, flash_double_words,
                                                flash_option_programs, flash_busy_cycles, radio, script_done,
                                                script_errors, display_frames, stage_shots, last_stage, stacks, gdb)

namespace {

std::string one_line(std::string s) {
    for(char& c : s)
        if(c == '\n' || c == '\r') c = ' ';
    return s;
}

std::string line_of(const Json& j) {
    // Invalid UTF-8 is replaced, where dump would otherwise throw. The newline is what read_record
    // splits on.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

} // namespace

std::string record_line(BootRecord r) {
    for(std::string* text : {&r.reset_cause, &r.crash_message, &r.state_error, &r.usage_error}) *text = one_line(*text);
    for(auto* list : {&r.lights, &r.script_errors, &r.stage_shots})
        for(std::string& text : *list) text = one_line(text);
    for(BootRecord::Stack& st : r.stacks) st.thread = one_line(st.thread);
    return line_of(Json(r));
}

std::string updater_record_line(const std::string& raw) {
    std::string text;
    for(size_t i = 0; i < raw.size(); i++) {
        // Skips an escape sequence through its closing 'm'; the loop's own i++ then steps past
        // that letter.
        if(raw[i] == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '[') {
            while(i < raw.size() && raw[i] != 'm') i++;
            continue;
        }
        if(raw[i] != '\r') text += raw[i];
    }
    unsigned stage = 0, progress = 0;
    size_t at = text.find("[UpdWorker] Stage ");
    // Both numbers must parse: "[UpdWorker] Stage 3, progress 40" sends stage 3 and drops the 40.
    if(at != std::string::npos &&
       std::sscanf(text.c_str() + at, "[UpdWorker] Stage %u, progress %u", &stage, &progress) == 2)
        return line_of(Json{{"updater_stage", stage}});
    static const std::string failed = "] Update failed: ";
    at = text.find(failed);
    if(at != std::string::npos) return line_of(Json{{"updater_failed", text.substr(at + failed.size())}});
    return "";
}

void read_record(const std::string& text, BootRecord& r) {
    std::istringstream in(text);
    std::string line;
    while(std::getline(in, line)) {
        const Json j = Json::parse(line, nullptr, false);
        if(!j.is_object()) continue; // a record cut short
        if(j.contains("updater_stage")) {
            // Overwritten by each later line, so the last stage reached remains.
            r.updater_stage = j["updater_stage"].get<int>();
        } else if(j.contains("updater_failed")) {
            // The first failure is the one the screen keeps.
            if(r.updater_failure.empty()) r.updater_failure = j["updater_failed"].get<std::string>();
        } else {
            j.get_to(r);
        }
    }
}

void write_all(int fd, const std::string& text) {
    size_t done = 0;
    while(done < text.size()) {
        // A pipe may take only part of the text, so the loop resumes at `done`.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if(n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

} // namespace sim
